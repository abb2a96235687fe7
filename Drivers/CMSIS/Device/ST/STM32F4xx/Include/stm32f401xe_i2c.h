// Inter-integrated circuit interface (I2C1), 0x40005400.
#ifndef STM32F401XE_I2C_H
#define STM32F401XE_I2C_H

#include <cstddef>
#include <cstdint>

#include "register_access.h"

struct I2C_TypeDef {
  volatile uint32_t CR1;    // 0x00
  volatile uint32_t CR2;    // 0x04
  volatile uint32_t OAR1;   // 0x08 own address 1
  volatile uint32_t OAR2;   // 0x0C own address 2
  volatile uint32_t DR;     // 0x10 data
  volatile uint32_t SR1;    // 0x14 status 1
  volatile uint32_t SR2;    // 0x18 status 2
  volatile uint32_t CCR;    // 0x1C clock control
  volatile uint32_t TRISE;  // 0x20 maximum rise time
  volatile uint32_t FLTR;   // 0x24 noise filter
};
static_assert(offsetof(I2C_TypeDef, TRISE) == 0x20);

// CR1. START and STOP are cleared by hardware once the condition is on the bus. CCR, TRISE
// and CR2 FREQ may only be written while PE is clear.
inline constexpr RegisterField I2C_CR1_PE = register_bit(0);
inline constexpr RegisterField I2C_CR1_ENGC = register_bit(6);
inline constexpr RegisterField I2C_CR1_NOSTRETCH = register_bit(7);
inline constexpr RegisterField I2C_CR1_START = register_bit(8);
inline constexpr RegisterField I2C_CR1_STOP = register_bit(9);
inline constexpr RegisterField I2C_CR1_ACK = register_bit(10);
inline constexpr RegisterField I2C_CR1_POS = register_bit(11);
inline constexpr RegisterField I2C_CR1_SWRST = register_bit(15);

// CR2 FREQ: the APB clock in MHz, 2 to 50.
inline constexpr RegisterField I2C_CR2_FREQ{0, 6};

// OAR1. Bit 14 is reserved but must be kept at 1 by software.
inline constexpr RegisterField I2C_OAR1_ADD{0, 10};
inline constexpr RegisterField I2C_OAR1_ADDMODE = register_bit(15);
inline constexpr RegisterField I2C_OAR2_ENDUAL = register_bit(0);
inline constexpr RegisterField I2C_OAR2_ADD2{1, 7};

inline constexpr RegisterField I2C_DR_DR{0, 8};

// SR1. SB is cleared by reading SR1 then writing DR; ADDR by reading SR1 then SR2 (so a read
// of SR2 while ADDR is set acknowledges it); RXNE by reading DR; TXE and BTF by writing DR or
// by the STOP condition. The error bits BERR, ARLO, AF, OVR, PECERR, TIMEOUT and SMBALERT are
// rc_w0: writing 0 clears them, writing 1 leaves them.
inline constexpr RegisterField I2C_SR1_SB = register_bit(0);
inline constexpr RegisterField I2C_SR1_ADDR = register_bit(1);
inline constexpr RegisterField I2C_SR1_BTF = register_bit(2);
inline constexpr RegisterField I2C_SR1_STOPF = register_bit(4);
inline constexpr RegisterField I2C_SR1_RXNE = register_bit(6);
inline constexpr RegisterField I2C_SR1_TXE = register_bit(7);
inline constexpr RegisterField I2C_SR1_BERR = register_bit(8);
inline constexpr RegisterField I2C_SR1_ARLO = register_bit(9);
inline constexpr RegisterField I2C_SR1_AF = register_bit(10);
inline constexpr RegisterField I2C_SR1_OVR = register_bit(11);

inline constexpr RegisterField I2C_SR2_MSL = register_bit(0);
inline constexpr RegisterField I2C_SR2_BUSY = register_bit(1);
inline constexpr RegisterField I2C_SR2_TRA = register_bit(2);

// CCR: SCL high and low times in APB cycles; FS selects fast mode, DUTY its 16/9 ratio.
inline constexpr RegisterField I2C_CCR_CCR{0, 12};
inline constexpr RegisterField I2C_CCR_DUTY = register_bit(14);
inline constexpr RegisterField I2C_CCR_FS = register_bit(15);

inline constexpr RegisterField I2C_TRISE_TRISE{0, 6};

#endif
