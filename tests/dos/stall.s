# Stays resident on INT 21h and holds the first directory creation (function 39h) for about
# two seconds (36 timer ticks), halting between ticks, so that a test can act while the program
# is between two of its screens. Later calls pass straight on.
        .code16
        .text
        .globl start
start:
        jmp     main

old:    .long   0
held:   .byte   0
TICKS = 36

handler:
        cmp     $0x39, %ah
        jne     chain
        cmpb    $0, %cs:held
        jne     chain
        movb    $1, %cs:held
        push    %ds
        push    %ax
        push    %bx
        mov     $0x40, %ax
        mov     %ax, %ds
        mov     0x6C, %bx
        sti
1:      hlt
        mov     0x6C, %ax
        sub     %bx, %ax
        cmp     $TICKS, %ax
        jb      1b
        pop     %bx
        pop     %ax
        pop     %ds
chain:  ljmp    *%cs:old

resident_end:

main:
        mov     $0x3521, %ax
        int     $0x21
        mov     %bx, old
        mov     %es, old+2
        mov     $0x2521, %ax
        mov     $handler, %dx
        int     $0x21
        mov     $0x3100, %ax
        mov     $(resident_end - start + 0x100 + 15) / 16, %dx
        int     $0x21
