# Sets the text mode the user had before a test: mode 3 with 25 rows, or with the 8 x 8 font
# loaded (50 rows on a VGA, 43 on an EGA), and a cursor shape. Command tail: rows and the shape
# as four hex digits (first and last scan line), e.g. "50 0105", "43 0105" or "25 0407".
        .code16
        .text
        .globl start
start:
        mov     $0x0003, %ax
        int     $0x10
        cmpb    $'2', 0x82
        je      1f
        mov     $0x1112, %ax            # 8 x 8 font into block 0: 50 rows (43 on an EGA)
        xor     %bl, %bl
        int     $0x10
1:      mov     $0x85, %si              # the shape after "RR "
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
