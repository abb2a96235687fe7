// Peripheral registers as a JSON object keyed "PERIPH.REG" ("RCC.PLLCFGR", "SysTick.LOAD"), for
// checking the state the firmware left after bring-up; a caller may add firmware variables to it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/peripheral.h"

namespace sim {

nlohmann::ordered_json register_dump(const std::vector<const Peripheral *> &peripherals);

}  // namespace sim
