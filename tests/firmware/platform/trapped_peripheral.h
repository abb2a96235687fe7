// Puts a simulator model behind one peripheral's register page on the host, so the platform
// driver runs unchanged against the model's register behaviour: the page is mapped without
// access, every load or store faults, and the fault handler hands the access to the model and
// single-steps the instruction over the page opened for that one instruction (x86-64 Linux).
#pragma once

#include <cstdint>
#include <functional>

#include "core/peripheral.h"

namespace platform_test {

// The model's registers must be 32-bit words from its base; `after_access` runs after each
// access with whether it was a write (the test moves virtual time there). One peripheral at a
// time.
void trap_peripheral(sim::Peripheral& model, std::function<void(bool write)> after_access);
void release_peripheral();

}  // namespace platform_test
