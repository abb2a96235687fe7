# Regenerates the golden vectors into FRESH and compares them with the COMMITTED ones.
file(REMOVE_RECURSE ${FRESH})
execute_process(COMMAND ${PYTHON} ${GENERATOR} --out ${FRESH} RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${generated})")
endif()
foreach(name buffers.f32 sequence.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED}/${name} ${FRESH}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${COMMITTED}/${name} is not what ${GENERATOR} writes: run it and "
                        "commit the result")
  endif()
endforeach()
