// The application processors' start-up code: real mode at the start of the
// wake-up buffer, the far jump that the code patches, the long-mode part at
// offset 0xA4 that numbers the processor and gives it its stack, and the
// call of the AP procedure; the record it reads lies right behind it, at
// offset 0x191. Also the park loop of the address map, the floating-point
// set-up every AP runs first and the role exchange of a boot-processor
// switch. Only a real processor runs these bytes; the host flavour keeps
// the start-up code and the park loop in a data section, and its machine
// model takes the long-mode part's steps itself.
#include <Library/MachineLib.h>

#include "MpInitLibInternal.h"

#if defined(FLAVOUR_FIRMWARE)
#define CODE_SECTION ".text"
#define HIDDEN(Symbol) ""
#else
#define CODE_SECTION ".data"
#define HIDDEN(Symbol) ".hidden " Symbol "\n"
#endif

// Offsets of the exchange record's fields from the buffer's start.
#define X(Offset) "(0x191 + " #Offset ")"

__asm__(
    ".section " CODE_SECTION "\n"
    ".p2align 12\n"
    ".globl ApStartupCode\n" HIDDEN("ApStartupCode")
    "ApStartupCode:\n"
    ".code16\n"
    "movl %eax, %ebp\n"                       // the BIST
    "movw %cs, %ax\n"
    "movw %ax, %ds\n"
    "movw %ax, %es\n"
    "movw %ax, %ss\n"
    "xorw %ax, %ax\n"
    "movw %ax, %fs\n"
    "movw %ax, %gs\n"
    "movl " X(0x34) ", %esi\n"                // WakeupBufferBase
    "movl " X(0x3C) ", %edi\n"                // LongModeEntryOffset
    "movl %esi, %eax\n"
    "addl %edi, %eax\n"
    "movl %eax, -6(%di)\n"                    // the far jump's offset
    "movw " X(0x4C) ", %ax\n"                 // CodeSelector
    "movw %ax, -2(%di)\n"                     // and its selector
    "lgdtl " X(0x20) "\n"
    "lidtl " X(0x2A) "\n"
    "cmpl $0, " X(0x5C) "\n"                  // NxEnable
    "je 1f\n"
    "movl $0xC0000080, %ecx\n"
    "rdmsr\n"
    "btsl $11, %eax\n"
    "wrmsr\n"
    "1:\n"
    "movw " X(0x54) ", %dx\n"                 // DataSelector, kept for long mode
    "movl " X(0x64) ", %ebx\n"                // PageTableBase
    "xorw %ax, %ax\n"
    "movw %ax, %ds\n"
    "movl %cr0, %eax\n"
    "orl $3, %eax\n"                          // PE, MP
    "movl %eax, %cr0\n"
    "movl %cr4, %eax\n"
    "btsl $5, %eax\n"                         // PAE
    "movl %eax, %cr4\n"
    "movl %ebx, %cr3\n"
    "movl $0xC0000080, %ecx\n"
    "rdmsr\n"
    "btsl $8, %eax\n"                         // LME
    "wrmsr\n"
    "movl %cr0, %eax\n"
    "btsl $31, %eax\n"                        // PG
    "movl %eax, %cr0\n"
    ".org ApStartupCode + 0xA4 - 8, 0x90\n"
    ".byte 0x66, 0xEA\n"                      // far jump, 32-bit offset form
    ".long 0\n"                               // patched: buffer + 0xA4
    ".word 0\n"                               // patched: the BSP's CS
    ".code64\n"
    // Long mode (offset 0xA4): ESI holds the buffer's base.
    "movw %dx, %ds\n"
    "movw %dx, %es\n"
    "movw %dx, %ss\n"
    "movl %esi, %edi\n"
    "addl $0x191, %edi\n"                     // RDI: the exchange record
    "cmpq $1, 0x6C(%rdi)\n"                   // InitMode: the first start?
    "jne 5f\n"
    "2:\n"
    "movl $0xFF, %eax\n"
    "xchgl %eax, (%rdi)\n"                    // StartLock
    "cmpl $0xFF, %eax\n"
    "jne 3f\n"
    "pause\n"
    "jmp 2b\n"
    "3:\n"
    "movl 0x44(%rdi), %ebx\n"                 // ApsStarted + 1: this AP's number
    "incl %ebx\n"
    "movl %ebx, 0x44(%rdi)\n"
    "xorl %eax, %eax\n"
    "xchgl %eax, (%rdi)\n"
    "movl 0x14(%rdi), %eax\n"                 // the processor limit
    "testl %eax, %eax\n"
    "jz 4f\n"
    "cmpl %eax, %ebx\n"
    "jae 9f\n"                                // beyond it: park untouched
    "4:\n"
    "movl 0x10(%rdi), %eax\n"                 // StackSizePerAp (low half)
    "leaq 1(%rbx), %rcx\n"
    "imulq %rcx, %rax\n"
    "addq 0x08(%rdi), %rax\n"                 // StackBase
    "movq %rax, %rsp\n"
    "jmp 8f\n"
    "5:\n"                                    // later starts: find the own entry
    "xorl %eax, %eax\n"
    "cpuid\n"
    "cmpl $0xB, %eax\n"
    "jb 6f\n"
    "movl $0xB, %eax\n"
    "xorl %ecx, %ecx\n"
    "cpuid\n"
    "testw %bx, %bx\n"
    "jnz 7f\n"
    "6:\n"
    "movl $1, %eax\n"
    "cpuid\n"
    "shrl $24, %ebx\n"
    "movl %ebx, %edx\n"
    "7:\n"
    "movq 0x74(%rdi), %rax\n"                 // CpuTable
    "xorl %ebx, %ebx\n"
    "movl 0x14(%rdi), %ecx\n"                 // no further than the limit
    "71:\n"
    "cmpl %ecx, %ebx\n"
    "jae 9f\n"
    "cmpl %edx, (%rax)\n"
    "je 72f\n"
    "addq $20, %rax\n"
    "incl %ebx\n"
    "jmp 71b\n"
    "72:\n"
    "movq 12(%rax), %rsp\n"
    "8:\n"
    "pushq %rbp\n"                            // the BIST, 8 bytes below the top
    "pushq $0\n"
    "movq %rsp, %rbp\n"
    "subq $32, %rsp\n"
    "movq 0x84(%rdi), %rax\n"
    "callq *%rax\n"                           // FpuInitRoutine
    "movq %rdi, %rcx\n"
    "movl %ebx, %edx\n"
    "movq 0x18(%rdi), %rax\n"
    "callq *%rax\n"                           // ApProcedure (record, index)
    "91:\n"
    "jmp 91b\n"
    "9:\n"
    "cli\n"
    "hlt\n"
    "jmp 9b\n"
    ".org ApStartupCode + 0x191, 0xCC\n"
    ".globl ApStartupCodeEnd\n" HIDDEN("ApStartupCodeEnd")
    "ApStartupCodeEnd:\n"

    // The park loop: (MWAIT supported, C-state, 32-bit code selector, new
    // stack top, counter).
    ".globl ApParkLoop\n" HIDDEN("ApParkLoop")
    "ApParkLoop:\n"                          // called with interrupts off
    "movq 40(%rsp), %rax\n"
    "lock decl (%rax)\n"
    "movl %ecx, %esi\n"                       // MWAIT supported
    "movl %edx, %edi\n"                       // C-state
    "movq %r9, %rsp\n"
    "pushq %r8\n"
    "leaq 21f(%rip), %rax\n"
    "pushq %rax\n"
    "lretq\n"
    ".code32\n"
    "21:\n"
    "movl %cr0, %eax\n"
    "btrl $31, %eax\n"                        // paging off
    "movl %eax, %cr0\n"
    "movl $0xC0000080, %ecx\n"
    "rdmsr\n"
    "btrl $8, %eax\n"                         // LME off
    "wrmsr\n"
    "movl %cr4, %eax\n"
    "btrl $5, %eax\n"                         // PAE off
    "movl %eax, %cr4\n"
    "22:\n"
    "testl %esi, %esi\n"
    "jz 23f\n"
    "movl %esp, %eax\n"
    "xorl %ecx, %ecx\n"
    "cdq\n"                                  // EDX = 0: the stack lies below 2 GiB
    "monitor\n"
    "movl %edi, %eax\n"
    "shll $4, %eax\n"
    "mwait\n"
    "jmp 22b\n"
    "23:\n"
    "hlt\n"
    "jmp 23b\n"
    ".code64\n"
    ".org ApParkLoop + 0x5F, 0xCC\n"
    ".text\n");

// The role exchange of a boot-processor switch.
__asm__(
    ".text\n"
    // ExchangeRole (MyRecord in RCX, OtherRecord in RDX): State at 0,
    // StackPointer at 1, Gdtr at 9, Idtr at 19.
    ".globl ExchangeRole\n" HIDDEN("ExchangeRole")
    "ExchangeRole:\n"
    "pushq %rax\n" "pushq %rbx\n" "pushq %rcx\n" "pushq %rdx\n"
    "pushq %rsi\n" "pushq %rdi\n" "pushq %rbp\n"
    "pushq %r8\n" "pushq %r9\n" "pushq %r10\n" "pushq %r11\n"
    "pushq %r12\n" "pushq %r13\n" "pushq %r14\n" "pushq %r15\n"
    "movq %cr0, %rax\n" "pushq %rax\n"
    "movq %cr4, %rax\n" "pushq %rax\n"
    "pushfq\n"
    "sgdt 9(%rcx)\n"
    "sidt 19(%rcx)\n"
    "movq %rsp, 1(%rcx)\n"
    "movb $1, (%rcx)\n"
    "31:\n"
    "cmpb $1, (%rdx)\n"
    "je 32f\n"
    "pause\n"
    "jmp 31b\n"
    "32:\n"
    "lgdt 9(%rdx)\n"
    "lidt 19(%rdx)\n"
    "movq 1(%rdx), %rsp\n"
    "movb $2, (%rdx)\n"
    "33:\n"
    "cmpb $2, (%rcx)\n"
    "je 34f\n"
    "pause\n"
    "jmp 33b\n"
    "34:\n"
    "popfq\n"
    "popq %rax\n" "movq %rax, %cr4\n"
    "popq %rax\n" "movq %rax, %cr0\n"
    "popq %r15\n" "popq %r14\n" "popq %r13\n" "popq %r12\n"
    "popq %r11\n" "popq %r10\n" "popq %r9\n" "popq %r8\n"
    "popq %rbp\n" "popq %rdi\n" "popq %rsi\n"
    "popq %rdx\n" "popq %rcx\n" "popq %rbx\n" "popq %rax\n"
    "retq\n");

// The floating-point set-up every AP runs before its procedure.
extern "C" EFIAPI VOID FpuInitialize() {
  const UINT16 ControlWord = 0x037F;
  const UINT32 Mxcsr = 0x1F80;
  __asm__ __volatile__("fwait\n\tfninit\n\tfldcw %0" : : "m"(ControlWord));
  MachineWriteCr4(MachineReadCr4() | BIT9);  // OSFXSR
  __asm__ __volatile__("ldmxcsr %0" : : "m"(Mxcsr));
}

extern "C" UINT8 ApStartupCode[];
extern "C" UINT8 ApStartupCodeEnd[];
extern "C" UINT8 ApParkLoop[];

VOID StartupCodeAddressMap(STARTUP_CODE_ADDRESS_MAP *Map) {
  Map->StartupCode = (UINTN)ApStartupCode;
  Map->LongModeEntryOffset = kApLongModeEntryOffset;
  Map->StartupCodeSize = (UINTN)(ApStartupCodeEnd - ApStartupCode);
  Map->ParkLoop = (UINTN)ApParkLoop;
  Map->ParkLoopSize = kApParkLoopSize;
}
