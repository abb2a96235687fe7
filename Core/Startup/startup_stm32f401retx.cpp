// Vector table and reset handler of the STM32F401RE.
//
// The core reads word 0 (initial stack pointer) and word 1 (reset vector) of this table at
// reset; the other words are the exception and device interrupt entries in Armv7-M order.
// Device entries not defined elsewhere fall through their weak aliases to Default_Handler.

#include <cstdint>

#include "stm32f401xe.h"
#include "stm32f4xx_it.h"
#include "system_stm32f4xx.h"

extern "C" {

// Linker-script symbols: only their addresses carry meaning.
extern std::uint32_t _estack;
extern std::uint32_t _sidata[];
extern std::uint32_t _sdata[];
extern std::uint32_t _edata[];
extern std::uint32_t _sbss[];
extern std::uint32_t _ebss[];

void __libc_init_array();
int main();

[[noreturn]] void Reset_Handler() __attribute__((weak));
void Default_Handler();

#define TOVA_DEVICE_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))
TOVA_DEVICE_HANDLER(WWDG_IRQHandler);
TOVA_DEVICE_HANDLER(PVD_IRQHandler);
TOVA_DEVICE_HANDLER(TAMP_STAMP_IRQHandler);
TOVA_DEVICE_HANDLER(RTC_WKUP_IRQHandler);
TOVA_DEVICE_HANDLER(FLASH_IRQHandler);
TOVA_DEVICE_HANDLER(RCC_IRQHandler);
TOVA_DEVICE_HANDLER(EXTI0_IRQHandler);
TOVA_DEVICE_HANDLER(EXTI1_IRQHandler);
TOVA_DEVICE_HANDLER(EXTI2_IRQHandler);
TOVA_DEVICE_HANDLER(EXTI3_IRQHandler);
TOVA_DEVICE_HANDLER(EXTI4_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream0_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream1_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream2_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream3_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream4_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream5_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream6_IRQHandler);
TOVA_DEVICE_HANDLER(ADC_IRQHandler);
TOVA_DEVICE_HANDLER(EXTI9_5_IRQHandler);
TOVA_DEVICE_HANDLER(TIM1_BRK_TIM9_IRQHandler);
TOVA_DEVICE_HANDLER(TIM1_UP_TIM10_IRQHandler);
TOVA_DEVICE_HANDLER(TIM1_TRG_COM_TIM11_IRQHandler);
TOVA_DEVICE_HANDLER(TIM1_CC_IRQHandler);
TOVA_DEVICE_HANDLER(TIM2_IRQHandler);
TOVA_DEVICE_HANDLER(TIM3_IRQHandler);
TOVA_DEVICE_HANDLER(TIM4_IRQHandler);
TOVA_DEVICE_HANDLER(I2C1_EV_IRQHandler);
TOVA_DEVICE_HANDLER(I2C1_ER_IRQHandler);
TOVA_DEVICE_HANDLER(I2C2_EV_IRQHandler);
TOVA_DEVICE_HANDLER(I2C2_ER_IRQHandler);
TOVA_DEVICE_HANDLER(SPI1_IRQHandler);
TOVA_DEVICE_HANDLER(SPI2_IRQHandler);
TOVA_DEVICE_HANDLER(USART1_IRQHandler);
TOVA_DEVICE_HANDLER(USART2_IRQHandler);
TOVA_DEVICE_HANDLER(EXTI15_10_IRQHandler);
TOVA_DEVICE_HANDLER(RTC_Alarm_IRQHandler);
TOVA_DEVICE_HANDLER(OTG_FS_WKUP_IRQHandler);
TOVA_DEVICE_HANDLER(DMA1_Stream7_IRQHandler);
TOVA_DEVICE_HANDLER(SDIO_IRQHandler);
TOVA_DEVICE_HANDLER(TIM5_IRQHandler);
TOVA_DEVICE_HANDLER(SPI3_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream0_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream1_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream2_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream3_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream4_IRQHandler);
TOVA_DEVICE_HANDLER(OTG_FS_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream5_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream6_IRQHandler);
TOVA_DEVICE_HANDLER(DMA2_Stream7_IRQHandler);
TOVA_DEVICE_HANDLER(USART6_IRQHandler);
TOVA_DEVICE_HANDLER(I2C3_EV_IRQHandler);
TOVA_DEVICE_HANDLER(I2C3_ER_IRQHandler);
TOVA_DEVICE_HANDLER(FPU_IRQHandler);
TOVA_DEVICE_HANDLER(SPI4_IRQHandler);
#undef TOVA_DEVICE_HANDLER

}  // extern "C"

namespace {

using Handler = void (*)();

// Word 0 is a data address, the rest are code addresses; a struct keeps both constant
// without a cast, so the whole table is fixed at link time.
struct VectorTable {
  void *initial_stack_pointer;
  Handler exceptions[15];  // words 1 to 15
  Handler device[DEVICE_INTERRUPT_COUNT];  // words 16 to 100: interrupt n at device[n]
};
static_assert(sizeof(VectorTable) == 101 * 4);

constexpr Handler kReserved = nullptr;

}  // namespace

extern "C" [[gnu::used, gnu::section(".isr_vector")]] constinit const VectorTable g_pfnVectors = {
    &_estack,
    {
        Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler, BusFault_Handler,
        UsageFault_Handler, kReserved, kReserved, kReserved, kReserved, SVC_Handler,
        DebugMon_Handler, kReserved, PendSV_Handler, SysTick_Handler,
    },
    {
        // 0
        WWDG_IRQHandler, PVD_IRQHandler, TAMP_STAMP_IRQHandler, RTC_WKUP_IRQHandler,
        FLASH_IRQHandler, RCC_IRQHandler, EXTI0_IRQHandler, EXTI1_IRQHandler,
        EXTI2_IRQHandler, EXTI3_IRQHandler, EXTI4_IRQHandler,
        // 11
        DMA1_Stream0_IRQHandler, DMA1_Stream1_IRQHandler, DMA1_Stream2_IRQHandler,
        DMA1_Stream3_IRQHandler, DMA1_Stream4_IRQHandler, DMA1_Stream5_IRQHandler,
        DMA1_Stream6_IRQHandler, ADC_IRQHandler,
        // 19
        kReserved, kReserved, kReserved, kReserved,
        // 23
        EXTI9_5_IRQHandler, TIM1_BRK_TIM9_IRQHandler, TIM1_UP_TIM10_IRQHandler,
        TIM1_TRG_COM_TIM11_IRQHandler, TIM1_CC_IRQHandler, TIM2_IRQHandler, TIM3_IRQHandler,
        TIM4_IRQHandler, I2C1_EV_IRQHandler, I2C1_ER_IRQHandler, I2C2_EV_IRQHandler,
        I2C2_ER_IRQHandler, SPI1_IRQHandler, SPI2_IRQHandler, USART1_IRQHandler,
        USART2_IRQHandler,
        // 39
        kReserved, EXTI15_10_IRQHandler, RTC_Alarm_IRQHandler, OTG_FS_WKUP_IRQHandler,
        // 43
        kReserved, kReserved, kReserved, kReserved, DMA1_Stream7_IRQHandler,
        // 48
        kReserved, SDIO_IRQHandler, TIM5_IRQHandler, SPI3_IRQHandler,
        // 52
        kReserved, kReserved, kReserved, kReserved,
        // 56
        DMA2_Stream0_IRQHandler, DMA2_Stream1_IRQHandler, DMA2_Stream2_IRQHandler,
        DMA2_Stream3_IRQHandler, DMA2_Stream4_IRQHandler,
        // 61
        kReserved, kReserved, kReserved, kReserved, kReserved, kReserved,
        // 67
        OTG_FS_IRQHandler, DMA2_Stream5_IRQHandler, DMA2_Stream6_IRQHandler,
        DMA2_Stream7_IRQHandler, USART6_IRQHandler, I2C3_EV_IRQHandler, I2C3_ER_IRQHandler,
        // 74
        kReserved, kReserved, kReserved, kReserved, kReserved, kReserved, kReserved,
        // 81
        FPU_IRQHandler, kReserved, kReserved, SPI4_IRQHandler,
    },
};

namespace {

// Both loops stop on the end address, so an empty range moves nothing.
void copy_words(const std::uint32_t *source, std::uint32_t *first, const std::uint32_t *last) {
  while (first < last) {
    *first++ = *source++;
  }
}

void zero_words(std::uint32_t *first, const std::uint32_t *last) {
  while (first < last) {
    *first++ = 0;
  }
}

}  // namespace

// Keeps no locals of its own: the stack it starts on is the one it sets.
extern "C" [[noreturn]] void Reset_Handler() {
  // The hardware loaded the stack pointer from word 0; a debugger that jumps here did not.
  asm volatile("msr msp, %0" : : "r"(&_estack) : "memory");
  SystemInit();  // before RAM is prepared: the floating-point unit, nothing that reads data
  copy_words(_sidata, _sdata, _edata);
  zero_words(_sbss, _ebss);
  __libc_init_array();
  main();
  for (;;) {
  }
}

// Any device interrupt that nothing handles stops here for good.
extern "C" void Default_Handler() {
  for (;;) {
  }
}
