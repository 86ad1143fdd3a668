# Runs `qvdecode --schedule` twice on a fresh copy of the samples (setup and
# raw directory): the first run decodes every raw file of the auto decode
# path list in name order; the second finds them done.  A client list names
# a program that does not run: with --clients the files wait, without it
# they are decoded.  Called with -DQVDECODE= -DSAMPLES= -DWORK=.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SAMPLES}/setup.json ${SAMPLES}/raw DESTINATION ${WORK})

function(run_schedule)
  execute_process(COMMAND ${QVDECODE} --schedule --home ${WORK} --setup ${WORK}/setup.json ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qvdecode --schedule exited ${rc}: ${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_in_order text)
  set(from 0)
  foreach(line IN LISTS ARGN)
    string(SUBSTRING "${text}" ${from} -1 rest)
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing (in this order): ${line}\n--- output:\n${text}")
    endif()
    math(EXPR from "${from} + ${at}")
  endforeach()
endfunction()

run_schedule()
expect_in_order("${err}"
  "    Completed processing of file ${WORK}/raw/20261101.RAW."
  "    Completed processing of file ${WORK}/raw/20261102.RAW."
  "    Finished decoding files.")
run_schedule()
expect_in_order("${err}"
  "    No more data to process in file ${WORK}/raw/20261101.RAW."
  "    No more data to process in file ${WORK}/raw/20261102.RAW."
  "    Finished decoding files.")

# A client that does not run.
file(READ ${WORK}/setup.json setup)
string(REPLACE "\"ClientList\": \"\"" "\"ClientList\": \"qv-no-such-client\"" setup "${setup}")
file(WRITE ${WORK}/setup.json "${setup}")
run_schedule(--clients --ignore-pos)
string(FIND "${err}" "Starting processing file" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "a file was decoded without its client:\n${err}")
endif()
run_schedule(--ignore-pos)
expect_in_order("${err}" "    Completed processing of file ${WORK}/raw/20261102.RAW.")
