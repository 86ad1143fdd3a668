# Runs qvdecode with ARGS and expects exit status 2 and a "qvdecode: " line
# on standard error.  Called with -DQVDECODE= -DARGS=.
execute_process(COMMAND ${QVDECODE} ${ARGS} RESULT_VARIABLE rc ERROR_VARIABLE err
  OUTPUT_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "exit status ${rc}, not 2: ${err}")
endif()
if(NOT err MATCHES "^qvdecode: [^\n]+\n")
  message(FATAL_ERROR "no one-line message: ${err}")
endif()
