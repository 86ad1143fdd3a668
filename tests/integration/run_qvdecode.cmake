# Runs qvdecode twice on a fresh copy of the samples (the setup store, its
# rating tables and the raw file): the first run decodes every message,
# writes the quality log and saves the items; the second finds the file done
# (its position file) and still lists the values, reloaded from the saved
# items.  Called with -DQVDECODE= -DSETUP= -DRAW= -DWORK=.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${RAW} NAME)
get_filename_component(setupName ${SETUP} NAME)
get_filename_component(setupDir ${SETUP} DIRECTORY)
file(COPY ${RAW} ${SETUP} ${setupDir}/tables DESTINATION ${WORK})
set(SETUP ${WORK}/${setupName})

function(expect_lines output)
  foreach(line IN LISTS ARGN)
    string(FIND "${output}" "${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing line: ${line}\n--- output:\n${output}")
    endif()
  endforeach()
endfunction()

set(values
  "RIVER1.WL\t1.238" "RIVER1.VB\t13.1" "LAKE2.WL\t2.321" "LAKE2.TEMP\t10.3"
  "CREEK3.HG\t0.95" "CREEK3.Q\t4.33" "CREEK3.$FAILURE_CODE\t?" "OLD4.WL\t"
  "OLD4.$SIGNAL_STRENGTH\t105" "LAKE2.$CHANNEL\t57" "RIVER1.$MODULATION\tH")

execute_process(COMMAND ${QVDECODE} --home ${WORK} --setup ${SETUP} --items ${WORK}/${name}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "first run exited ${rc}: ${err}")
endif()
expect_lines("${out}" ${values})
expect_lines("${err}" "    Message from Station: BADF00D - hello.")
set(problem "    WARNING: Decode problem (station LAKE2) in data: \"B1@dL@$F@dN@dO@B~j\".\n")
string(FIND "${err}" "${problem}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "missing line: ${problem}")
endif()
if(NOT EXISTS ${WORK}/DECODEDATA.DAT)
  message(FATAL_ERROR "the items were not saved")
endif()
# One quality log line per message, the unknown SatID's too.
file(STRINGS ${WORK}/log/QL261102.Log quality)
list(LENGTH quality lines)
if(NOT lines EQUAL 11)
  message(FATAL_ERROR "expected 11 quality log lines, found ${lines}: ${quality}")
endif()
list(GET quality 10 last)
if(NOT last MATCHES "^11/02/2026 [0-9:]+,QUALITY,BADF00D\\.\\$CHANNEL,")
  message(FATAL_ERROR "unexpected last quality log line: ${last}")
endif()

# A file that cannot be opened is reported and the run goes on.
execute_process(COMMAND ${QVDECODE} --home ${WORK} --setup ${SETUP} --items ${WORK}/NONE.RAW
    ${WORK}/${name}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_lines("${err}" "    Error 100: Unable to open file ${WORK}/NONE.RAW.")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "second run exited ${rc}: ${err}")
endif()
string(FIND "${err}" "No more data to process in file ${WORK}/${name}." at)
if(at EQUAL -1)
  message(FATAL_ERROR "the second run decoded again:\n${err}")
endif()
expect_lines("${out}" ${values})
file(STRINGS ${WORK}/log/QL261102.Log quality)
list(LENGTH quality lines)
if(NOT lines EQUAL 11)
  message(FATAL_ERROR "the second run changed the quality log: ${lines} lines")
endif()
