# Two report runs appended to one workbook, then the workbook read by an
# independent reader (check_xlsx.py, Python's standard library only).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${QUALITY} DESTINATION ${WORK})
foreach(choice --all-channels --all-stations)
  execute_process(COMMAND ${QVREPORT} performance QL261101.Log ${choice} --setup ${SETUP}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qvreport ${choice}: exit ${rc}\n${out}${err}")
  endif()
endforeach()
execute_process(COMMAND ${PYTHON} ${CHECK} ${WORK}/QL261101.xlsx ${EXPECTED} 3
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${out}${err}")
endif()
