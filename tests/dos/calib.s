# Calibration screen for reading DOSBox screenshots back as cells: all 256 characters in
# white on black (rows 0-3) and again in yellow on blue (rows 6-9), the 16 colours as full
# blocks (row 12) and as backgrounds (row 13), and a marker row (24) of alternating full
# blocks that tells the reader the screen is complete. Waits for a key, then returns to DOS.
        .code16
        .text
        .globl start
start:
        mov     $0x0003, %ax            # 80 x 25 colour text, cleared
        int     $0x10
        mov     $0x0100, %ax            # cursor off
        mov     $0x2000, %cx
        int     $0x10
        mov     $0xB800, %ax
        mov     %ax, %es

        xor     %di, %di                # 256 characters, attribute 0x0F, from (0, 0)
        mov     $0x0F00, %ax
        mov     $256, %cx
1:      stosw
        inc     %al
        loop    1b

        mov     $6*160, %di             # the same in 0x1E, from (0, 6)
        mov     $0x1E00, %ax
        mov     $256, %cx
1:      stosw
        inc     %al
        loop    1b

        mov     $12*160, %di            # full blocks in foreground colours 0 to 15
        mov     $0x00DB, %ax
        mov     $16, %cx
1:      stosw
        inc     %ah
        loop    1b

        mov     $13*160, %di            # spaces on background colours 0 to 7
        mov     $0x0020, %ax
        mov     $8, %cx
1:      stosw
        add     $0x10, %ah
        loop    1b

        mov     $24*160, %di            # marker: light red and light green blocks in turn
        mov     $40, %cx
1:      mov     $0x0CDB, %ax
        stosw
        mov     $0x0ADB, %ax
        stosw
        loop    1b

        xor     %ah, %ah                # wait for a key
        int     $0x16
        mov     $0x0003, %ax
        int     $0x10
        mov     $0x4C00, %ax
        int     $0x21
