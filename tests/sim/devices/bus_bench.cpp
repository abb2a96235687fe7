// Host cost of the bus models: one firmware-style one-byte register read through the I2C1
// model and the accelerometer, and one fan sample. The firmware makes six such reads per
// sample, 1536 per buffer.
#include <benchmark/benchmark.h>

#include "devices/accelerometer.h"
#include "devices/fan.h"
#include "i2c_bench.h"

namespace sim::test {
namespace {

void BM_OneByteRegisterRead(benchmark::State &state) {
  I2cBench bench;
  FanModel fan;
  Accelerometer sensor{bench.clock, bench.log, fan};
  bench.i2c.attach(sensor);
  bench.configure_100khz();
  if (bench.mem_write_byte(0xD4, Accelerometer::kControlRegister, 0x50) != Outcome::kOk) state.SkipWithError("set-up");
  uint8_t value = 0;
  for (auto _ : state) {
    if (bench.mem_read_byte(0xD5, Accelerometer::kOutXLowRegister, value) != Outcome::kOk) state.SkipWithError("read");
    benchmark::DoNotOptimize(value);
  }
  state.counters["simulated_us_per_read"] =
      static_cast<double>(bench.clock.now()) / static_cast<double>(kPsPerUs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneByteRegisterRead);

void BM_FanSample(benchmark::State &state) {
  FanModel fan;
  Picoseconds t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fan.sample(t));
    t += cycles_to_ps(1, 208);
  }
}
BENCHMARK(BM_FanSample);

}  // namespace
}  // namespace sim::test
