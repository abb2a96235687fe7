// Host memory at the device's register addresses, so the platform layer's drivers run on the
// host unchanged. It is plain memory: a write stays as written and no flag moves by itself;
// a test plays the hardware's part through the test clock's per-tick script.
#pragma once

#include <cstdint>

namespace platform_test {

// Maps the peripheral window (0x40000000) and the core's system control space (0xE000E000)
// the first time, and fills both with zeros every time.
void clear_register_memory();

}  // namespace platform_test
