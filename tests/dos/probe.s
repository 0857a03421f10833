# Appends one 32-byte record of the machine's state to D:\PROBE.BIN (created when missing): the
# BIOS data-area bytes at 0x449 (video mode) and 0x484 (rows minus one), the cursor shape of
# page 0 (first, last scan line) as the BIOS reports it, the keyboard interrupt vector (offset,
# segment) as DOS gives it, and the BIOS keyboard buffer's head and tail (0x41A, 0x41C); then
# the exception vectors 0, 6 and 13 (offset, segment), the BIOS tick count (0x46C), and the
# largest free block of conventional memory in paragraphs (after this program has given back
# all but 64 KB of its own block): 32 bytes in all.
        .code16
        .text
        .globl start
start:
        mov     $0x4A, %ah              # keeps 64 KB of the block DOS gave this program
        mov     $0x1000, %bx
        int     $0x21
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
        mov     $vectors, %si
        mov     $state+12, %di
3:      lodsb                           # vectors 0, 6, 13 into ES:BX in turn
        mov     $0x35, %ah
        int     $0x21
        mov     %bx, (%di)
        mov     %es, 2(%di)
        add     $4, %di
        cmp     $vectors+3, %si
        jne     3b
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x6C, %ax
        mov     %ax, state+24
        mov     %es:0x6E, %ax
        mov     %ax, state+26
        mov     $0x48, %ah              # asks for too much: BX is the largest free block
        mov     $0xFFFF, %bx
        int     $0x21
        mov     %bx, state+28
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
        mov     $32, %cx
        mov     $state, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
1:      pop     %ds
        mov     $0x4C00, %ax
        int     $0x21
name:   .asciz  "D:\\PROBE.BIN"
vectors: .byte  0, 6, 13
state:  .fill   32, 1, 0
