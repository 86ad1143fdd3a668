# Runs `qvraw make` on the sample description and compares the result with
# the committed sample raw file.
execute_process(COMMAND ${QVRAW} make ${DESCRIPTION} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qvraw make failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} differs from what qvraw make writes from ${DESCRIPTION}")
endif()
