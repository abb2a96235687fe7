/*
 * Memory map of tova_fan on the STM32F401RE: 512 KB of flash, 96 KB of RAM.
 *
 *   FLASH 0x08000000  .isr_vector .text .rodata .ARM.extab .ARM
 *                     .preinit_array .init_array .fini_array, then the load image of .data
 *   RAM   0x20000000  .data | .tova | .bss | heap and stack reserve ... stack top 0x20018000
 *
 * .tova holds the engine's knowledge buffer. It lies outside both ranges that start-up
 * prepares (.data is copied, .bss is zeroed) and outside every load segment, so a reset
 * leaves it as it was; the engine's initialisation gives it its contents.
 */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 96K
}

_estack = ORIGIN(RAM) + LENGTH(RAM);  /* full-descending stack starts at the end of RAM */
_Min_Heap_Size = 0x200;               /* the link fails unless this much heap ... */
_Min_Stack_Size = 0x400;              /* ... and this much stack fit above the static data */

/* Segments spelled out so that .tova can stay out of all of them. Their permissions are
   given too (R 4, W 2, X 1): left to the linker, the writable constructor tables would make
   the flash segment writable and executable. */
PHDRS
{
  flash PT_LOAD FLAGS(5);
  data  PT_LOAD FLAGS(6);
  zero  PT_LOAD FLAGS(6);
}

SECTIONS
{
  /* The core fetches the initial stack pointer and the reset vector from address 0,
     which maps to the start of flash when booting from flash. */
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector))
  } >FLASH :flash

  .text :
  {
    . = ALIGN(4);
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    _etext = .;
  } >FLASH :flash

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } >FLASH :flash

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } >FLASH :flash

  .ARM :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } >FLASH :flash

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } >FLASH :flash

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } >FLASH :flash

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } >FLASH :flash

  /* Initialised data runs from RAM; Reset_Handler copies it from its image at _sidata. */
  _sidata = LOADADDR(.data);

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    _edata = .;
  } >RAM AT>FLASH :data

  /* Neither copied nor zeroed, and in no segment, so no loader touches it either. */
  .tova (NOLOAD) :
  {
    . = ALIGN(4);
    KEEP(*(.tova .tova.*))
    . = ALIGN(4);
  } >RAM AT>RAM :NONE

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } >RAM AT>RAM :zero

  /* A link-time check only: the heap starts at _end, and _sbrk bounds it by the stack
     reserve below _estack. */
  ._user_heap_stack (NOLOAD) :
  {
    . = ALIGN(8);
    _end = .;
    . = . + _Min_Heap_Size;
    . = . + _Min_Stack_Size;
    . = ALIGN(8);
  } >RAM AT>RAM :NONE

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
