# The engine must produce the same bits on the host and on the Cortex-M4F: every operation
# rounded by itself, in source order. These flags forbid what compilers otherwise may do:
# contract a*b+c into a fused multiply-add, reassociate, or keep wider intermediates.
set(TOVA_BIT_EXACT_FLAGS -ffp-contract=off -fno-fast-math -fno-associative-math -fno-reciprocal-math
    -fsigned-zeros -ftrapping-math
    # After -fno-fast-math, which turns errno back on: sqrtf is then the bare square-root
    # instruction instead of one with a library call for negative arguments (same result).
    -fno-math-errno)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  # SSE arithmetic rounds every single-precision operation to single precision; x87 would not.
  list(APPEND TOVA_BIT_EXACT_FLAGS -mfpmath=sse -msse2)
endif()

function(tova_bit_exact target)
  target_compile_options(${target} PRIVATE ${TOVA_BIT_EXACT_FLAGS})
endfunction()
