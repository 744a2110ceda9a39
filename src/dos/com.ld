/* A .COM image: one segment, loaded at offset 0x100. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .ctors : { *(.init_array .init_array.* .ctors .ctors.*) }
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) . = ALIGN(2); _end = .; }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }
}
/* Nothing runs constructors here, and the stack needs the rest. */
ASSERT(SIZEOF(.ctors) == 0, "static constructors are not run in TAGSNIP.COM")
ASSERT(_end <= 0xC000, "TAGSNIP.COM: too little of the segment left for the stack")
