// The core's debug blocks through their registers, with no debugger attached: reset values;
// DHCSR's key, its sticky status bits and C_DEBUGEN out of software's reach; DEMCR's monitor
// bits across a system reset; CYCCNT counting only with CYCCNTENA and TRCENA, wrapping, and
// kept across a system reset; the DWT without a software lock; the ITM's stimulus ports gated
// by TRCENA, ITMENA and TER, their payload by access width, and the lock over its control
// registers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/dcb.h"
#include "core/dwt.h"
#include "core/itm.h"

namespace sim {
namespace {

constexpr uint32_t kDhcsr = 0x0, kDcrsr = 0x4, kDcrdr = 0x8, kDemcr = 0xC;
constexpr uint32_t kDwtCtrl = 0x000, kCyccnt = 0x004, kDwtLar = 0xFB0, kDwtLsr = 0xFB4;
constexpr uint32_t kTer = 0xE00, kTpr = 0xE40, kTcr = 0xE80, kItmLar = 0xFB0, kItmLsr = 0xFB4;
constexpr uint32_t kTrcena = 1u << 24, kItmena = 1u << 0, kKey = 0xC5ACCE55;

struct Sent {
  unsigned port;
  std::vector<uint8_t> payload;
  bool operator==(const Sent &) const = default;
};

class DebugBlocksTest : public ::testing::Test {
 protected:
  DebugBlocksTest() {
    log.set_echo(false);
    itm.on_stimulus([this](unsigned port, std::span<const uint8_t> payload) {
      sent.push_back({port, std::vector<uint8_t>(payload.begin(), payload.end())});
    });
  }
  void trace(bool on) { dcb.write(kDemcr, on ? kTrcena : 0, 4); }
  void enable_itm(uint32_t ter) {
    trace(true);
    itm.write(kItmLar, kKey, 4);
    itm.write(kTcr, 0x00010000 | kItmena, 4);  // TraceBusID 1, as set-up code commonly writes it
    itm.write(kTer, ter, 4);
  }
  bool warned(std::string_view fragment) const {
    for (const std::string &line : log.warnings())
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  }

  Clock clock;
  Log log{clock};
  uint64_t cycles = 0;
  Dcb dcb{log};
  Dwt dwt{log, dcb, [this] { return cycles; }};
  Itm itm{log, dcb};
  std::vector<Sent> sent;
};

TEST_F(DebugBlocksTest, RegistersComeOutOfPowerOnWithTheirResetValues) {
  EXPECT_EQ(dcb.read(kDhcsr, 4), 0x03000000u) << "S_RESET_ST and S_RETIRE_ST";
  EXPECT_EQ(dcb.read(kDhcsr, 4), 0x01000000u) << "S_RESET_ST clears on read";
  EXPECT_EQ(dcb.read(kDemcr, 4), 0u);
  trace(true);  // DWT and ITM registers read UNKNOWN without it
  struct Case {
    Peripheral &block;
    uint32_t offset, value;
  };
  for (const Case &c : {Case{dwt, kDwtCtrl, 0x40000000}, Case{dwt, kCyccnt, 0}, Case{dwt, 0x008, 0},
                        Case{dwt, 0x018, 0}, Case{dwt, 0x024, 0}, Case{dwt, 0x058, 0}, Case{dwt, kDwtLsr, 0},
                        Case{dwt, 0xFE0, 0x02}, Case{dwt, 0xFE4, 0xB0}, Case{dwt, 0xFF0, 0x0D}, Case{dwt, 0xFFC, 0xB1},
                        Case{itm, kTer, 0}, Case{itm, kTpr, 0}, Case{itm, kTcr, 0}, Case{itm, kItmLsr, 0x3},
                        Case{itm, 0x000, 1}, Case{itm, 0x07C, 1}, Case{itm, 0xFE0, 0x01}, Case{itm, 0xFD0, 0x04}}) {
    EXPECT_EQ(c.block.read(c.offset, 4), c.value) << c.block.name() << " offset " << std::hex << c.offset;
  }
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(DebugBlocksTest, DhcsrNeedsItsKeyAndSoftwareCannotEnableHaltingDebug) {
  (void)dcb.read(kDhcsr, 4);
  dcb.write(kDhcsr, 0x0000000A, 4);
  EXPECT_EQ(dcb.read(kDhcsr, 4), 0x01000000u) << "no key: ignored";
  EXPECT_TRUE(warned("without DBGKEY"));
  dcb.write(kDhcsr, 0xA05F0008, 4);
  EXPECT_EQ(dcb.read(kDhcsr, 4), 0x01000008u) << "C_MASKINTS stored with the key";
  dcb.write(kDhcsr, 0xA05F0003, 4);
  EXPECT_EQ(dcb.read(kDhcsr, 4) & 0x3u, 0x2u) << "C_DEBUGEN stays 0";
  EXPECT_TRUE(warned("C_DEBUGEN can be set only by a debugger"));
  dcb.write(kDcrsr, 0x0000000F, 4);
  EXPECT_TRUE(warned("DCRSR written outside Debug state"));
  EXPECT_EQ(dcb.read(kDcrsr, 4), 0u) << "write-only";
  dcb.write(kDcrdr, 0x12345678, 4);
  EXPECT_EQ(dcb.read(kDcrdr, 4), 0x12345678u);

  // A system reset clears DEMCR's monitor bits only, and sets S_RESET_ST again.
  dcb.write(kDemcr, kTrcena | 0x00010000 | 0x00000401, 4);  // TRCENA, MON_EN, VC_HARDERR, VC_CORERESET
  EXPECT_TRUE(warned("DebugMonitor exception is not modelled"));
  dcb.reset();
  EXPECT_EQ(dcb.read(kDemcr, 4), kTrcena | 0x00000401u);
  EXPECT_EQ(dcb.read(kDhcsr, 4) & 0x02000000u, 0x02000000u);
}

TEST_F(DebugBlocksTest, CycleCounterCountsCoreCyclesOnlyWithCyccntenaAndTrcena) {
  struct Step {
    const char *what;
    uint64_t cycles_before;  // the core's count when the step's write happens
    uint32_t demcr, ctrl;
    uint64_t cycles_after;
    uint32_t cyccnt;
  };
  trace(true);
  cycles = 100;
  dwt.write(kCyccnt, 0, 4);
  for (const Step &s : {Step{"CYCCNTENA clear", 100, kTrcena, 0x40000000, 150, 0},
                        Step{"both set", 150, kTrcena, 0x40000001, 1150, 1000},
                        Step{"TRCENA cleared", 1150, 0, 0x40000001, 2150, 1000},
                        Step{"TRCENA set again", 2150, kTrcena, 0x40000001, 2200, 1050},
                        Step{"CYCCNTENA cleared", 2200, kTrcena, 0x40000000, 9000, 1050}}) {
    cycles = s.cycles_before;
    dcb.write(kDemcr, s.demcr, 4);
    if (s.demcr & kTrcena) dwt.write(kDwtCtrl, s.ctrl, 4);
    cycles = s.cycles_after;
    if (!(s.demcr & kTrcena)) continue;
    EXPECT_EQ(dwt.read(kCyccnt, 4), s.cyccnt) << s.what;
    EXPECT_EQ(dwt.read(kDwtCtrl, 4), s.ctrl) << s.what << ": NUMCOMP is read-only";
  }
  // A written count goes on from there and wraps at 32 bits.
  dwt.write(kCyccnt, 0xFFFFFFF0, 4);
  dwt.write(kDwtCtrl, 0x00000001, 4);
  cycles += 0x20;
  EXPECT_EQ(dwt.read(kCyccnt, 4), 0x10u);
  // The debug domain is not reset by a system reset: the counter keeps counting.
  dwt.reset();
  dcb.reset();
  cycles += 5;
  EXPECT_EQ(dwt.read(kCyccnt, 4), 0x15u);
  EXPECT_EQ(dwt.read(kDwtCtrl, 4), 0x40000001u);
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(DebugBlocksTest, DwtHasNoSoftwareLockAndReportsAccessWithoutTrcena) {
  trace(true);
  dwt.write(kDwtLar, 0, 4);  // would lock a block that has the lock
  dwt.write(kDwtCtrl, 0x40000001, 4);
  EXPECT_EQ(dwt.read(kDwtCtrl, 4), 0x40000001u);
  dwt.write(kDwtLar, kKey, 4);
  EXPECT_EQ(dwt.read(kDwtLsr, 4), 0u) << "SLI 0: no lock implemented";
  EXPECT_EQ(log.count(), 0u);
  trace(false);
  (void)dwt.read(kCyccnt, 4);
  EXPECT_TRUE(warned("read of CYCCNT while DEMCR TRCENA is 0"));
}

TEST_F(DebugBlocksTest, StimulusWritesReachTheTraceOnlyWithTrcenaItmenaAndTheirPortEnabled) {
  itm.write(0x0, 'a', 1);  // power-on: everything off
  trace(true);
  itm.write(0x0, 'b', 1);  // TRCENA alone
  enable_itm(0x00000001);
  itm.write(0x4, 'c', 1);  // port 1: its TER bit is clear
  itm.write(0x0, 'H', 1);
  itm.write(0x0, 0x2169, 2);      // "i!"
  itm.write(0x0, 0x0A0D4B4F, 4);  // "OK\r\n"
  itm.write(0x1, 'd', 1);         // not a port's first byte
  EXPECT_TRUE(warned("STIM0 written at a byte other than its first"));
  std::vector<Sent> expected = {{0, {'H'}}, {0, {'i', '!'}}, {0, {'O', 'K', '\r', '\n'}}};
  EXPECT_EQ(sent, expected);

  sent.clear();
  itm.write(kTcr, 0, 4);  // ITMENA off
  itm.write(0x0, 'e', 1);
  itm.write(kTcr, kItmena, 4);
  dcb.write(kDemcr, 0, 4);  // TRCENA off
  itm.write(0x0, 'f', 1);
  EXPECT_TRUE(sent.empty());
}

TEST_F(DebugBlocksTest, ControlRegistersAreLockedUntilTheKeyIsWrittenToLar) {
  trace(true);
  itm.write(kTcr, kItmena, 4);
  itm.write(kTer, 1, 4);
  EXPECT_EQ(itm.read(kTcr, 4), 0u);
  EXPECT_EQ(itm.read(kTer, 4), 0u);
  EXPECT_TRUE(warned("TCR written while the ITM is locked"));
  itm.write(kItmLar, kKey, 4);
  EXPECT_EQ(itm.read(kItmLsr, 4), 0x1u) << "SLI, no longer SLK";
  itm.write(kTcr, 0xFFFFFFFF, 4);
  EXPECT_EQ(itm.read(kTcr, 4), 0x007F0F1Fu) << "BUSY and the reserved bits stay 0";
  itm.write(kTpr, 0xF, 4);
  EXPECT_EQ(itm.read(kTpr, 4), 0xFu);
  itm.write(kTer, 0x80000001, 4);
  itm.write(kItmLar, 0, 4);  // any other value locks again
  EXPECT_EQ(itm.read(kItmLsr, 4), 0x3u);
  itm.write(kTer, 0, 4);
  EXPECT_EQ(itm.read(kTer, 4), 0x80000001u);
  itm.write(0x7C, 'z', 1);  // the stimulus ports are not behind the lock
  EXPECT_EQ(sent, (std::vector<Sent>{{31, {'z'}}}));
}

}  // namespace
}  // namespace sim
