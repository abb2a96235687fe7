// sin(2 pi x) from additions and multiplications only, each rounded by itself (the library is
// built without contraction), so a waveform is the same to the bit on every host, whatever its
// C library's sin.
#pragma once

namespace sim {

// `turns` is the angle in whole turns; only its fractional part matters. Absolute error below
// 1e-15 over a turn.
double sine_of_turns(double turns);

}  // namespace sim
