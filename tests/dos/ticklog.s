# Times a program in emulated time from outside it. Without a command tail it stays resident
# on INT 21h and notes the BIOS tick count (0x46C) at the program's DOS calls: the first call,
# the return of the last file read (handle 5 and up) before the first file is created, the
# first setting of the keyboard vector (AX=2509h), the first file creation (3Ch, 5Bh, 6Ch),
# the return of the last file write and the program's end (4Ch). With "W" it copies those six
# counts, then the read and write counts (eight doublewords), then the timer's phase within
# the tick at each of the six (words, in 1/65536 of a tick), to D:\TICKS.BIN (44 bytes).
# For that phase the timer (PIT channel 0) is set to count down once a tick (mode 2, the same
# rate as the BIOS's mode 3, which counts down twice) while it is resident; "W" sets mode 3
# again. A tick whose interrupt is pending when the phase is read is counted with it.
        .code16
        .text
        .globl start
start:
        jmp     main

old:    .long   0
T_FIRST = 0
T_READ = 4
T_KBD = 8
T_CREATE = 12
T_WRITE = 16
T_EXIT = 20
N_READ = 24
N_WRITE = 28
times:  .fill   32, 1, 0
phases: .fill   12, 1, 0

# Stores the tick count at times+%bx and the timer's phase at phases+%bx/2 (all registers
# kept). With interrupts off: the counter is latched first, so a tick that ends after the latch
# is not counted; one that ended before it has its interrupt pending (IRR bit 0) while the
# latched phase is still small.
note:
        push    %ds
        push    %ax
        push    %bx
        push    %dx
        pushf
        cli
        mov     $0x40, %ax
        mov     %ax, %ds
        xor     %al, %al                # latch channel 0
        out     %al, $0x43
        in      $0x40, %al
        mov     %al, %dl
        in      $0x40, %al
        mov     %al, %dh
        neg     %dx                     # counted down from 65536: the counts gone by
        mov     0x6C, %ax
        mov     %ax, %cs:times(%bx)
        mov     0x6E, %ax
        mov     %ax, %cs:times+2(%bx)
        mov     $0x0A, %al              # read the interrupt request register
        out     %al, $0x20
        in      $0x20, %al
        test    $1, %al
        jz      1f
        test    $0x8000, %dx
        jnz     1f
        addl    $1, %cs:times(%bx)
1:      shr     $1, %bx
        mov     %dx, %cs:phases(%bx)
        popf
        pop     %dx
        pop     %bx
        pop     %ax
        pop     %ds
        ret

# Stores the tick count at times+%bx unless it was stored before.
first:
        cmpl    $0, %cs:times(%bx)
        jne     1f
        call    note
1:      ret

handler:
        cmp     $0xFE54, %ax            # the query: ES:BX = the counts
        jne     1f
        push    %cs
        pop     %es
        mov     $times, %bx
        iret
1:      push    %bx
        mov     $T_FIRST, %bx
        call    first
        cmp     $0x2509, %ax
        jne     2f
        mov     $T_KBD, %bx
        call    first
2:      cmp     $0x3C, %ah
        je      3f
        cmp     $0x5B, %ah
        je      3f
        cmp     $0x6C, %ah
        jne     4f
3:      mov     $T_CREATE, %bx
        call    first
4:      cmp     $0x4C, %ah
        jne     5f
        mov     $T_EXIT, %bx
        call    note
5:      pop     %bx
        cmp     $5, %bx                 # file handles only, not the console's
        jb      chain
        cmp     $0x3F, %ah
        je      read
        cmp     $0x40, %ah
        je      write
chain:  ljmp    *%cs:old

read:   pushf
        lcall   *%cs:old
        pushf
        push    %bx
        incl    %cs:times+N_READ
        cmpl    $0, %cs:times+T_CREATE
        jne     6f
        mov     $T_READ, %bx
        call    note
        jmp     6f
write:  pushf
        lcall   *%cs:old
        pushf
        push    %bx
        incl    %cs:times+N_WRITE
        mov     $T_WRITE, %bx
        call    note
6:      pop     %bx
        popf
        lret    $2                      # the flags of the call, not the caller's

resident_end:

main:
        cmpb    $0, 0x80
        jne     report
        mov     $0x3521, %ax
        int     $0x21
        mov     %bx, old
        mov     %es, old+2
        mov     $0x2521, %ax
        mov     $handler, %dx
        int     $0x21
        mov     $0x34, %al              # channel 0, both bytes, mode 2
        call    timer_mode
        # Stays resident through the previous handler, so that the end is not noted.
        mov     $0x3100, %ax
        mov     $(resident_end - start + 0x100 + 15) / 16, %dx
        pushf
        lcall   *old

report:
        mov     $0xFE54, %ax
        int     $0x21
        cmp     $times, %bx
        jne     9f
        push    %ds
        push    %es
        pop     %ds
        pop     %es
        mov     $times, %si
        mov     $copy, %di
        mov     $44, %cx
        cld
        rep movsb
        push    %es
        pop     %ds
        mov     $0x36, %al              # mode 3 again, as the BIOS sets it
        call    timer_mode
        mov     $0x3C00, %ax
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      9f
        mov     %ax, %bx
        mov     $0x40, %ah
        mov     $44, %cx
        mov     $copy, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
9:      mov     $0x4C01, %ax
        int     $0x21

# Sets timer channel 0 to the mode in AL with the BIOS's count (0: 65536).
timer_mode:
        pushf
        cli
        out     %al, $0x43
        xor     %al, %al
        out     %al, $0x40
        out     %al, $0x40
        popf
        ret

name:   .asciz  "D:\\TICKS.BIN"
copy:   .fill   44, 1, 0
