#include "unicorn_cpu.h"

#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {
// An address no code runs at, so emulation ends only through hooks and errors.
constexpr uint64_t kNoEndAddress = 0xFFFFFFFE;
}  // namespace

void check_uc(uc_err error, const char *what) {
  if (error != UC_ERR_OK) throw std::runtime_error(std::string("CPU emulator: ") + what + ": " + uc_strerror(error));
}

std::string format_registers(const CoreRegisters &registers) {
  char text[512];
  const auto &r = registers.r;
  std::snprintf(text, sizeof text,
                "r0  %08x r1  %08x r2  %08x r3  %08x\n"
                "r4  %08x r5  %08x r6  %08x r7  %08x\n"
                "r8  %08x r9  %08x r10 %08x r11 %08x\n"
                "r12 %08x sp  %08x lr  %08x pc  %08x\n"
                "xpsr %08x msp %08x psp %08x primask %u faultmask %u basepri %02x control %x",
                r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], registers.sp,
                registers.lr, registers.pc, registers.xpsr, registers.msp, registers.psp, registers.primask,
                registers.faultmask, registers.basepri, registers.control);
  return text;
}

UnicornCpu::UnicornCpu() {
  check_uc(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  check_uc(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
}

UnicornCpu::~UnicornCpu() {
  if (uc_ != nullptr) uc_close(uc_);
}

void UnicornCpu::map_host_memory(uint32_t address, std::span<uint8_t> memory, uint32_t permissions) {
  check_uc(uc_mem_map_ptr(uc_, address, memory.size(), permissions, memory.data()), "map memory");
}

void UnicornCpu::map_mmio(uint32_t address, uint32_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                          void *user) {
  check_uc(uc_mmio_map(uc_, address, size, read, user, write, user), "map a peripheral");
}

uint32_t UnicornCpu::reg(int id) const {
  uint32_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void UnicornCpu::set_reg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

CoreRegisters UnicornCpu::registers() const {
  CoreRegisters out;
  for (int i = 0; i < 13; ++i) out.r[static_cast<size_t>(i)] = reg(UC_ARM_REG_R0 + i);
  out.sp = reg(UC_ARM_REG_SP);
  out.lr = reg(UC_ARM_REG_LR);
  out.pc = reg(UC_ARM_REG_PC);
  out.xpsr = reg(UC_ARM_REG_XPSR);
  out.msp = reg(UC_ARM_REG_MSP);
  out.psp = reg(UC_ARM_REG_PSP);
  out.primask = reg(UC_ARM_REG_PRIMASK);
  out.faultmask = reg(UC_ARM_REG_FAULTMASK);
  out.basepri = reg(UC_ARM_REG_BASEPRI);
  out.control = reg(UC_ARM_REG_CONTROL);
  for (unsigned i = 0; i < out.s.size(); ++i) out.s[i] = fp_reg_bits(i);
  out.fpscr = reg(UC_ARM_REG_FPSCR);
  return out;
}

uint32_t UnicornCpu::fp_reg_bits(unsigned index) const { return reg(UC_ARM_REG_S0 + static_cast<int>(index)); }

void UnicornCpu::set_fp_reg_bits(unsigned index, uint32_t bits) { set_reg(UC_ARM_REG_S0 + static_cast<int>(index), bits); }

bool UnicornCpu::read_memory(uint32_t address, void *bytes, size_t size) const {
  return uc_mem_read(uc_, address, bytes, size) == UC_ERR_OK;
}

bool UnicornCpu::write_memory(uint32_t address, const void *bytes, size_t size) {
  return uc_mem_write(uc_, address, bytes, size) == UC_ERR_OK;
}

uc_err UnicornCpu::run_from(uint32_t pc) { return uc_emu_start(uc_, pc | 1u, kNoEndAddress, 0, 0); }

}  // namespace sim
