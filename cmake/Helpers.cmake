# Every target of the tree is our own code: warnings as errors for all of it, in both builds.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wshadow;-Wconversion;-Wno-sign-conversion;-Werror>")

# `make bench` builds the target `bench`, which runs every benchmark registered here and
# prints its figures; `make fuzz` likewise runs every fuzz campaign. Neither is part of ctest.
if(NOT CMAKE_CROSSCOMPILING AND NOT TARGET bench)
  add_custom_target(bench)
  add_custom_target(fuzz)
endif()

# A command that an umbrella target (`bench` or `fuzz`) runs as <umbrella>-<name>.
function(_tova_add_to_umbrella umbrella name)
  cmake_parse_arguments(ARG "" "" "COMMAND;DEPENDS" ${ARGN})
  add_custom_target(${umbrella}-${name} COMMAND ${ARG_COMMAND} USES_TERMINAL VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${umbrella}-${name} ${ARG_DEPENDS})
  endif()
  add_dependencies(${umbrella} ${umbrella}-${name})
endfunction()

# tova_add_benchmark(<name> COMMAND <cmd...> [DEPENDS <targets...>])
function(tova_add_benchmark name)
  _tova_add_to_umbrella(bench ${name} ${ARGN})
endfunction()

# tova_add_fuzz_campaign(<name> COMMAND <cmd...> [DEPENDS <targets...>])
function(tova_add_fuzz_campaign name)
  _tova_add_to_umbrella(fuzz ${name} ${ARGN})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Fuzzing.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Sanitize.cmake)
