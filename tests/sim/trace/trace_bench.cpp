// Host cost of tracing: one firmware sample (six one-byte register reads) with and without the
// VCD writer listening, and the file it grows by per sample.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "trace/vcd_writer.h"
#include "trace_bench.h"

namespace sim::test {
namespace {

void take_sample(TraceBench &bench, benchmark::State &state) {
  uint8_t value = 0;
  for (uint8_t reg = 0x28; reg <= 0x2D; ++reg) {
    if (bench.mem_read_byte(kReadAddress, reg, value) != Outcome::kOk) state.SkipWithError("read");
  }
  bench.toggle_led();
  benchmark::DoNotOptimize(value);
}

void BM_SampleUntraced(benchmark::State &state) {
  TraceBench bench;
  bench.write_register(0x10, 0x50);
  for (auto _ : state) take_sample(bench, state);
}
BENCHMARK(BM_SampleUntraced);

void BM_SampleTraced(benchmark::State &state) {
  TraceBench bench;
  const std::string path = std::filesystem::temp_directory_path() / "tova_trace_bench.vcd";
  {
    VcdWriter writer(path);
    writer.attach(bench.i2c, bench.usart, bench.port_a, kLedPin);
    bench.write_register(0x10, 0x50);
    for (auto _ : state) take_sample(bench, state);
    writer.finish(bench.clock.now());
  }
  auto bytes = static_cast<double>(std::filesystem::file_size(path));
  state.counters["file_bytes_per_sample"] = bytes / static_cast<double>(state.iterations());
  std::filesystem::remove(path);
}
BENCHMARK(BM_SampleTraced);

}  // namespace
}  // namespace sim::test
