// The device support's clock variable and prescaler tables (the firmware defines them with
// its start-up code), with the reference manual's prescaler shifts.
#include <cstdint>

#include "system_stm32f4xx.h"  // gives the const tables external linkage

extern "C" {
uint32_t SystemCoreClock = 16000000u;
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};
}
