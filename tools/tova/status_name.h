// The engine's status codes by name, as the header spells them.
#pragma once

#include <string_view>

#include "TovaCore.h"

namespace tova::tool {

// "TOVA_OK", "TOVA_NOT_ENOUGH_CALL_TO_LEARNING", ...; "UNKNOWN_STATUS" for any other value.
std::string_view status_name(tova_state status);

}  // namespace tova::tool
