#include "replay.h"

#include <algorithm>

namespace tova::tool {
namespace {

CallRecord snapshot(CallKind kind, std::size_t index, tova_state status) {
  CallRecord record{kind, index, status, std::nullopt, {}, knowledge_buffer};
  std::copy(std::begin(feature_vector), std::end(feature_vector), record.features.begin());
  return record;
}

}  // namespace

tova_state replay(const SampleStream &stream, std::size_t learn_calls,
                  const std::function<void(const CallRecord &)> &on_call) {
  const tova_state init_status = tova_anomalydetection_init();
  const std::size_t buffers = stream.buffer_count();
  for (std::size_t index = 0; index < buffers; ++index) {
    if (index < learn_calls) {
      const tova_state status = tova_anomalydetection_learn(stream.buffer(index));
      on_call(snapshot(CallKind::learn, index, status));
    } else {
      uint8_t similarity = 0;
      const tova_state status = tova_anomalydetection_detect(stream.buffer(index), &similarity);
      CallRecord record = snapshot(CallKind::detect, index, status);
      record.similarity = similarity;
      on_call(record);
    }
  }
  return init_status;
}

}  // namespace tova::tool
