// General-purpose I/O: pin set-up with EXTI routing, and output writes.
#include "stm32f4xx_hal.h"

namespace {

uint32_t port_index(const GPIO_TypeDef* port) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(port) - GPIOA_BASE) / GPIO_PORT_STRIDE);
}

// The pin's EXTI line follows the pin number; SYSCFG chooses which port drives it. The NVIC is
// left alone: whether the line's interrupt is taken is the application's decision.
void route_exti_line(const GPIO_TypeDef* port, uint32_t pin, uint32_t mode) {
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  write_field(SYSCFG->EXTICR[pin / 4u], SYSCFG_EXTICR_EXTI(pin), port_index(port));
  const uint32_t line = 1u << pin;
  assign_bits(EXTI->RTSR, line, has_any(mode, GPIO_MODE_RISING_EDGE_PART));
  assign_bits(EXTI->FTSR, line, has_any(mode, GPIO_MODE_FALLING_EDGE_PART));
  assign_bits(EXTI->EMR, line, has_any(mode, GPIO_MODE_EXTI_EVENT_PART));
  assign_bits(EXTI->IMR, line, has_any(mode, GPIO_MODE_EXTI_INTERRUPT_PART));
}

void configure_pin(GPIO_TypeDef& port, uint32_t pin, const GPIO_InitTypeDef& init) {
  const uint32_t moder = GPIO_MODE_MODER_PART.decode(init.Mode);
  if (moder == GPIO_MODER_OUTPUT || moder == GPIO_MODER_ALTERNATE) {
    write_field(port.OSPEEDR, GPIO_OSPEEDR_OSPEEDR(pin), init.Speed);
    write_field(port.OTYPER, GPIO_OTYPER_OT(pin), has_any(init.Mode, GPIO_MODE_OPEN_DRAIN_PART) ? 1u : 0u);
  }
  if (moder != GPIO_MODER_ANALOG) write_field(port.PUPDR, GPIO_PUPDR_PUPDR(pin), init.Pull);
  if (moder == GPIO_MODER_ALTERNATE) write_field(port.AFR[pin / 8u], GPIO_AFR_AFSEL(pin), init.Alternate);
  // The mode goes last, so the pin drives only once its type, speed and function are set.
  write_field(port.MODER, GPIO_MODER_MODER(pin), moder);

  if (has_any(init.Mode, GPIO_MODE_EXTI_INTERRUPT_PART) || has_any(init.Mode, GPIO_MODE_EXTI_EVENT_PART)) {
    route_exti_line(&port, pin, init.Mode);
  }
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  if (GPIOx == nullptr || GPIO_Init == nullptr) return;
  for (uint32_t pin = 0; pin < GPIO_PINS_PER_PORT; ++pin) {
    if ((GPIO_Init->Pin & (1u << pin)) != 0u) configure_pin(*GPIOx, pin, *GPIO_Init);
  }
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  GPIOx->BSRR = PinState != GPIO_PIN_RESET ? GPIO_BSRR_BS.encode(GPIO_Pin) : GPIO_BSRR_BR.encode(GPIO_Pin);
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  const uint32_t output = GPIOx->ODR;
  GPIOx->BSRR = GPIO_BSRR_BR.encode(output & GPIO_Pin) | GPIO_BSRR_BS.encode(~output & GPIO_Pin);
}
}
