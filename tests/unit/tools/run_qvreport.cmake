# Runs qvreport with ARGS in WORKDIR and checks its exit status (EXIT) and,
# when EXPECTED names a file, its standard output.
execute_process(COMMAND ${QVREPORT} ${ARGS} WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL EXIT)
  message(FATAL_ERROR "qvreport ${ARGS}: exit ${rc}, expected ${EXIT}\n${out}${err}")
endif()
if(EXPECTED)
  file(READ ${EXPECTED} want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "qvreport ${ARGS}: output\n${out}\nexpected\n${want}")
  endif()
endif()
