// Start-up of TAGSNIP.COM. DOS loads the image at CS:0100 with CS = DS =
// ES = SS, SP at the top of the segment (or of a smaller block), and the
// PSP below it.
        .section .text.start, "ax"
        .globl  _start
_start:
        // The memory first: DOS may give a .COM program less than its
        // 64 KB segment (PSP:0002 is the first paragraph past the block),
        // and the stack at the segment's top would then be another's.
        // Where it is short, the stack goes to the block's top for the
        // message. In 8086 code, as is the processor check.
        .code16
        movw    0x0002, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $0x1000, %ax
        jae     2f
        movb    $4, %cl
        shlw    %cl, %ax
        decw    %ax
        decw    %ax
        movw    %ax, %sp
        movw    $no_memory_end - no_memory, %cx
        movw    $no_memory, %dx
        jmp     3f
        // The processor: the rest is built for a 386. FLAGS bits 12-15
        // cannot be cleared on an 8086, 8088, 80186 or V20; bits 12-14
        // cannot be set in real mode on a 286.
2:      pushf
        pushf
        popw    %ax
        andw    $0x0fff, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      1f
        movw    $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0x7000, %ax
        jz      1f
        popf
        jmp     cpu_checked
1:      popf
        movw    $old_cpu_end - old_cpu, %cx
        movw    $old_cpu, %dx
3:      movb    $0x40, %ah              // write the message to standard error
        movw    $2, %bx
        int     $0x21
        movw    $0x4c02, %ax            // and end with errorlevel 2
        int     $0x21
old_cpu:
        .ascii  "TAGSNIP: needs an 80386 or later\r\n"
old_cpu_end:
no_memory:
        .ascii  "TAGSNIP: needs 64 KB of memory\r\n"
no_memory_end:
        .globl  cpu_checked
cpu_checked:
        .code16gcc
        cld
        // The image ends where .bss starts: DOS leaves it as it finds it.
        movw    $__bss_start, %di
        movw    $_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        // The compiler's code addresses through 32-bit registers.
        movzwl  %sp, %esp
        andl    $0xfffc, %esp
        xorl    %ebp, %ebp
        call    dos_setup               // argc in %eax, argv in dos_argv
        pushl   $dos_argv
        pushl   %eax
        call    main
        movb    $0x4c, %ah              // end with main's status
        int     $0x21
