# Leaves the screen in 80 x 50 text (the 8 x 8 font loaded over mode 3) with the cursor shape
# given in the command tail as four hex digits (first and last scan line), e.g. "0105".
        .code16
        .text
        .globl start
start:
        mov     $0x0003, %ax
        int     $0x10
        mov     $0x1112, %ax            # 8 x 8 font into block 0: 50 rows
        xor     %bl, %bl
        int     $0x10
        mov     $0x82, %si              # command tail after its leading blank
        call    hexbyte
        mov     %al, %ch
        call    hexbyte
        mov     %al, %cl
        mov     $0x01, %ah              # cursor shape
        int     $0x10
        mov     $0x4C00, %ax
        int     $0x21

# Two hex digits at ds:si into al.
hexbyte:
        call    nibble
        shl     $4, %al
        mov     %al, %bl
        call    nibble
        or      %bl, %al
        ret
nibble:
        lodsb
        sub     $'0', %al
        cmp     $9, %al
        jbe     1f
        and     $0xDF, %al              # letters, either case
        sub     $7, %al
1:      ret
