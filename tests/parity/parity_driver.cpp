// Runs a call sequence through the engine and writes, after every operation, everything the
// engine holds as raw bit patterns. The same source is built for the host and for the
// Cortex-M4F (run under QEMU with semihosting); the two traces must agree bit for bit.
//
//   parity_driver BUFFERS SEQUENCE TRACE
//
// BUFFERS: sample buffers back to back (768 little-endian float32 each). SEQUENCE: one
// operation a line, "init", "learn B", "detect B" (B: buffer number) or "sensitivity 0xBITS";
// '#' starts a comment. TRACE, one line per operation:
//   <n> <operation> [<argument>] result=<u> [similarity=<u>] <name>=<value> ...
// Integers are decimal and floats are "0x" and their eight hex digits, so a reader can tell
// which fields are floats (and let any NaN equal any NaN).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tova_internal.h"

namespace {

constexpr long kBufferBytes = long{DATA_INPUT_USER} * AXIS_NUMBER * sizeof(float);

// Static: a 3 KiB buffer does not belong on the target's stack.
float sample_buffer[DATA_INPUT_USER * AXIS_NUMBER];

uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void put_float(std::FILE *trace, const char *name, float value) {
  std::fprintf(trace, " %s=0x%08" PRIx32, name, bits_of(value));
}

void put_unsigned(std::FILE *trace, const char *name, uint32_t value) {
  std::fprintf(trace, " %s=%" PRIu32, name, value);
}

void put_float_array(std::FILE *trace, const char *name, const float *values, int count) {
  for (int i = 0; i < count; ++i) {
    std::fprintf(trace, " %s[%d]=0x%08" PRIx32, name, i, bits_of(values[i]));
  }
}

void put_engine_state(std::FILE *trace) {
  const tova::KnowledgeBuffer &kb = tova::knowledge_buffer;
  put_float(trace, "sensitivity", tova::sensitivity);
  put_float(trace, "last_detection_scale", tova::last_detection_scale);
  put_unsigned(trace, "status", kb.status);
  put_unsigned(trace, "learn_count", kb.learn_count);
  put_unsigned(trace, "initialised", kb.initialised);
  put_unsigned(trace, "calibration_count", kb.calibration_count);
  put_float(trace, "mean_peak_deviation", kb.mean_peak_deviation);
  put_float(trace, "mean_avg_deviation", kb.mean_avg_deviation);
  put_float(trace, "peak_weight", kb.peak_weight);
  put_float(trace, "avg_weight", kb.avg_weight);
  put_float(trace, "threshold_scale", kb.threshold_scale);
  put_float(trace, "peak_threshold", kb.peak_threshold);
  put_float(trace, "avg_threshold", kb.avg_threshold);
  put_float_array(trace, "feature_mean", kb.feature_mean, tova::kFeatures);
  put_float_array(trace, "feature_std", kb.feature_std, tova::kFeatures);
  put_float_array(trace, "feature_vector", tova::feature_vector, tova::kFeatures);
  // Per axis too: the vector's squares would hide a sign.
  put_float_array(trace, "axis_features", tova::axis_features, tova::kAxes * tova::kFeatures);
}

bool load_buffer(std::FILE *buffers, long buffer_count, long index) {
  if (index < 0 || index >= buffer_count) return false;
  if (std::fseek(buffers, index * kBufferBytes, SEEK_SET) != 0) return false;
  return std::fread(sample_buffer, 1, kBufferBytes, buffers) == static_cast<size_t>(kBufferBytes);
}

int fail(const char *what, const char *detail) {
  std::printf("parity driver: %s%s\n", what, detail);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return fail("usage: parity_driver BUFFERS SEQUENCE TRACE", "");
  std::FILE *buffers = std::fopen(argv[1], "rb");
  if (!buffers) return fail("cannot open buffers ", argv[1]);
  std::FILE *sequence = std::fopen(argv[2], "r");
  if (!sequence) return fail("cannot open sequence ", argv[2]);
  std::FILE *trace = std::fopen(argv[3], "w");
  if (!trace) return fail("cannot create trace ", argv[3]);

  std::fseek(buffers, 0, SEEK_END);
  const long buffer_count = std::ftell(buffers) / kBufferBytes;

  char line[256];
  unsigned operations = 0;
  unsigned line_number = 0;
  while (std::fgets(line, sizeof line, sequence)) {
    ++line_number;
    if (char *comment = std::strchr(line, '#')) *comment = '\0';
    char operation[16];
    char argument[32] = "";
    if (std::sscanf(line, "%15s %31s", operation, argument) < 1) continue;

    std::fprintf(trace, "%u %s", operations, operation);
    if (argument[0] != '\0') std::fprintf(trace, " %s", argument);
    const long index = std::strtol(argument, nullptr, 10);
    if (std::strcmp(operation, "init") == 0) {
      put_unsigned(trace, "result", tova_anomalydetection_init());
    } else if (std::strcmp(operation, "learn") == 0) {
      if (!load_buffer(buffers, buffer_count, index)) return fail("no such buffer: ", line);
      put_unsigned(trace, "result", tova_anomalydetection_learn(sample_buffer));
    } else if (std::strcmp(operation, "detect") == 0) {
      if (!load_buffer(buffers, buffer_count, index)) return fail("no such buffer: ", line);
      uint8_t similarity = 0;
      put_unsigned(trace, "result", tova_anomalydetection_detect(sample_buffer, &similarity));
      put_unsigned(trace, "similarity", similarity);
    } else if (std::strcmp(operation, "sensitivity") == 0) {
      const uint32_t bits = static_cast<uint32_t>(std::strtoul(argument, nullptr, 16));
      std::memcpy(&tova::sensitivity, &bits, sizeof bits);
    } else {
      std::printf("parity driver: line %u: unknown operation '%s'\n", line_number, operation);
      return 1;
    }
    put_engine_state(trace);
    std::fputc('\n', trace);
    ++operations;
  }
  if (std::fclose(trace) != 0) return fail("writing the trace failed: ", argv[3]);
  std::fclose(sequence);
  std::fclose(buffers);
  std::printf("parity driver: %u operations traced to %s\n", operations, argv[3]);
  return 0;
}
