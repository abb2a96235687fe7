#include "status_name.h"

namespace tova::tool {

std::string_view status_name(tova_state status) {
  switch (status) {
    case TOVA_OK: return "TOVA_OK";
    case TOVA_INIT_FCT_NOT_CALLED: return "TOVA_INIT_FCT_NOT_CALLED";
    case TOVA_KNOWLEDGE_BUFFER_ERROR: return "TOVA_KNOWLEDGE_BUFFER_ERROR";
    case TOVA_NOT_ENOUGH_CALL_TO_LEARNING: return "TOVA_NOT_ENOUGH_CALL_TO_LEARNING";
    case TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE: return "TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE";
    case TOVA_UNKNOWN_ERROR: return "TOVA_UNKNOWN_ERROR";
    case TOVA_COMPILER_ERROR: return "TOVA_COMPILER_ERROR";
  }
  return "UNKNOWN_STATUS";
}

}  // namespace tova::tool
