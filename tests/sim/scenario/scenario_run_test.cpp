// A scenario played on the board's own models: each event reaches the part it names, and the
// narration tells each moment with the console lines sent before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/irq.h"
#include "fixed_clock_tree.h"
#include "scenario/scenario_run.h"

namespace sim {
namespace {

constexpr Picoseconds kS = kPsPerSecond;
constexpr uint32_t kI2cSr2 = 0x18;
constexpr uint32_t kSr2Busy = 1u << 1;

class NoInterrupts final : public IrqSink {
 public:
  void set_irq_level(unsigned, bool) override {}
};

// The parts of the board a scenario acts on, around one ScenarioRun.
class ScenarioBoardTest : public ::testing::Test {
 protected:
  explicit ScenarioBoardTest(const char *events = "")
      : run(parse_scenario(std::string(R"({"description": "t", "seconds": 10, "events": [)") + events + "]}",
                           "board.json"),
            1) {}

  void start() {
    narration = std::tmpfile();
    ASSERT_NE(narration, nullptr);
    run.start(clock, {sensor, i2c, port_c, usart, [this] { ++resets; }}, narration);
  }

  std::string narration_text() {
    std::rewind(narration);
    std::string text;
    for (int c; (c = std::fgetc(narration)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  // A register read of the sensor as the firmware's one-byte transaction makes it.
  uint8_t read_sensor(uint8_t reg) {
    sensor.start(false);
    sensor.write_byte(reg);
    sensor.start(true);
    uint8_t value = sensor.read_byte(false);
    sensor.stop();
    return value;
  }

  void switch_sensor_on() {
    sensor.start(false);
    sensor.write_byte(Accelerometer::kControlRegister);
    sensor.write_byte(0x50);  // 208 Hz, +-2 g, as the firmware sets it
    sensor.stop();
  }

  ~ScenarioBoardTest() override {
    if (narration != nullptr) std::fclose(narration);
  }

  Clock clock;
  Log log{clock};
  test::FixedClockTree clocks{84000000};
  NoInterrupts irq;
  ModelContext context{clock, log, clocks, irq};
  Gpio port_c{context, GpioPort::kC};
  Usart usart{context};
  I2c i2c{context};
  ScenarioRun run;
  Accelerometer sensor{clock, log, run.vibration()};
  std::FILE *narration = nullptr;
  int resets = 0;
};

class SensorFaults : public ScenarioBoardTest {
 protected:
  SensorFaults()
      : ScenarioBoardTest(R"({"type": "sensor_saturated", "at": 1, "duration": 1},
                             {"type": "sensor_frozen", "at": 3},
                             {"type": "sensor_identity", "at": 4, "identity": "0x6b"},
                             {"type": "sensor_silent", "at": 5})") {}
};

TEST_F(SensorFaults, ReachTheAccelerometerAtTheirTimes) {
  start();
  switch_sensor_on();
  clock.advance_to(1 * kS - 1);
  EXPECT_NEAR(sensor.output()[2], 16384, 400);  // the fan's gravity on Z
  clock.advance_to(1 * kS + kS / 10);
  EXPECT_EQ(sensor.output()[2], INT16_MAX);
  clock.advance_to(2 * kS + kS / 10);
  EXPECT_NEAR(sensor.output()[2], 16384, 400);  // the saturation lasted its second

  clock.advance_to(3 * kS + kS / 10);
  auto frozen = sensor.output();
  clock.advance_to(3 * kS + kS / 2);
  EXPECT_EQ(sensor.output(), frozen);

  EXPECT_EQ(read_sensor(Accelerometer::kWhoAmIRegister), Accelerometer::kIdentity);
  clock.advance_to(4 * kS);
  EXPECT_EQ(read_sensor(Accelerometer::kWhoAmIRegister), 0x6b);
  EXPECT_TRUE(sensor.start(false));
  sensor.stop();
  clock.advance_to(5 * kS);
  EXPECT_FALSE(sensor.start(false));
}

class BoardEvents : public ScenarioBoardTest {
 protected:
  BoardEvents()
      : ScenarioBoardTest(R"({"type": "stuck_bus", "at": 1, "duration": 2},
                             {"type": "button_press", "at": 2},
                             {"type": "imbalance", "at": 2.5, "amplitude_g": 0.1},
                             {"type": "reset", "at": 4})") {}
};

TEST_F(BoardEvents, ReachTheBusTheButtonAndTheResetAndAreNarrated) {
  port_c.set_input(ScenarioRun::kButtonPin, true);  // the pull-up, as the board has it
  start();
  clock.advance_to(1 * kS);
  EXPECT_NE(i2c.read(kI2cSr2, 4) & kSr2Busy, 0u);
  clock.advance_to(2 * kS);
  EXPECT_FALSE(port_c.pin_level(ScenarioRun::kButtonPin));
  clock.advance_to(2 * kS + kS / 10);
  EXPECT_TRUE(port_c.pin_level(ScenarioRun::kButtonPin));
  clock.advance_to(3 * kS);
  EXPECT_EQ(i2c.read(kI2cSr2, 4) & kSr2Busy, 0u);
  EXPECT_EQ(resets, 0);
  clock.advance_to(4 * kS);
  EXPECT_EQ(resets, 1);

  EXPECT_EQ(narration_text(),
            "tova-sim: scenario: 1.000000 s, after 0 console lines: stuck_bus begins\n"
            "tova-sim: scenario: 2.000000 s, after 0 console lines: button_press begins\n"
            "tova-sim: scenario: 2.100000 s, after 0 console lines: button_press ends\n"
            "tova-sim: scenario: 2.500000 s, after 0 console lines: imbalance begins\n"
            "tova-sim: scenario: 3.000000 s, after 0 console lines: stuck_bus ends\n"
            "tova-sim: scenario: 4.000000 s, after 0 console lines: reset\n");
}

TEST_F(ScenarioBoardTest, StartsOnce) {
  start();
  EXPECT_THROW(run.start(clock, {sensor, i2c, port_c, usart, [] {}}, nullptr), std::logic_error);
}

}  // namespace
}  // namespace sim
