# Records the display state in D:\PROBE.BIN: the BIOS data-area bytes at 0x449 (video mode)
# and 0x484 (rows minus one), then the cursor shape of page 0 (first, last scan line) as
# the BIOS reports it.
        .code16
        .text
        .globl start
start:
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x49, %al
        mov     %al, state
        mov     %es:0x84, %al
        mov     %al, state+1
        mov     $0x03, %ah
        xor     %bh, %bh
        int     $0x10
        mov     %ch, state+2
        mov     %cl, state+3
        mov     $0x3C00, %ax            # create the file
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      1f
        mov     %ax, %bx
        mov     $0x40, %ah              # write the four bytes
        mov     $4, %cx
        mov     $state, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
1:      pop     %ds
        mov     $0x4C00, %ax
        int     $0x21
name:   .asciz  "D:\\PROBE.BIN"
state:  .byte   0, 0, 0, 0
