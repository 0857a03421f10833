/* The DOS program as one MZ file: a 32-byte header, the code segment (offsets from 0, CS = the
   load segment) and the data segment (its own offsets from 0, DS = SS = the paragraph behind the
   code). No relocations: the start-up takes the data segment from the header's SS. The bss and
   the stack follow the initialised data in the same 64 KB segment; the header's minimum
   allocation asks DOS for them. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_BYTES = 0x3000;

SECTIONS
{
  .text 0 : AT(32)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_bytes = SIZEOF(.text);
  ASSERT(__code_bytes <= 0x10000, "the code is larger than one 64 KB segment")

  /* Offset 0 of the data segment holds no object, so that no object's address is null. */
  .data 0 : AT(32 + __code_bytes)
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_bytes = SIZEOF(.data);

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  .stack (NOLOAD) :
  {
    . = . + STACK_BYTES;
    __stack_top = .;
  }
  ASSERT(__stack_top <= 0xFFF0, "data, bss and stack are larger than one 64 KB segment")

  __file_bytes = 32 + __code_bytes + __data_bytes;
  __extra_paragraphs = (__stack_top - __data_bytes + 15) / 16;

  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                               /* "MZ" */
    SHORT(__file_bytes % 512)                   /* bytes in the last page */
    SHORT((__file_bytes + 511) / 512)           /* pages */
    SHORT(0)                                    /* relocations */
    SHORT(2)                                    /* header paragraphs */
    SHORT(__extra_paragraphs)                   /* minimum extra paragraphs: bss and stack */
    SHORT(__extra_paragraphs)                   /* maximum: no more, the rest stays free */
    SHORT(__code_bytes / 16)                    /* SS, relative to the load segment */
    SHORT(__stack_top)                          /* SP */
    SHORT(0)                                    /* checksum */
    SHORT(_start)                               /* IP */
    SHORT(0)                                    /* CS, relative */
    SHORT(0x1C)                                 /* relocation table offset */
    SHORT(0)                                    /* overlay */
    LONG(0)
  }

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) }
}
