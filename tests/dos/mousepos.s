# Shows the mouse driver's view on row 0: x, y and the button bits in hex, refreshed until
# a key is pressed. Lets the harness check where its pointer moves land in driver units.
        .code16
        .text
        .globl start
start:
        mov     $0x0003, %ax
        int     $0x10
        xor     %ax, %ax                # reset the driver
        int     $0x33
        mov     $0xB800, %ax
        mov     %ax, %es
poll:
        mov     $3, %ax                 # position and buttons
        int     $0x33
        xor     %di, %di
        mov     %cx, %ax
        call    hex4
        add     $2, %di
        mov     %dx, %ax
        call    hex4
        add     $2, %di
        mov     %bx, %ax
        call    hex4
        mov     $1, %ah                 # a key waiting?
        int     $0x16
        jz      poll
        xor     %ah, %ah
        int     $0x16
        mov     $0x4C00, %ax
        int     $0x21

# Writes ax as four hex digits in attribute 0x0F at es:di, advancing di.
hex4:
        mov     $4, %si
1:      rol     $4, %ax
        push    %ax
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     2f
        add     $7, %al
2:      mov     $0x0F, %ah
        stosw
        pop     %ax
        dec     %si
        jnz     1b
        ret
