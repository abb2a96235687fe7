// I2C master, polled: set-up and register (memory) reads and writes of a target device.
#ifndef STM32F4XX_HAL_I2C_H
#define STM32F4XX_HAL_I2C_H

#include <cstdint>

#include "stm32f4xx_hal_def.h"

struct I2C_InitTypeDef {
  uint32_t ClockSpeed;       // SCL frequency in Hz, up to 400000
  uint32_t DutyCycle;        // fast mode low:high ratio, I2C_DUTYCYCLE_*
  uint32_t OwnAddress1;
  uint32_t AddressingMode;   // I2C_ADDRESSINGMODE_*
  uint32_t DualAddressMode;  // I2C_DUALADDRESS_*
  uint32_t OwnAddress2;
  uint32_t GeneralCallMode;  // I2C_GENERALCALL_*
  uint32_t NoStretchMode;    // I2C_NOSTRETCH_*
};

enum HAL_I2C_StateTypeDef : uint8_t {
  HAL_I2C_STATE_RESET = 0x00,    // not yet initialised: the next HAL_I2C_Init runs the MSP hook
  HAL_I2C_STATE_READY = 0x20,
  HAL_I2C_STATE_BUSY = 0x24,     // being initialised
  HAL_I2C_STATE_BUSY_TX = 0x21,
  HAL_I2C_STATE_BUSY_RX = 0x22,
};

struct I2C_HandleTypeDef {
  I2C_TypeDef* Instance;
  I2C_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  HAL_I2C_StateTypeDef State;
  uint32_t ErrorCode;  // HAL_I2C_ERROR_* bits of the last transfer
};

// Error bits.
inline constexpr uint32_t HAL_I2C_ERROR_NONE = 0x00000000u;
inline constexpr uint32_t HAL_I2C_ERROR_BERR = 0x00000001u;
inline constexpr uint32_t HAL_I2C_ERROR_ARLO = 0x00000002u;
inline constexpr uint32_t HAL_I2C_ERROR_AF = 0x00000004u;  // address or data not acknowledged
inline constexpr uint32_t HAL_I2C_ERROR_OVR = 0x00000008u;
inline constexpr uint32_t HAL_I2C_ERROR_DMA = 0x00000010u;
inline constexpr uint32_t HAL_I2C_ERROR_TIMEOUT = 0x00000020u;
inline constexpr uint32_t HAL_I2C_ERROR_SIZE = 0x00000040u;
inline constexpr uint32_t HAL_I2C_ERROR_DMA_PARAM = 0x00000080u;
inline constexpr uint32_t HAL_I2C_WRONG_START = 0x00000200u;  // START never reached the bus

// Init values, each the register bits it stands for.
inline constexpr uint32_t I2C_DUTYCYCLE_2 = 0x0000u;
inline constexpr uint32_t I2C_DUTYCYCLE_16_9 = 0x4000u;  // CCR DUTY
inline constexpr uint32_t I2C_ADDRESSINGMODE_7BIT = 0x4000u;   // OAR1 bit 14, kept at 1
inline constexpr uint32_t I2C_ADDRESSINGMODE_10BIT = 0xC000u;  // OAR1 ADDMODE and bit 14
inline constexpr uint32_t I2C_DUALADDRESS_DISABLE = 0x00u;
inline constexpr uint32_t I2C_DUALADDRESS_ENABLE = 0x01u;  // OAR2 ENDUAL
inline constexpr uint32_t I2C_GENERALCALL_DISABLE = 0x00u;
inline constexpr uint32_t I2C_GENERALCALL_ENABLE = 0x40u;  // CR1 ENGC
inline constexpr uint32_t I2C_NOSTRETCH_DISABLE = 0x00u;
inline constexpr uint32_t I2C_NOSTRETCH_ENABLE = 0x80u;    // CR1 NOSTRETCH

// Register address sizes.
inline constexpr uint16_t I2C_MEMADD_SIZE_8BIT = 0x0001u;
inline constexpr uint16_t I2C_MEMADD_SIZE_16BIT = 0x0010u;

// How long a transfer waits, from its entry, for another master to free the bus (ms).
inline constexpr uint32_t I2C_TIMEOUT_BUSY_FLAG = 25u;

extern "C" {

// HAL_ERROR for a null handle, a clock speed of 0 or above 400 kHz, or PCLK1 below 2 MHz
// (standard mode) / 4 MHz (fast mode). On the first call (State reset) unlocks the handle and
// calls HAL_I2C_MspInit. Then resets the peripheral, programs it from Init and PCLK1,
// enables it: State ready, ErrorCode cleared, HAL_OK.
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);

// Writes Size bytes to the register MemAddress of the device at DevAddress (7-bit address
// shifted left by one; bit 0 is ignored). Timeout, in ms from entry, bounds the whole call.
// HAL_OK once STOP is requested. HAL_BUSY, touching nothing, when the handle is not ready or
// is locked; HAL_BUSY with HAL_I2C_ERROR_TIMEOUT when the bus stays busy for
// I2C_TIMEOUT_BUSY_FLAG. HAL_ERROR, touching nothing, for a null buffer, a Size of 0 or an
// unknown MemAddSize. Any other failure: HAL_ERROR with ErrorCode exactly HAL_I2C_ERROR_AF
// (not acknowledged), HAL_I2C_ERROR_TIMEOUT (a step did not complete) or HAL_I2C_WRONG_START,
// and a STOP requested to free the bus. Except when refused, the handle ends ready and
// unlocked.
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                    uint16_t MemAddress, uint16_t MemAddSize, uint8_t* pData,
                                    uint16_t Size, uint32_t Timeout);

// Reads Size bytes from the register MemAddress (a write of the register address, a repeated
// START, then the reads, the last byte not acknowledged). Bytes are stored as they arrive; on
// failure the rest of the buffer keeps its contents. Results as for HAL_I2C_Mem_Write.
HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                   uint16_t MemAddress, uint16_t MemAddSize, uint8_t* pData,
                                   uint16_t Size, uint32_t Timeout);

uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c);

// Pins and clock of the instance; called by the first HAL_I2C_Init before the peripheral is
// touched.
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);
}

#endif
