#include "register_dump.h"

namespace sim {

nlohmann::ordered_json register_dump(const std::vector<const Peripheral *> &peripherals) {
  nlohmann::ordered_json dump = nlohmann::ordered_json::object();
  for (const Peripheral *peripheral : peripherals)
    for (const auto &[name, value] : peripheral->registers())
      dump[std::string(peripheral->name()) + "." + name] = value;
  return dump;
}

}  // namespace sim
