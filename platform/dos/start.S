// Start-up and interrupt glue of the DOS program (real mode, 386 code with 32-bit prefixes).
// The code segment is CS (the load segment, the program's code from offset 0); the data segment
// is the header's SS, and DS = ES = SS while C++ runs, as the compiler assumes.
#include "platform/dos/state.h"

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

// The body every interrupt entry shares: DS = ES = the data segment whose paragraph or selector
// \seg holds, a stack of its own unless SS already is that segment (else the interrupted stack,
// aligned to 16, its ESP kept in \keep), and the call of \func; with \arg=1 ECX is pushed as
// the call's argument. The pushes of the registers and the return stay with each entry.
.macro  ON_DATA_SEGMENT seg, func, keep, arg=0
        movw    %cs:\seg, %ax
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
        .if \arg
        pushl   %ecx
        .endif
        calll   \func
        movw    isr_saved_ss, %ss
        movl    isr_saved_esp, %esp
        jmp     2f
1:      movl    %esp, \keep
        andl    $0xfffffff0, %esp
        cld
        .if \arg
        pushl   %ecx
        .endif
        calll   \func
        movl    \keep, %esp
2:
.endm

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
        // EBP keeps the interrupted code's ESP, whatever its high half.
        ON_DATA_SEGMENT dos_data_segment, kbd_interrupt, %ebp
        popal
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
        ON_DATA_SEGMENT dos_data_segment, dos_fault, %esi, arg=1
        popal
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
        ON_DATA_SEGMENT dos_data_selector, kbd_interrupt, %ebp
        popal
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

// ---- Protected mode through VCPI (own descriptor tables, ring 0, 16-bit segments) ----
// Selectors of the program's own GDT: 08h code (the load segment's base), 10h data (the data
// segment's base, 4 GB), 18h flat (base 0, 4 GB), 20h TSS, 28h..38h the server's three.
        .set    VCPI_DATA, 0x10
        .set    VCPI_FLAT, 0x18
        .set    VCPI_SERVER_DS, 0x30
        .set    VCPI_TSS_TYPE, vcpi_gdt + 0x20 + 5

// void dos_vcpi_up(): from virtual-8086 mode into protected mode (int 67h DE0Ch); returns there.
        .globl  dos_vcpi_up
dos_vcpi_up:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushf
        cli
        movl    %esp, vcpi_saved_esp
        movb    $0x89, VCPI_TSS_TYPE    // the TSS as available again: the switch loads TR
        movl    vcpi_switch_linear, %esi
        movw    $0xde0c, %ax
        int     $0x67
        // The switch lands at vcpi_pm_entry.

        .globl  vcpi_pm_entry
vcpi_pm_entry:
        movw    $VCPI_DATA, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    vcpi_saved_esp, %esp
        xorw    %ax, %ax
        movw    %ax, %fs
        movw    %ax, %gs
        movw    $VCPI_FLAT, binding_state + BINDING_STATE_FLAT_SELECTOR
        andw    $0x0fff, (%esp)         // no nested-task flag or IOPL from the flags saved below
        popf
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// void dos_vcpi_down_call(void (*fn)(uint32_t, DosRegs*), uint32_t a, DosRegs* r): runs
// fn(a, r) in virtual-8086 mode on the same stack (the data selector's base is the data
// segment's), then comes back up. General registers other than EAX and ESI survive a switch.
        .globl  dos_vcpi_down_call
dos_vcpi_down_call:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushf
        cli
        movl    %esp, vcpi_saved_esp
        movw    $0, binding_state + BINDING_STATE_FLAT_SELECTOR  // V86 mode: segments again
        movzwl  vcpi_data_para, %eax
        pushl   $0                      // GS
        pushl   $0                      // FS
        pushl   %eax                    // DS
        pushl   %eax                    // ES
        pushl   %eax                    // SS
        pushl   vcpi_saved_esp          // ESP
        pushl   $0x00000002             // EFLAGS (reserved)
        movzwl  vcpi_code_para, %ebx
        pushl   %ebx                    // CS
        pushl   $vcpi_v86_side          // EIP
        movw    $VCPI_SERVER_DS, %ax
        movw    %ax, %ds
        movw    $0xde0c, %ax
        lcalll  *%ss:vcpi_server_entry
vcpi_v86_side:
        sti
        pushl   16(%ebp)
        pushl   12(%ebp)
        movl    8(%ebp), %ecx
        calll   *%ecx
        addl    $8, %esp
        cli
        movb    $0x89, VCPI_TSS_TYPE
        movl    vcpi_switch_linear, %esi
        movw    $0xde0c, %ax
        int     $0x67

// void vcpi_reflect_v86(uint32_t vector, DosRegs*): in virtual-8086 mode, the real-mode handler
// of an interrupt that arrived in protected mode, entered as an interrupt would.
        .globl  vcpi_reflect_v86
vcpi_reflect_v86:
        movzbl  4(%esp), %eax
        pushw   %fs
        xorw    %dx, %dx
        movw    %dx, %fs
        movl    %fs:(,%eax,4), %eax
        popw    %fs
        pushl   %eax
        cli
        pushf
        lcallw  *2(%esp)
        addl    $4, %esp
        retl

// Exceptions and hardware interrupts in protected mode (16-bit interrupt gates). An interrupt
// request is run by its real-mode handler down in virtual-8086 mode; where the interrupt
// controller's vectors overlap the exceptions (08h..0Fh), its in-service register tells them
// apart. An exception reports itself and ends the program.
        .macro  vcpi_exc n
        .globl  vcpi_exc_\n
vcpi_exc_\n:
        pushw   $\n
        jmp     vcpi_fault_common
        .endm
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        vcpi_exc \n
        .endr

        .macro  vcpi_irq n
        .globl  vcpi_irq_\n
vcpi_irq_\n:
        pushw   $\n
        jmp     vcpi_irq_common
        .endm
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vcpi_irq \n
        .endr

vcpi_irq_common:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    $VCPI_DATA, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  40(%esp), %ecx          // the request number, behind 4 segments and PUSHAL
        cmpw    $8, %cx
        jae     1f
        cmpb    $0x20, vcpi_master_base
        jae     1f
        // The master's vectors overlap the exceptions: an exception unless the request is in service.
        movb    $0x0b, %al
        outb    %al, $0x20
        inb     $0x20, %al
        btw     %cx, %ax
        jc      1f
        movzbl  vcpi_master_base, %eax
        addl    %ecx, %eax
        jmp     vcpi_fault_vector
1:      movzbl  vcpi_master_base, %eax
        cmpw    $8, %cx
        jb      2f
        movzbl  vcpi_slave_base, %eax
        subl    $8, %eax
2:      addl    %ecx, %eax
        cld
        pushl   $0
        pushl   %eax
        pushl   $vcpi_reflect_v86
        calll   dos_vcpi_down_call
        addl    $12, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        addw    $2, %sp
        iret

vcpi_fault_common:
        movw    $VCPI_DATA, %ax
        movw    %ax, %ds
        popw    %ax
        movzwl  %ax, %eax
vcpi_fault_vector:
        movw    $VCPI_DATA, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %bx, %ss
        movl    $isr_stack_top, %esp
        xorw    %bx, %bx
        movw    %bx, %fs
        movw    %bx, %gs
        cld
        pushl   %eax
        calll   dos_fault
1:      jmp     1b

// Keyboard interrupt in protected mode through VCPI: a 16-bit frame on the program's stack.
        .globl  kbd_vcpi_entry
kbd_vcpi_entry:
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    $VCPI_DATA, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, %ebp
        andl    $0xfffffff0, %esp
        cld
        calll   kbd_interrupt
        movl    %ebp, %esp
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        iret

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

        .data
        // The gates' targets: 32 exceptions, then 16 interrupt requests (code offsets).
        .globl  vcpi_stub_table
        .balign 2
vcpi_stub_table:
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        .word   vcpi_exc_\n
        .endr
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        .word   vcpi_irq_\n
        .endr
        .balign 8
        .globl  vcpi_gdt, vcpi_server_entry, vcpi_switch_linear, vcpi_saved_esp
        .globl  vcpi_data_para, vcpi_code_para, vcpi_master_base, vcpi_slave_base
vcpi_gdt:
        .space  64
vcpi_server_entry:
        .long   0
        .word   0x28                    // the server's code descriptor, first of its three
        .balign 4
vcpi_switch_linear:
        .long   0
vcpi_saved_esp:
        .long   0
vcpi_data_para:
        .word   0
vcpi_code_para:
        .word   0
vcpi_master_base:
        .byte   8
vcpi_slave_base:
        .byte   0x70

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
