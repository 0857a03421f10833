# Ends with the exit code given in the command tail as two hex digits, e.g. "C8".
        .code16
        .text
        .globl start
start:
        mov     $0x82, %si
        call    nibble
        shl     $4, %al
        mov     %al, %bl
        call    nibble
        or      %bl, %al
        mov     $0x4C, %ah
        int     $0x21
nibble:
        lodsb
        sub     $'0', %al
        cmp     $9, %al
        jbe     1f
        and     $0xDF, %al
        sub     $7, %al
1:      ret
