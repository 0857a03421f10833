// Start-up and interrupt glue of the DOS program (real mode, 386 code with 32-bit prefixes).
// The code segment is CS (the load segment, the program's code from offset 0); the data segment
// is the header's SS, and DS = ES = SS while C++ runs, as the compiler assumes.
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        // Only 8086 instructions until the processor is known to be a 386 or better.
        movw    %ds, %bx                // the PSP segment
        pushf
        popw    %ax
        movw    %ax, %cx
        andw    $0x0fff, %ax            // an 8086 keeps flag bits 12 to 15 set
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      .Lno386
        movw    %cx, %ax
        orw     $0x7000, %ax            // a 286 in real mode keeps bits 12 to 14 clear
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0x7000, %ax
        jz      .Lno386
        pushw   %cx
        popf

        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %cs:dos_data_segment
        cld
        // Zero the bss (the stack lies behind it and is not touched).
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        rep stosb %al, %es:(%edi)
        movl    $__stack_top, %esp
        xorl    %ebp, %ebp
        movzwl  %bx, %eax
        pushl   %eax
        calll   dos_start               // never returns
        movw    $0x4c01, %ax
        int     $0x21

.Lno386:
        movw    $.Lmsg386, %si
1:      movb    %cs:(%si), %al
        orb     %al, %al
        jz      2f
        movb    $0x0e, %ah
        movw    $0x0007, %bx
        int     $0x10
        incw    %si
        jmp     1b
2:      movw    $0x4c00, %ax
        int     $0x21
.Lmsg386:
        .ascii  "This program needs a 386 or better processor\n\r\0"

        // The data segment, kept where an interrupt handler finds it through CS.
        .globl  dos_data_segment
dos_data_segment:
        .word   0
        .balign 4

// Keyboard interrupt: may arrive while DOS or the BIOS runs on their own stack with their own
// segments. Saves every register, loads DS = ES = the data segment, switches to a stack of its
// own unless SS already is the data segment, and calls kbd_interrupt (which acknowledges it).
        .globl  kbd_interrupt_entry
kbd_interrupt_entry:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %cs:dos_data_segment, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %bx
        cmpw    %ax, %bx
        je      1f
        movw    %ss, isr_saved_ss
        movl    %esp, isr_saved_esp
        movw    %ax, %ss
        movl    $isr_stack_top, %esp
        cld
        calll   kbd_interrupt
        movw    isr_saved_ss, %ss
        movl    isr_saved_esp, %esp
        jmp     2f
1:      movl    %esp, %ebp              // the interrupted code's ESP, whatever its high half
        andl    $0xfffffff0, %esp
        cld
        calll   kbd_interrupt
        movl    %ebp, %esp
2:      popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        iret

// Processor exceptions: divide error (0), invalid opcode (6) and the general protection fault
// (13), which in real mode means an offset beyond a segment's limit. Vector 13 is also IRQ 5's:
// while the interrupt controller has IRQ 5 in service, the previous handler gets it. Each calls
// dos_fault(vector) on the data segment; it returns only when the faulting instruction may run
// again (the 4 GB limits reloaded), else it ends the program.
        .globl  dos_fault_0
dos_fault_0:
        pushw   $0
        jmp     fault_common
        .globl  dos_fault_6
dos_fault_6:
        pushw   $6
        jmp     fault_common
        .globl  dos_fault_13
dos_fault_13:
        pushw   %ax
        movb    $0x0b, %al              // OCW3: read the in-service register
        outb    %al, $0x20
        inb     $0x20, %al
        testb   $0x20, %al
        popw    %ax
        jz      1f
        ljmpw   *%cs:dos_previous_int13
1:      pushw   $13
fault_common:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movzwl  %sp, %ebp
        movzwl  %ss:40(%ebp), %ecx      // the vector, behind the 32 bytes of PUSHAL and 4 segments
        movw    %cs:dos_data_segment, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %bx
        cmpw    %ax, %bx
        je      1f
        movw    %ss, isr_saved_ss
        movl    %esp, isr_saved_esp
        movw    %ax, %ss
        movl    $isr_stack_top, %esp
        cld
        pushl   %ecx
        calll   dos_fault
        movw    isr_saved_ss, %ss
        movl    isr_saved_esp, %esp
        jmp     2f
1:      movl    %esp, %esi
        andl    $0xfffffff0, %esp
        cld
        pushl   %ecx
        calll   dos_fault
        movl    %esi, %esp
2:      popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        addw    $2, %sp                 // the vector
        iret

        .globl  dos_previous_int13
        .balign 4
dos_previous_int13:
        .long   0

// ---- Protected mode under a DPMI host (32-bit client, this 16-bit code in 16-bit segments) ----

        // The data segment's selector, written through an alias once the host has made it.
        .globl  dos_data_selector
dos_data_selector:
        .word   0

// Keyboard interrupt in protected mode: the host delivers it with a 32-bit frame on a stack of
// its own; the same work as in real mode, on the data selector, ended by IRETD.
        .globl  kbd_pm_entry
kbd_pm_entry:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %cs:dos_data_selector, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %bx
        cmpw    %ax, %bx
        je      1f
        movw    %ss, isr_saved_ss
        movl    %esp, isr_saved_esp
        movw    %ax, %ss
        movl    $isr_stack_top, %esp
        cld
        calll   kbd_interrupt
        movw    isr_saved_ss, %ss
        movl    isr_saved_esp, %esp
        jmp     2f
1:      movl    %esp, %ebp
        andl    $0xfffffff0, %esp
        cld
        calll   kbd_interrupt
        movl    %ebp, %esp
2:      popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        iretl

// Processor exceptions in protected mode (installed through the host): the host's 32-bit
// exception frame is turned so that its return resumes at pm_fault_resume on the program's own
// stack, which reports the exception and ends the program.
        .globl  dos_pm_fault_0, dos_pm_fault_6, dos_pm_fault_12, dos_pm_fault_13, dos_pm_fault_14
dos_pm_fault_0:
        movl    $0, %eax
        jmp     pm_fault_common
dos_pm_fault_6:
        movl    $6, %eax
        jmp     pm_fault_common
dos_pm_fault_12:
        movl    $12, %eax
        jmp     pm_fault_common
dos_pm_fault_13:
        movl    $13, %eax
        jmp     pm_fault_common
dos_pm_fault_14:
        movl    $14, %eax
pm_fault_common:
        // Frame: return EIP, CS, error code, then the fault's EIP, CS, EFLAGS, ESP, SS.
        movl    $pm_fault_resume, 12(%esp)
        movzwl  %cs:dos_data_selector, %ebx
        movl    %ebx, 28(%esp)
        movl    $isr_stack_top, 24(%esp)
        lretl
pm_fault_resume:
        movw    %cs:dos_data_selector, %bx
        movw    %bx, %ds
        movw    %bx, %es
        xorw    %bx, %bx
        movw    %bx, %fs
        movw    %bx, %gs
        cld
        pushl   %eax
        calll   dos_fault
1:      jmp     1b

// Real-mode routine called through the host (simulated far call): waits for the next interrupt.
// HLT is privileged in protected mode at the client's level, so the wait happens down here.
        .globl  dos_rm_halt
dos_rm_halt:
        sti
        hlt
        lretw

// int dos_dpmi_enter(uint32_t entry, uint32_t private_seg): the host's mode switch as a 32-bit
// client; returns 1 in protected mode (CS, DS, SS now selectors of the same bases), 0 if refused.
        .globl  dos_dpmi_enter
dos_dpmi_enter:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    12(%ebp), %ax
        movw    %ax, %es
        movw    $1, %ax
        lcallw  *8(%ebp)
        jc      1f
        movw    %ds, %ax
        movw    %ax, %es
        movl    $1, %eax
        jmp     2f
1:      movw    %ds, %ax
        movw    %ax, %es
        xorl    %eax, %eax
2:      popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// void dos_int31(DosRegs* r): a host service (int 31h) with the general registers of *r, ES the
// data selector; stores the registers and flags it returns.
        .globl  dos_int31
dos_int31:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   8(%ebp)
        movl    8(%ebp), %esi
        movl    0(%esi), %eax
        movl    4(%esi), %ebx
        movl    8(%esi), %ecx
        movl    12(%esi), %edx
        movl    20(%esi), %edi
        movl    16(%esi), %esi
        int     $0x31
        cld
        pushl   %esi
        movl    4(%esp), %esi
        movl    %eax, 0(%esi)
        movl    %ebx, 4(%esi)
        movl    %ecx, 8(%esi)
        movl    %edx, 12(%esi)
        movl    %edi, 20(%esi)
        pushf
        popw    %ax
        movw    %ax, 32(%esi)
        popl    %eax
        movl    %eax, 16(%esi)
        addl    $4, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// Ctrl+C / Ctrl+Break: DOS carries on with the interrupted call instead of ending the program
// behind the installer's back (with its keyboard interrupt and memory still held).
        .globl  dos_break_handler
dos_break_handler:
        iret

// Critical errors (drive not ready, write-protected disk): the DOS call fails instead of
// asking "Abort, Retry, Fail" over the installer's screen.
        .globl  dos_critical_handler
dos_critical_handler:
        movb    $3, %al
        iret

// void dos_int(int vector, DosRegs* r): runs a real-mode interrupt with the registers of *r
// (DS and ES included) and stores the registers and flags it returns. r lies in the data
// segment (it is read through SS while DS is the caller's choice).
// DosRegs: eax 0, ebx 4, ecx 8, edx 12, esi 16, edi 20, ebp 24, ds 28, es 30, flags 32.
        .text
        .globl  dos_int
dos_int:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx                    // -4
        pushl   %esi                    // -8
        pushl   %edi                    // -12
        pushw   %ds                     // -14
        pushw   %es                     // -16
        pushw   %fs                     // -18
        pushw   %gs                     // -20
        movl    8(%ebp), %eax
        andl    $0xff, %eax
        xorw    %bx, %bx
        movw    %bx, %fs
        movl    %fs:(,%eax,4), %eax     // the vector from the interrupt table
        pushl   %eax                    // -24: far target
        movl    12(%ebp), %esi
        pushl   %esi                    // -28: r
        pushl   %ebp                    // -32
        movw    %ss:30(%esi), %ax
        movw    %ax, %es
        movw    %ss:28(%esi), %ax
        movw    %ax, %ds
        movl    %ss:0(%esi), %eax
        movl    %ss:4(%esi), %ebx
        movl    %ss:8(%esi), %ecx
        movl    %ss:12(%esi), %edx
        movl    %ss:20(%esi), %edi
        movl    %ss:24(%esi), %ebp
        movl    %ss:16(%esi), %esi
        pushf                           // what INT pushes: flags, then CS:IP
        cli
        lcallw  *10(%esp)               // past the flags, the saved EBP and r
        cld
        pushl   %esi
        movl    8(%esp), %esi           // r
        movl    %eax, %ss:0(%esi)
        movl    %ebx, %ss:4(%esi)
        movl    %ecx, %ss:8(%esi)
        movl    %edx, %ss:12(%esi)
        movl    %edi, %ss:20(%esi)
        movl    %ebp, %ss:24(%esi)
        popl    %eax
        movl    %eax, %ss:16(%esi)
        movw    %ds, %ss:28(%esi)
        movw    %es, %ss:30(%esi)
        pushf
        popw    %ax
        movw    %ax, %ss:32(%esi)
        popl    %ebp
        addl    $8, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// void dos_far_call(uint32_t target, DosRegs* r): a far call (XMS driver entry) with the
// registers of *r, DS and ES left as they are; stores the registers it returns.
        .globl  dos_far_call
dos_far_call:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   8(%ebp)                 // far target
        pushl   12(%ebp)                // r
        movl    12(%ebp), %esi
        movl    0(%esi), %eax
        movl    4(%esi), %ebx
        movl    8(%esi), %ecx
        movl    12(%esi), %edx
        movl    20(%esi), %edi
        movl    16(%esi), %esi
        lcallw  *4(%esp)
        cld
        pushl   %esi
        movl    4(%esp), %esi
        movl    %eax, 0(%esi)
        movl    %ebx, 4(%esi)
        movl    %ecx, 8(%esi)
        movl    %edx, 12(%esi)
        movl    %edi, 20(%esi)
        popl    %eax
        movl    %eax, 16(%esi)
        addl    $8, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// int dos_unreal_enable(uint32_t gdt_linear): gives DS, ES, FS, GS and SS 4 GB limits while
// they keep their real-mode values ("unreal" mode), so that 32-bit offsets from the data
// segment reach memory beyond 1 MB. Returns 0 (and changes nothing) in virtual-8086 mode,
// where a protected-mode host owns the processor.
        .globl  dos_unreal_enable
dos_unreal_enable:
        smsw    %ax
        testb   $1, %al
        jnz     1f
        pushl   %ebx
        movl    8(%esp), %eax
        movl    %eax, dos_gdtr + 2
        movw    %ds, %bx
        pushf
        cli
        lgdtl   dos_gdtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     2f
2:      movw    $8, %dx
        movw    %dx, %ds
        movw    %dx, %es
        movw    %dx, %fs
        movw    %dx, %gs
        movw    %dx, %ss
        andb    $0xfe, %al
        movl    %eax, %cr0
        jmp     3f
3:      movw    %bx, %ss
        movw    %bx, %ds
        movw    %bx, %es
        xorw    %dx, %dx
        movw    %dx, %fs
        movw    %dx, %gs
        popf
        popl    %ebx
        movl    $1, %eax
        retl
1:      xorl    %eax, %eax
        retl

        .data
        .balign 4
dos_gdtr:
        .word   15
        .long   0
        .balign 8
        .globl  dos_gdt
dos_gdt:
        .quad   0
        // base 0, limit 0xFFFFF pages (4 GB), present writable data, 16-bit (B = 0)
        .quad   0x008f92000000ffff

        .bss
        .balign 4
isr_saved_esp:
        .long   0
isr_saved_ss:
        .word   0
        .balign 16
isr_stack:
        .space  2048
isr_stack_top:

        .section .note.GNU-stack, "", @progbits
