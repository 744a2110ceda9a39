// Start-up of TAGSNIP.COM. DOS loads the image at CS:0100 with CS = DS =
// ES = SS, SP at the top of the segment, and the PSP below it.
        .section .text.start, "ax"
        .globl  _start
_start:
        // The processor first, in 8086 code: the rest is built for a 386.
        // FLAGS bits 12-15 cannot be cleared on an 8086, 8088, 80186 or
        // V20; bits 12-14 cannot be set in real mode on a 286.
        .code16
        pushf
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
        movb    $0x40, %ah              // write the message to standard error
        movw    $2, %bx
        movw    $old_cpu_end - old_cpu, %cx
        movw    $old_cpu, %dx
        int     $0x21
        movw    $0x4c02, %ax            // and end with errorlevel 2
        int     $0x21
old_cpu:
        .ascii  "TAGSNIP: needs an 80386 or later\r\n"
old_cpu_end:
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
