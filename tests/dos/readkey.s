# Waits for one key through DOS (read without echo) and appends its character to D:\KEYS.TXT:
# shows that keys reach DOS after the program that ran before it.
        .code16
        .text
        .globl start
start:
        mov     $0x08, %ah
        int     $0x21
        mov     %al, key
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
        mov     $0x40, %ah
        mov     $1, %cx
        mov     $key, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
1:      mov     $0x4C00, %ax
        int     $0x21
name:   .asciz  "D:\\KEYS.TXT"
key:    .byte   0
