// Reset and clock control: HSI, main PLL, system clock switch and bus prescalers.
//
//   Oscillator  set its ON bit; its RDY flag follows once it runs (cleared: once stopped).
//   PLL         PLLCFGR is written only while PLLON is clear and PLLRDY has dropped; after
//               PLLON is set, PLLRDY reports lock.
//   Switch      SW requests a source that is ready; SWS reports it in force some cycles later.
//   Wait states FLASH ACR LATENCY is raised before the clock rises and lowered only after it
//               has fallen, and each change is read back before the clock moves.
//
// The oscillator or PLL that clocks the core is never stopped or reprogrammed.
#include "stm32f4xx_hal.h"

#include "stm32f4xx_hal_wait.h"

namespace {

constexpr uint32_t SUPPORTED_OSCILLATORS = RCC_OSCILLATORTYPE_HSI;
constexpr uint32_t KNOWN_CLOCK_TYPES =
    RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
constexpr uint32_t PLL_CONFIGURATION_FIELDS =
    mask_of(RCC_PLLCFGR_PLLM, RCC_PLLCFGR_PLLN, RCC_PLLCFGR_PLLP, RCC_PLLCFGR_PLLSRC, RCC_PLLCFGR_PLLQ);

uint32_t system_clock_in_force() { return read_field(RCC->CFGR, RCC_CFGR_SWS); }

bool pll_is_system_clock() { return system_clock_in_force() == RCC_CFGR_SW_PLL; }

bool hsi_clocks_the_system() {
  const uint32_t source = system_clock_in_force();
  return source == RCC_CFGR_SW_HSI ||
         (source == RCC_CFGR_SW_PLL && !is_set(RCC->PLLCFGR, RCC_PLLCFGR_PLLSRC));
}

HAL_StatusTypeDef wait_for_ready_flag(RegisterField flag, bool ready, Deadline deadline) {
  const WaitOutcome outcome = wait_until(deadline, [flag, ready] { return is_set(RCC->CR, flag) == ready; });
  return outcome == WaitOutcome::reached ? HAL_OK : HAL_TIMEOUT;
}

static_assert(rcc_pll_configuration_word(RCC_PLLInitTypeDef{RCC_PLL_ON, RCC_PLLSOURCE_HSI, 16u, 336u,
                                                            RCC_PLLP_DIV4, 7u}) == 0x07015410u,
              "84 MHz from the HSI: M 16, N 336, P 4, Q 7");
static_assert(rcc_pll_output_hz(HSI_VALUE, RCC_PLLInitTypeDef{RCC_PLL_ON, RCC_PLLSOURCE_HSI, 16u, 336u,
                                                              RCC_PLLP_DIV4, 7u}) == 84000000u);

bool oscillator_request_valid(const RCC_OscInitTypeDef& osc) {
  if ((osc.OscillatorType & ~SUPPORTED_OSCILLATORS) != 0u) return false;
  if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0u &&
      ((osc.HSIState != RCC_HSI_OFF && osc.HSIState != RCC_HSI_ON) ||
       osc.HSICalibrationValue > RCC_CR_HSITRIM.max_value())) {
    return false;
  }
  switch (osc.PLL.PLLState) {
    case RCC_PLL_NONE:
    case RCC_PLL_OFF:
      return true;
    case RCC_PLL_ON:
      return rcc_pll_factors_valid(osc.PLL);
    default:
      return false;
  }
}

HAL_StatusTypeDef configure_hsi(const RCC_OscInitTypeDef& osc, Deadline deadline) {
  if (hsi_clocks_the_system()) {
    // It cannot be stopped under the running core; only its trim may change.
    if (osc.HSIState == RCC_HSI_OFF) return HAL_ERROR;
    write_field(RCC->CR, RCC_CR_HSITRIM, osc.HSICalibrationValue);
    return HAL_OK;
  }
  if (osc.HSIState == RCC_HSI_OFF) {
    clear_field(RCC->CR, RCC_CR_HSION);
    return wait_for_ready_flag(RCC_CR_HSIRDY, false, deadline);
  }
  set_field(RCC->CR, RCC_CR_HSION);
  const HAL_StatusTypeDef status = wait_for_ready_flag(RCC_CR_HSIRDY, true, deadline);
  if (status == HAL_OK) write_field(RCC->CR, RCC_CR_HSITRIM, osc.HSICalibrationValue);
  return status;
}

HAL_StatusTypeDef configure_pll(const RCC_PLLInitTypeDef& pll, Deadline deadline) {
  if (pll_is_system_clock()) {
    // Stopping or reprogramming it would pull the clock from under the core: only a request
    // for what already runs is accepted.
    if (pll.PLLState == RCC_PLL_OFF) return HAL_ERROR;
    return (RCC->PLLCFGR & PLL_CONFIGURATION_FIELDS) == rcc_pll_configuration_word(pll) ? HAL_OK
                                                                                   : HAL_ERROR;
  }
  // PLLCFGR may only be written while the PLL is off.
  clear_field(RCC->CR, RCC_CR_PLLON);
  HAL_StatusTypeDef status = wait_for_ready_flag(RCC_CR_PLLRDY, false, deadline);
  if (status != HAL_OK || pll.PLLState == RCC_PLL_OFF) return status;
  RCC->PLLCFGR = rcc_pll_configuration_word(pll);
  set_field(RCC->CR, RCC_CR_PLLON);
  return wait_for_ready_flag(RCC_CR_PLLRDY, true, deadline);
}

bool source_ready(uint32_t system_clock_source) {
  switch (system_clock_source) {
    case RCC_SYSCLKSOURCE_HSI:
      return is_set(RCC->CR, RCC_CR_HSIRDY);
    case RCC_SYSCLKSOURCE_PLLCLK:
      return is_set(RCC->CR, RCC_CR_PLLRDY);
    default:
      return false;
  }
}

// Wait states take effect only once they read back.
bool set_flash_latency(uint32_t latency) {
  __HAL_FLASH_SET_LATENCY(latency);
  return __HAL_FLASH_GET_LATENCY() == latency;
}

bool clock_request_valid(const RCC_ClkInitTypeDef& clk, uint32_t latency) {
  const bool source_known = clk.SYSCLKSource == RCC_SYSCLKSOURCE_HSI ||
                            clk.SYSCLKSource == RCC_SYSCLKSOURCE_PLLCLK;
  const bool ahb_known = (clk.AHBCLKDivider & ~RCC_CFGR_HPRE.mask()) == 0u;
  const bool apb_known = (clk.APB1CLKDivider & ~RCC_CFGR_PPRE1.mask()) == 0u &&
                         (clk.APB2CLKDivider & ~RCC_CFGR_PPRE1.mask()) == 0u;
  return (clk.ClockType & ~KNOWN_CLOCK_TYPES) == 0u && latency <= FLASH_LATENCY_7 &&
         ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) == 0u || source_known) && ahb_known && apb_known;
}

uint32_t apb_frequency(RegisterField prescaler) {
  return SystemCoreClock >> APBPrescTable[read_field(RCC->CFGR, prescaler)];
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  const uint32_t start_tick = HAL_GetTick();
  if (RCC_OscInitStruct == nullptr || !oscillator_request_valid(*RCC_OscInitStruct)) return HAL_ERROR;
  const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;

  if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0u) {
    const HAL_StatusTypeDef status = configure_hsi(osc, Deadline{start_tick, HSI_TIMEOUT_VALUE});
    if (status != HAL_OK) return status;
  }
  if (osc.PLL.PLLState != RCC_PLL_NONE) {
    return configure_pll(osc.PLL, Deadline{start_tick, PLL_TIMEOUT_VALUE});
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
  const uint32_t start_tick = HAL_GetTick();
  if (RCC_ClkInitStruct == nullptr || !clock_request_valid(*RCC_ClkInitStruct, FLatency)) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  const uint32_t types = clk.ClockType;

  // More wait states before the clock may rise; fewer only after it may have fallen.
  if (FLatency > __HAL_FLASH_GET_LATENCY() && !set_flash_latency(FLatency)) return HAL_ERROR;

  if ((types & RCC_CLOCKTYPE_HCLK) != 0u) {
    // Slowest APB clocks while HCLK changes, so neither bus is over its limit in between.
    if ((types & RCC_CLOCKTYPE_PCLK1) != 0u) {
      write_field(RCC->CFGR, RCC_CFGR_PPRE1, RCC_CFGR_PPRE1.decode(RCC_HCLK_DIV16));
    }
    if ((types & RCC_CLOCKTYPE_PCLK2) != 0u) {
      write_field(RCC->CFGR, RCC_CFGR_PPRE2, RCC_CFGR_PPRE1.decode(RCC_HCLK_DIV16));
    }
    write_field(RCC->CFGR, RCC_CFGR_HPRE, RCC_CFGR_HPRE.decode(clk.AHBCLKDivider));
  }

  if ((types & RCC_CLOCKTYPE_SYSCLK) != 0u) {
    if (!source_ready(clk.SYSCLKSource)) return HAL_ERROR;
    write_field(RCC->CFGR, RCC_CFGR_SW, clk.SYSCLKSource);
    const WaitOutcome switched =
        wait_until(Deadline{start_tick, CLOCKSWITCH_TIMEOUT_VALUE},
                   [&clk] { return system_clock_in_force() == clk.SYSCLKSource; });
    if (switched != WaitOutcome::reached) return HAL_TIMEOUT;
  }

  if (FLatency < __HAL_FLASH_GET_LATENCY() && !set_flash_latency(FLatency)) return HAL_ERROR;

  // The APB prescaler constants are PPRE1 values in place; PPRE2 takes the same codes.
  if ((types & RCC_CLOCKTYPE_PCLK1) != 0u) {
    write_field(RCC->CFGR, RCC_CFGR_PPRE1, RCC_CFGR_PPRE1.decode(clk.APB1CLKDivider));
  }
  if ((types & RCC_CLOCKTYPE_PCLK2) != 0u) {
    write_field(RCC->CFGR, RCC_CFGR_PPRE2, RCC_CFGR_PPRE1.decode(clk.APB2CLKDivider));
  }

  SystemCoreClock = HAL_RCC_GetSysClockFreq() >> AHBPrescTable[read_field(RCC->CFGR, RCC_CFGR_HPRE)];
  // Keeps the tick at 1 ms on the new clock; it fits at any clock this layer can select.
  static_cast<void>(HAL_InitTick(uwTickPrio));
  return HAL_OK;
}

uint32_t HAL_RCC_GetSysClockFreq(void) {
  switch (system_clock_in_force()) {
    case RCC_CFGR_SW_HSE:
      return HSE_VALUE;
    case RCC_CFGR_SW_PLL: {
      const uint32_t config = RCC->PLLCFGR;
      RCC_PLLInitTypeDef pll{};
      pll.PLLM = RCC_PLLCFGR_PLLM.decode(config);
      pll.PLLN = RCC_PLLCFGR_PLLN.decode(config);
      pll.PLLP = 2u * (RCC_PLLCFGR_PLLP.decode(config) + 1u);
      if (pll.PLLM == 0u) return 0u;  // not a configuration the PLL can run
      return rcc_pll_output_hz(has_any(config, RCC_PLLCFGR_PLLSRC) ? HSE_VALUE : HSI_VALUE, pll);
    }
    default:
      return HSI_VALUE;
  }
}

uint32_t HAL_RCC_GetHCLKFreq(void) { return SystemCoreClock; }
uint32_t HAL_RCC_GetPCLK1Freq(void) { return apb_frequency(RCC_CFGR_PPRE1); }
uint32_t HAL_RCC_GetPCLK2Freq(void) { return apb_frequency(RCC_CFGR_PPRE2); }
}
