// Device selection for the STM32F4xx family. This firmware is built for the STM32F401xE
// only; the build defines STM32F401xE.
#ifndef STM32F4XX_H
#define STM32F4XX_H

#if !defined(STM32F401xE)
#error "only the STM32F401xE is supported: define STM32F401xE"
#endif

#include "stm32f401xe.h"

#endif
