# Runs one libFuzzer target (see Fuzzing.cmake):
#   cmake -DMODE=short|campaign -DFUZZER=<exe> -DCORPUS=<seed dir> -DARTIFACTS=<prefix>
#         [-DRUNS=<n> -DSCRATCH=<dir>] [-DOPTIONS="<options>"] -P run_fuzzer.cmake
# short: RUNS inputs from seed 1 after the whole seed corpus; new inputs go to SCRATCH, which
# starts empty, so a test run leaves the source tree as it was.
# campaign: $ENV{FUZZ_SECONDS} seconds (default 60), growing the corpus in CORPUS.
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
if(NOT EXISTS ${FUZZER})
  message(FATAL_ERROR "${FUZZER} is not built")
endif()
file(MAKE_DIRECTORY ${ARTIFACTS})
if(MODE STREQUAL "short")
  file(REMOVE_RECURSE ${SCRATCH})
  file(MAKE_DIRECTORY ${SCRATCH})
  set(command ${FUZZER} -runs=${RUNS} -seed=1 -artifact_prefix=${ARTIFACTS} ${options} ${SCRATCH} ${CORPUS})
elseif(MODE STREQUAL "campaign")
  set(seconds 60)
  if(DEFINED ENV{FUZZ_SECONDS})
    set(seconds "$ENV{FUZZ_SECONDS}")
  endif()
  if(NOT seconds MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "FUZZ_SECONDS must be a whole number of seconds above 0, not '${seconds}'")
  endif()
  set(command ${FUZZER} -max_total_time=${seconds} -print_final_stats=1 -artifact_prefix=${ARTIFACTS}
      ${options} ${CORPUS})
else()
  message(FATAL_ERROR "MODE must be short or campaign, not '${MODE}'")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that failed is under ${ARTIFACTS}")
endif()
