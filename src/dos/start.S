// Start-up of TAGSNIP.COM. DOS loads the image at CS:0100 with CS = DS =
// ES = SS, SP at the top of the segment, and the PSP below it.
        .code16gcc
        .section .text.start, "ax"
        .globl  _start
_start:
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
