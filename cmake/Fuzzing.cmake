# libFuzzer targets. The host build's compiler is g++, and libFuzzer comes with clang, so each
# fuzzer is one clang++ command over the sources it exercises (AddressSanitizer and UBSan on,
# any finding fatal). Its corpus lives in the source tree, tests/fuzz/corpus/<name>/, with the
# seeds committed: `make fuzz` grows it there (FUZZ_SECONDS per fuzzer, default 60), and the
# short run in ctest reads it and writes what it finds to the build tree only.
#
# tova_add_fuzzer(<name> SOURCES <files...> [INCLUDE_DIRS <dirs...>] [LIBRARIES <-l...>]
#                 [FLAGS <compiler flags...>] [OPTIONS <libFuzzer options...>] [SHORT_RUNS <n>])
# makes the target <name>_fuzz (built with the host build), the test <name>_fuzz_short and
# the campaign fuzz-<name>.
function(tova_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SHORT_RUNS" "SOURCES;INCLUDE_DIRS;LIBRARIES;FLAGS;OPTIONS" ${ARGN})
  find_program(TOVA_CLANGXX clang++ REQUIRED)
  if(NOT ARG_SHORT_RUNS)
    set(ARG_SHORT_RUNS 2000)
  endif()
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzzer ${name}: its seed corpus ${corpus} is missing")
  endif()

  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  set(include_flags)
  set(headers)
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    list(APPEND include_flags -I${dir})
    # Our own headers are dependencies; system ones are not rebuilt here anyway.
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${dir} NORMALIZE ours)
    if(ours)
      file(GLOB_RECURSE dir_headers CONFIGURE_DEPENDS ${dir}/*.h)
      list(APPEND headers ${dir_headers})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${fuzzer}
    COMMAND ${TOVA_CLANGXX} -std=c++20 -O2 -g -fsanitize=fuzzer,address,undefined,float-cast-overflow
            -fno-sanitize-recover=all ${ARG_FLAGS} ${include_flags} ${ARG_SOURCES} ${ARG_LIBRARIES} -o ${fuzzer}
    DEPENDS ${ARG_SOURCES} ${headers}
    COMMENT "Building the ${name} fuzzer with clang++"
    VERBATIM)
  add_custom_target(${name}_fuzz ALL DEPENDS ${fuzzer})

  list(JOIN ARG_OPTIONS " " options)
  set(run_script ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name}/)
  add_test(NAME ${name}_fuzz_short
    COMMAND ${CMAKE_COMMAND} -DMODE=short -DFUZZER=${fuzzer} -DCORPUS=${corpus} -DRUNS=${ARG_SHORT_RUNS}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/${name}_short_corpus -DARTIFACTS=${artifacts}
            -DOPTIONS=${options} -P ${run_script})
  tova_add_fuzz_campaign(${name}
    COMMAND ${CMAKE_COMMAND} -DMODE=campaign -DFUZZER=${fuzzer} -DCORPUS=${corpus} -DARTIFACTS=${artifacts}
            -DOPTIONS=${options} -P ${run_script}
    DEPENDS ${name}_fuzz)
endfunction()
