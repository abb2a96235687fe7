// Armv7-M core peripherals of the Cortex-M4: system control block, SysTick and NVIC, with the
// few core operations the firmware uses. The device header defines IRQn_Type and
// __NVIC_PRIO_BITS and then includes this file.
#ifndef CORE_CM4_H
#define CORE_CM4_H

#include <cstddef>
#include <cstdint>

#include "cmsis_gcc.h"
#include "register_access.h"

#ifndef __NVIC_PRIO_BITS
#error "include the device header, which sets __NVIC_PRIO_BITS, instead of core_cm4.h"
#endif

// System control block, 0xE000ED00.
struct SCB_Type {
  volatile uint32_t CPUID;    // 0x00
  volatile uint32_t ICSR;     // 0x04 interrupt control and state
  volatile uint32_t VTOR;     // 0x08 vector table offset
  volatile uint32_t AIRCR;    // 0x0C application interrupt and reset control
  volatile uint32_t SCR;      // 0x10
  volatile uint32_t CCR;      // 0x14
  volatile uint32_t SHPR[3];  // 0x18 system handler priorities, one byte per handler 4..15
  volatile uint32_t SHCSR;    // 0x24 system handler control and state
  volatile uint32_t CFSR;     // 0x28 configurable fault status
  volatile uint32_t HFSR;     // 0x2C hard fault status
  volatile uint32_t DFSR;     // 0x30
  volatile uint32_t MMFAR;    // 0x34
  volatile uint32_t BFAR;     // 0x38
  volatile uint32_t AFSR;     // 0x3C
  uint32_t reserved_feature_ids[18];  // 0x40..0x84: ID_PFR0..ID_ISAR4 and reserved words
  volatile uint32_t CPACR;    // 0x88 coprocessor access control
};
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C);
static_assert(offsetof(SCB_Type, SHPR) == 0x18);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);

// AIRCR: a write is ignored unless VECTKEY holds 0x05FA; a read returns 0xFA05 there instead.
inline constexpr RegisterField SCB_AIRCR_VECTKEY{16, 16};
inline constexpr uint32_t SCB_AIRCR_VECTKEY_WRITE = 0x05FAu;
inline constexpr RegisterField SCB_AIRCR_PRIGROUP{8, 3};
inline constexpr RegisterField SCB_AIRCR_SYSRESETREQ = register_bit(2);

inline constexpr RegisterField SCB_SHCSR_MEMFAULTENA = register_bit(16);
inline constexpr RegisterField SCB_SHCSR_BUSFAULTENA = register_bit(17);
inline constexpr RegisterField SCB_SHCSR_USGFAULTENA = register_bit(18);

// CPACR: two bits per coprocessor; CP10 and CP11 together are the floating-point unit.
inline constexpr RegisterField SCB_CPACR_CP10{20, 2};
inline constexpr RegisterField SCB_CPACR_CP11{22, 2};
inline constexpr uint32_t SCB_CPACR_FULL_ACCESS = 3u;

// SysTick, 0xE000E010: a 24-bit down-counter that raises exception 15 when it wraps.
struct SysTick_Type {
  volatile uint32_t CTRL;   // 0x00 control and status
  volatile uint32_t LOAD;   // 0x04 reload value
  volatile uint32_t VAL;    // 0x08 current value; any write clears it and COUNTFLAG
  volatile uint32_t CALIB;  // 0x0C
};
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C);

inline constexpr RegisterField SysTick_CTRL_ENABLE = register_bit(0);
inline constexpr RegisterField SysTick_CTRL_TICKINT = register_bit(1);
inline constexpr RegisterField SysTick_CTRL_CLKSOURCE = register_bit(2);  // 1: processor clock
inline constexpr RegisterField SysTick_CTRL_COUNTFLAG = register_bit(16);  // cleared by a read
inline constexpr RegisterField SysTick_LOAD_RELOAD{0, 24};

// Nested vectored interrupt controller, 0xE000E100.
struct NVIC_Type {
  volatile uint32_t ISER[8];  // 0x000 set-enable
  uint32_t reserved0[24];
  volatile uint32_t ICER[8];  // 0x080 clear-enable
  uint32_t reserved1[24];
  volatile uint32_t ISPR[8];  // 0x100 set-pending
  uint32_t reserved2[24];
  volatile uint32_t ICPR[8];  // 0x180 clear-pending
  uint32_t reserved3[24];
  volatile uint32_t IABR[8];  // 0x200 active
  uint32_t reserved4[56];
  volatile uint8_t IP[240];   // 0x300 one priority byte per interrupt
};
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, IP) == 0x300);

// Host tests of register-level code move the system control space (TOVA_HOST_SCS_BASE): on
// x86-64 its address lies in AddressSanitizer's shadow gap, where no test memory can be mapped.
#ifdef TOVA_HOST_SCS_BASE
inline constexpr uintptr_t SCS_BASE = TOVA_HOST_SCS_BASE;
#else
inline constexpr uintptr_t SCS_BASE = 0xE000E000u;
#endif
inline constexpr uintptr_t SysTick_BASE = SCS_BASE + 0x0010u;
inline constexpr uintptr_t NVIC_BASE = SCS_BASE + 0x0100u;
inline constexpr uintptr_t SCB_BASE = SCS_BASE + 0x0D00u;

inline constexpr MappedPeripheral<SCB_Type, SCB_BASE> SCB{};
inline constexpr MappedPeripheral<SysTick_Type, SysTick_BASE> SysTick{};
inline constexpr MappedPeripheral<NVIC_Type, NVIC_BASE> NVIC{};

// Priorities hold __NVIC_PRIO_BITS significant bits at the top of their byte.
inline constexpr uint32_t NVIC_PRIORITY_SHIFT = 8u - __NVIC_PRIO_BITS;
inline constexpr uint32_t NVIC_LOWEST_PRIORITY = (1u << __NVIC_PRIO_BITS) - 1u;

// PRIGROUP: the split of each priority into pre-emption and sub-priority bits.
inline void NVIC_SetPriorityGrouping(uint32_t priority_group) {
  const uint32_t kept = SCB->AIRCR & ~mask_of(SCB_AIRCR_VECTKEY, SCB_AIRCR_PRIGROUP);
  SCB->AIRCR = kept | SCB_AIRCR_VECTKEY.encode(SCB_AIRCR_VECTKEY_WRITE) |
               SCB_AIRCR_PRIGROUP.encode(priority_group);
}

inline uint32_t NVIC_GetPriorityGrouping() { return read_field(SCB->AIRCR, SCB_AIRCR_PRIGROUP); }

// System exceptions (negative numbers, -12..-1 = exceptions 4..15) have their priority byte
// in SHPR1..3; device interrupts in NVIC IP. SHPR is written as a word so that only word
// accesses reach the system control space. NMI and HardFault (-14, -13) have fixed
// priorities and no byte: a request for them changes nothing.
inline void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
  const uint32_t encoded = (priority << NVIC_PRIORITY_SHIFT) & 0xFFu;
  const int32_t number = static_cast<int32_t>(irq);
  if (number < 0) {
    const uint32_t exception = static_cast<uint32_t>(number + 16);
    if (exception < 4u) return;
    const uint32_t slot = exception - 4u;
    const RegisterField byte{8u * (slot % 4u), 8u};
    write_field(SCB->SHPR[slot / 4u], byte, encoded);
  } else {
    NVIC->IP[static_cast<uint32_t>(number)] = static_cast<uint8_t>(encoded);
  }
}

#endif
