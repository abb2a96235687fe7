/* The parity image on QEMU's mps2-an386 (Cortex-M4F): code in ZBT SSRAM1 at 0, where the
 * core fetches its vector table after reset; data, heap and stack in ZBT SSRAM2/3. */
MEMORY
{
  CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}

ENTRY(Reset_Handler)

_Min_Stack_Size = 16K;
_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .vectors :
  {
    KEEP(*(.vectors))
  } > CODE

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > CODE

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > CODE
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > CODE

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > CODE

  _sidata = LOADADDR(.data);
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > CODE

  /* The knowledge buffer: start-up neither copies nor zeroes it, as on the board. */
  .tova (NOLOAD) :
  {
    . = ALIGN(4);
    KEEP(*(.tova))
  } > RAM

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* newlib's heap grows from `end` towards the stack. */
  . = ALIGN(8);
  PROVIDE(end = .);
  PROVIDE(_end = .);

  ASSERT(_end + _Min_Stack_Size <= _estack, "parity image: no room left for the stack")
}
