// Host memory at the device's register addresses, so the platform layer's drivers and the
// main module's register accesses run on the host unchanged. It is plain memory: a write stays
// as written and no flag moves by itself; a test plays the hardware's part through the test
// clock's per-tick script.
#pragma once

#include <cstdint>

namespace platform_test {

// Maps the peripheral window (0x40000000) and the core's system control space the first
// time, and fills both with zeros every time. The system control space sits at
// TOVA_HOST_SCS_BASE, not at 0xE000E000, which on x86-64 lies in AddressSanitizer's shadow
// gap; the drivers reach it through SCS_BASE like the firmware.
void clear_register_memory();

}  // namespace platform_test
