# Appends one 12-byte record of the machine's state to D:\PROBE.BIN (created when missing): the
# BIOS data-area bytes at 0x449 (video mode) and 0x484 (rows minus one), the cursor shape of
# page 0 (first, last scan line) as the BIOS reports it, the keyboard interrupt vector (offset,
# segment) as DOS gives it, and the BIOS keyboard buffer's head and tail (0x41A, 0x41C).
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
        mov     %es:0x1A, %ax
        mov     %ax, state+8
        mov     %es:0x1C, %ax
        mov     %ax, state+10
        mov     $0x03, %ah
        xor     %bh, %bh
        int     $0x10
        mov     %ch, state+2
        mov     %cl, state+3
        mov     $0x3509, %ax            # the keyboard interrupt vector into ES:BX
        int     $0x21
        mov     %bx, state+4
        mov     %es, state+6
        mov     $0x3D01, %ax            # open for writing, or else create
        mov     $name, %dx
        int     $0x21
        jnc     2f
        mov     $0x3C00, %ax
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      1f
2:      mov     %ax, %bx
        mov     $0x4202, %ax            # to the end
        xor     %cx, %cx
        xor     %dx, %dx
        int     $0x21
        mov     $0x40, %ah              # write the record
        mov     $12, %cx
        mov     $state, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
1:      pop     %ds
        mov     $0x4C00, %ax
        int     $0x21
name:   .asciz  "D:\\PROBE.BIN"
state:  .fill   12, 1, 0
