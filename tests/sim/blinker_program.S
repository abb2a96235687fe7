/* A register-level program for the simulated board, written the way start-up code for this chip
 * family commonly is, with no debugger attached: it turns trace on (DEMCR TRCENA), zeroes and
 * starts the DWT cycle counter, opens the ITM and enables stimulus port 0, then blinks PD2 three
 * times with a half period of HALF_PERIOD cycles timed by CYCCNT, printing '+' through port 0 at
 * each rising edge and "ok end" (a halfword and a word) at the end. Before the ITM is enabled
 * it writes to port 0 twice, which must go nowhere; it writes to port 1, never enabled, too.
 * It also drives PE0 high. It ends in a branch to itself. */
  .syntax unified
  .cpu cortex-m4
  .thumb

  .equ RCC_AHB1ENR, 0x40023830
  .equ GPIOD_MODER, 0x40020C00
  .equ GPIOD_BSRR, 0x40020C18
  .equ GPIOE_MODER, 0x40021000
  .equ GPIOE_BSRR, 0x40021018
  .equ DEMCR, 0xE000EDFC
  .equ DWT_CTRL, 0xE0001000
  .equ DWT_CYCCNT, 0xE0001004
  .equ DWT_LAR, 0xE0001FB0
  .equ ITM_STIM0, 0xE0000000
  .equ ITM_STIM1, 0xE0000004
  .equ ITM_TER, 0xE0000E00
  .equ ITM_TCR, 0xE0000E80
  .equ ITM_LAR, 0xE0000FB0
  .equ UNLOCK_KEY, 0xC5ACCE55
  .equ BLINKS, 3
  .equ HALF_PERIOD, 16000  /* 1 ms at the 16 MHz HSI the chip starts on */

#include "program_macros.inc"

  .section .isr_vector, "a", %progbits
  .word _estack
  .word Reset_Handler
  .word Fault_Handler  /* NMI */
  .word Fault_Handler  /* HardFault */

  .text
function Reset_Handler
  ldr r0, =ITM_STIM0
  movs r1, #'x'
  strb r1, [r0]          /* trace off: ignored */

  ldr r0, =DEMCR
  ldr r1, [r0]
  orr r1, r1, #(1 << 24) /* TRCENA */
  str r1, [r0]
  ldr r0, =ITM_STIM0
  movs r1, #'y'
  strb r1, [r0]          /* ITMENA and TER still 0: ignored */

  ldr r0, =DWT_LAR       /* portable set-up code unlocks; the Cortex-M4's DWT has no lock */
  ldr r1, =UNLOCK_KEY
  str r1, [r0]
  ldr r0, =DWT_CYCCNT
  movs r1, #0
  str r1, [r0]
  ldr r0, =DWT_CTRL
  ldr r1, [r0]
  orr r1, r1, #1         /* CYCCNTENA */
  str r1, [r0]

  ldr r0, =ITM_LAR
  ldr r1, =UNLOCK_KEY
  str r1, [r0]
  ldr r0, =ITM_TCR
  ldr r1, =0x00010001    /* TraceBusID 1, ITMENA */
  str r1, [r0]
  ldr r0, =ITM_TER
  movs r1, #1            /* port 0 only */
  str r1, [r0]
  ldr r0, =ITM_STIM1
  movs r1, #'z'
  strb r1, [r0]          /* port 1 disabled: ignored */

  ldr r0, =RCC_AHB1ENR
  ldr r1, [r0]
  orr r1, r1, #0x18      /* GPIODEN, GPIOEEN */
  str r1, [r0]
  ldr r0, =GPIOD_MODER
  ldr r1, [r0]
  bic r1, r1, #(3 << 4)
  orr r1, r1, #(1 << 4)  /* PD2 output */
  str r1, [r0]
  ldr r0, =GPIOE_MODER
  ldr r1, [r0]
  bic r1, r1, #3
  orr r1, r1, #1         /* PE0 output */
  str r1, [r0]
  ldr r0, =GPIOE_BSRR
  movs r1, #1
  str r1, [r0]

  movs r4, #BLINKS
blink:
  ldr r0, =GPIOD_BSRR
  movs r1, #(1 << 2)
  str r1, [r0]           /* PD2 high */
  movs r0, #'+'
  bl itm_put_byte
  ldr r0, =HALF_PERIOD
  bl delay_cycles
  ldr r0, =GPIOD_BSRR
  mov r1, #(1 << 18)
  str r1, [r0]           /* PD2 low */
  ldr r0, =HALF_PERIOD
  bl delay_cycles
  subs r4, r4, #1
  bne blink

  ldr r2, =ITM_STIM0
  bl itm_wait_ready
  movw r1, #0x6B6F       /* "ok" */
  strh r1, [r2]
  bl itm_wait_ready
  ldr r1, =0x646E6520    /* " end" */
  str r1, [r2]
function done
  b done

/* Sends the byte in r0 through stimulus port 0 once the port can take it. */
function itm_put_byte
  push {lr}
  ldr r2, =ITM_STIM0
  bl itm_wait_ready
  strb r0, [r2]
  pop {pc}

/* Waits until the port at r2 reads FIFOREADY. */
function itm_wait_ready
1:
  ldr r3, [r2]
  cmp r3, #0
  beq 1b
  bx lr

/* Returns once CYCCNT has advanced by r0 cycles from the call. */
function delay_cycles
  ldr r1, =DWT_CYCCNT
  ldr r2, [r1]
1:
  ldr r3, [r1]
  subs r3, r3, r2
  cmp r3, r0
  blo 1b
  bx lr

function Fault_Handler
  b Fault_Handler
