# Fails when the engine's Cortex-M library holds a fused multiply-add: its single rounding would
# make the target's results differ from the host's.
#   cmake -DOBJDUMP=<arm-none-eabi-objdump> -DARM_BUILD_DIR=<cross build dir> -P <this file>
if(ARM_BUILD_DIR STREQUAL "")
  message("SKIPPED: TOVA_ARM_BUILD_DIR is empty, so there is no cross build to inspect; "
          "configure the host build with -DTOVA_ARM_BUILD_DIR=<cross build dir>")
  return()
endif()
set(library ${ARM_BUILD_DIR}/engine/libtova_engine.a)
if(NOT EXISTS ${library})
  message(FATAL_ERROR "${library} does not exist: build the cross build first "
                      "(cmake --build ${ARM_BUILD_DIR} --target tova_engine)")
endif()
if(NOT OBJDUMP)
  message(FATAL_ERROR "arm-none-eabi-objdump not found: install binutils-arm-none-eabi (tools/bootstrap)")
endif()
execute_process(COMMAND ${OBJDUMP} -d ${library}
                OUTPUT_VARIABLE disassembly ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${library} failed (${result}): ${errors}")
endif()
# Guard against a disassembly that is empty for some other reason.
if(NOT disassembly MATCHES "<tova_anomalydetection_detect>:")
  message(FATAL_ERROR "${library} does not disassemble to the engine's code")
endif()
string(REGEX MATCHALL "[^\n]*[ \t]vfn?m[as]\\.f[0-9]+[^\n]*" fused "${disassembly}")
if(fused)
  list(LENGTH fused count)
  list(JOIN fused "\n" lines)
  message(FATAL_ERROR "${count} fused multiply-add instruction(s) in ${library}:\n${lines}")
endif()
message("no fused multiply-add in ${library}")
