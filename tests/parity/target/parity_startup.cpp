// Start-up of the parity image: vector table, reset, and the semihosting calls that QEMU
// answers for the host (command line, exit on a fault). newlib's rdimon does the rest.
#include <cstdint>
#include <cstdlib>

extern "C" {
extern uint32_t _estack;
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;
void initialise_monitor_handles(void);
int main(int argc, char **argv);
[[noreturn]] void Reset_Handler(void);
[[noreturn]] void Fault_Handler(void);
void _fini(void);
}

namespace {

constexpr uint32_t kSysGetCmdline = 0x15;
constexpr uint32_t kSysExit = 0x18;
constexpr uint32_t kAdpStoppedRunTimeErrorUnknown = 0x20023;

// Coprocessor Access Control Register: CP10 and CP11 (the FPU) at bits 20..23.
volatile uint32_t &cpacr = *reinterpret_cast<volatile uint32_t *>(0xE000ED88);
constexpr uint32_t kCpacrCp10Cp11FullAccess = 0xFu << 20;

int semihosting_call(uint32_t operation, void *argument) {
  register uint32_t r0 asm("r0") = operation;
  register void *r1 asm("r1") = argument;
  asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return static_cast<int>(r0);
}

// QEMU builds the command line from its semihosting-config arg= entries, joined by spaces.
char command_line[1024];
char *arguments[8];

int split_command_line() {
  struct {
    char *buffer;
    uint32_t size;
  } block = {command_line, sizeof command_line - 1};
  if (semihosting_call(kSysGetCmdline, &block) != 0) return 0;
  command_line[block.size] = '\0';
  int count = 0;
  char *p = command_line;
  while (*p != '\0' && count < static_cast<int>(sizeof arguments / sizeof arguments[0])) {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    arguments[count++] = p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  return count;
}

}  // namespace

// A fault or a stray interrupt ends the run with a failure, rather than hanging until the
// test's time-out.
void Fault_Handler(void) {
  uint32_t reason = kAdpStoppedRunTimeErrorUnknown;
  semihosting_call(kSysExit, reinterpret_cast<void *>(reason));
  for (;;) {
  }
}

void Reset_Handler(void) {
  cpacr = cpacr | kCpacrCp10Cp11FullAccess;
  asm volatile("dsb\n\tisb" ::: "memory");

  for (uint32_t *src = &_sidata, *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;

  initialise_monitor_handles();
  const int argc = split_command_line();
  std::exit(main(argc, arguments));
}

// newlib's exit runs the fini array and then calls _fini, which crtn would otherwise bring.
// This image has nothing to finalise.
void _fini(void) {}

using Handler = void (*)(void);

// Initial stack pointer, then the fifteen system exceptions; no device interrupt is enabled.
__attribute__((section(".vectors"), used)) const Handler vector_table[16] = {
    reinterpret_cast<Handler>(&_estack),
    Reset_Handler,
    Fault_Handler,  // NMI
    Fault_Handler,  // HardFault
    Fault_Handler,  // MemManage
    Fault_Handler,  // BusFault
    Fault_Handler,  // UsageFault
    nullptr, nullptr, nullptr, nullptr,
    Fault_Handler,  // SVCall
    Fault_Handler,  // DebugMonitor
    nullptr,
    Fault_Handler,  // PendSV
    Fault_Handler,  // SysTick
};
