// The exception entry code: 32 stubs of 15 bytes (push the vector, push RAX,
// jump to the common entry through RAX), the hook-after stub template, and
// the common entry that lays out EFI_SYSTEM_CONTEXT_X64 on the stack, calls
// HandleCpuException, restores the (possibly changed) context and returns or
// chains to the previous handler. Only a real processor runs it; the host
// flavour keeps the same bytes in a data section.
#include "ExceptionHandlerInternal.h"

#if defined(FLAVOUR_FIRMWARE)
#define STUB_SECTION ".text"
#define HIDDEN(Symbol) ""
#else
#define STUB_SECTION ".data"
#define HIDDEN(Symbol) ".hidden " Symbol "\n"
#endif

// One stub: push imm8, push rax, movabs rax, imm64, jmp rax.
#define EXCEPTION_STUB(Vector)                     \
  ".byte 0x6A, " #Vector "\n"                      \
  "pushq %rax\n"                                   \
  "movabsq $CommonExceptionEntry, %rax\n"          \
  "jmpq *%rax\n"

__asm__(
    ".section " STUB_SECTION "\n"
    ".p2align 4\n"
    ".globl ExceptionStubs\n" HIDDEN("ExceptionStubs")
    "ExceptionStubs:\n"
    EXCEPTION_STUB(0) EXCEPTION_STUB(1) EXCEPTION_STUB(2) EXCEPTION_STUB(3)
    EXCEPTION_STUB(4) EXCEPTION_STUB(5) EXCEPTION_STUB(6) EXCEPTION_STUB(7)
    EXCEPTION_STUB(8) EXCEPTION_STUB(9) EXCEPTION_STUB(10) EXCEPTION_STUB(11)
    EXCEPTION_STUB(12) EXCEPTION_STUB(13) EXCEPTION_STUB(14) EXCEPTION_STUB(15)
    EXCEPTION_STUB(16) EXCEPTION_STUB(17) EXCEPTION_STUB(18) EXCEPTION_STUB(19)
    EXCEPTION_STUB(20) EXCEPTION_STUB(21) EXCEPTION_STUB(22) EXCEPTION_STUB(23)
    EXCEPTION_STUB(24) EXCEPTION_STUB(25) EXCEPTION_STUB(26) EXCEPTION_STUB(27)
    EXCEPTION_STUB(28) EXCEPTION_STUB(29) EXCEPTION_STUB(30) EXCEPTION_STUB(31)
    ".globl ExceptionStubsEnd\n" HIDDEN("ExceptionStubsEnd")
    "ExceptionStubsEnd:\n"
    // The hook-after template: the vector byte at offset 1 is patched in the
    // copy; it enters without a hardware frame (the previous handler's IRET
    // lands here), so it goes to the entry that makes room for one.
    ".globl HookAfterStubHeader\n" HIDDEN("HookAfterStubHeader")
    "HookAfterStubHeader:\n"
    ".byte 0x6A, 0\n"
    "pushq %rax\n"
    "movabsq $HookAfterEntry, %rax\n"
    "jmpq *%rax\n"
    ".text\n");

// The common entry. On arrival: RAX and the vector pushed by the stub, then
// the processor's frame (with an error code for the vectors of mask 0x27D00).
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl CommonExceptionEntry\n" HIDDEN("CommonExceptionEntry")
    "CommonExceptionEntry:\n"
    "cli\n"
    "pushq %rcx\n"                      // rcx, rax, vector, [error], rip, ...
    "movq 16(%rsp), %rcx\n"
    "cmpq $32, %rcx\n"
    "jae 1f\n"
    "movl $0x27D00, %eax\n"
    "btl %ecx, %eax\n"
    "jc 2f\n"
    "1:\n"                              // no error code: make a slot of 0
    "subq $8, %rsp\n"
    "movq 8(%rsp), %rax\n"
    "movq %rax, (%rsp)\n"
    "movq 16(%rsp), %rax\n"
    "movq %rax, 8(%rsp)\n"
    "movq 24(%rsp), %rax\n"
    "movq %rax, 16(%rsp)\n"
    "movq $0, 24(%rsp)\n"
    "2:\n"                              // rcx, rax, vector, error, rip, cs, rflags, rsp, ss
    "popq %rcx\n"
    "popq %rax\n"
    "pushq %rbp\n"
    "movq %rsp, %rbp\n"                 // rbp: saved rbp, +8 vector, +16 error, +24 rip,
                                        // +32 cs, +40 rflags, +48 rsp, +56 ss
    "andq $-16, %rsp\n"
    "subq $16, %rsp\n"                  // the chaining words, above the context
    "movq $0, (%rsp)\n"
    "movq $0, 8(%rsp)\n"
    // The context from its last field down.
    "pushq %r15\n" "pushq %r14\n" "pushq %r13\n" "pushq %r12\n"
    "pushq %r11\n" "pushq %r10\n" "pushq %r9\n" "pushq %r8\n"
    "pushq %rax\n" "pushq %rcx\n" "pushq %rdx\n" "pushq %rbx\n"
    "pushq 48(%rbp)\n"                  // rsp
    "pushq (%rbp)\n"                    // rbp
    "pushq %rsi\n" "pushq %rdi\n"
    "movzwq 56(%rbp), %rax\n" "pushq %rax\n"   // ss
    "movzwq 32(%rbp), %rax\n" "pushq %rax\n"   // cs
    "movq %ds, %rax\n" "pushq %rax\n"
    "movq %es, %rax\n" "pushq %rax\n"
    "movq %fs, %rax\n" "pushq %rax\n"
    "movq %gs, %rax\n" "pushq %rax\n"
    "pushq 24(%rbp)\n"                  // rip
    // Idtr[2] and Gdtr[2]: base first, then limit.
    "subq $16, %rsp\n" "sidt (%rsp)\n"
    "movq 2(%rsp), %rax\n" "movzwq (%rsp), %rcx\n" "movq %rax, (%rsp)\n" "movq %rcx, 8(%rsp)\n"
    "subq $16, %rsp\n" "sgdt (%rsp)\n"
    "movq 2(%rsp), %rax\n" "movzwq (%rsp), %rcx\n" "movq %rax, (%rsp)\n" "movq %rcx, 8(%rsp)\n"
    "xorq %rax, %rax\n" "str %ax\n" "pushq %rax\n"    // tr
    "xorq %rax, %rax\n" "sldt %ax\n" "pushq %rax\n"   // ldtr
    "pushq 40(%rbp)\n"                  // rflags
    "movq %cr8, %rax\n" "pushq %rax\n"
    "movq %cr4, %rax\n" "orq $0x208, %rax\n" "movq %rax, %cr4\n" "pushq %rax\n"  // DE, OSFXSR
    "movq %cr3, %rax\n" "pushq %rax\n"
    "movq %cr2, %rax\n" "pushq %rax\n"
    "xorq %rax, %rax\n" "pushq %rax\n"  // cr1
    "movq %cr0, %rax\n" "pushq %rax\n"
    "movq %dr7, %rax\n" "pushq %rax\n"
    "movq %dr6, %rax\n" "pushq %rax\n"
    "movq %dr3, %rax\n" "pushq %rax\n"
    "movq %dr2, %rax\n" "pushq %rax\n"
    "movq %dr1, %rax\n" "pushq %rax\n"
    "movq %dr0, %rax\n" "pushq %rax\n"
    "subq $512, %rsp\n" "fxsave (%rsp)\n"
    "pushq 16(%rbp)\n"                  // the error code
    "cld\n"
    "movq 8(%rbp), %rcx\n"              // vector
    "movq %rsp, %rdx\n"                 // context
    "subq $40, %rsp\n"                  // home area, 16-byte aligned call
    "callq CommonExceptionHandler\n"
    "addq $40, %rsp\n"
    // Chaining: the vector slot (with an error code) or the error slot
    // (without) takes the previous handler; the vector slot tells the exit
    // which: 0 none, 1 through the error slot, else the handler itself.
    "movq 856+8(%rsp), %rcx\n"          // OldIdtHandler
    "movq $0, 8(%rbp)\n"
    "testq %rcx, %rcx\n"
    "jz 3f\n"
    "cmpq $0, 856(%rsp)\n"              // ExceptionDataFlag
    "je 4f\n"
    "movq %rcx, 8(%rbp)\n"
    "jmp 3f\n"
    "4:\n"
    "movq $1, 8(%rbp)\n"
    "movq %rcx, 16(%rbp)\n"
    "3:\n"
    // The context back, from its first field up.
    "addq $8, %rsp\n"                   // error code
    "fxrstor (%rsp)\n" "addq $512, %rsp\n"
    "popq %rax\n" "movq %rax, %dr0\n"
    "popq %rax\n" "movq %rax, %dr1\n"
    "popq %rax\n" "movq %rax, %dr2\n"
    "popq %rax\n" "movq %rax, %dr3\n"
    "addq $8, %rsp\n"                   // dr6 is left as it is
    "popq %rax\n" "movq %rax, %dr7\n"
    "popq %rax\n" "movq %rax, %cr0\n"
    "addq $8, %rsp\n"                   // cr1
    "popq %rax\n" "movq %rax, %cr2\n"
    "popq %rax\n" "movq %rax, %cr3\n"
    "popq %rax\n" "movq %rax, %cr4\n"
    "popq %rax\n" "movq %rax, %cr8\n"
    "popq 40(%rbp)\n"                   // rflags
    "addq $48, %rsp\n"                  // ldtr, tr, gdtr, idtr
    "popq 24(%rbp)\n"                   // rip
    "addq $16, %rsp\n"                  // gs, fs
    "popq %rax\n" "movq %rax, %es\n"
    "popq %rax\n" "movq %rax, %ds\n"
    "popq 32(%rbp)\n"                   // cs
    "popq 56(%rbp)\n"                   // ss
    "popq %rdi\n" "popq %rsi\n"
    "popq (%rbp)\n"                     // rbp
    "popq 48(%rbp)\n"                   // rsp
    "popq %rbx\n" "popq %rdx\n" "popq %rcx\n" "popq %rax\n"
    "popq %r8\n" "popq %r9\n" "popq %r10\n" "popq %r11\n"
    "popq %r12\n" "popq %r13\n" "popq %r14\n" "popq %r15\n"
    "movq %rbp, %rsp\n"
    "popq %rbp\n"                       // vector slot, error slot, frame
    "cmpq $1, (%rsp)\n"
    "je 5f\n"
    "ja 6f\n"
    "addq $16, %rsp\n"
    "iretq\n"
    "5:\n"                              // chain without an error code
    "addq $8, %rsp\n"
    "retq\n"
    "6:\n"                              // chain with the error code in place
    "retq\n"

    // Entered from a hook-after stub copy at the interrupted stack: a frame's
    // room is made below, which the handler fills from the saved frame.
    ".globl HookAfterEntry\n" HIDDEN("HookAfterEntry")
    "HookAfterEntry:\n"
    "pushq %rcx\n"                      // rcx, rax, vector
    "movq %rsp, %rcx\n"
    "subq $48, %rsp\n"                  // error, rip, cs, rflags, rsp, ss
    "pushq 16(%rcx)\n"
    "pushq 8(%rcx)\n"
    "pushq (%rcx)\n"
    "jmp 2b\n");

extern "C" UINT8 ExceptionStubs[];
extern "C" UINT8 HookAfterStubHeader[];

EXCEPTION_HANDLER_TEMPLATE_MAP ExceptionTemplateMap() {
  EXCEPTION_HANDLER_TEMPLATE_MAP Map;
  Map.ExceptionStart = (UINTN)ExceptionStubs;
  Map.ExceptionStubHeaderSize = kExceptionStubSize;
  Map.HookAfterStubHeaderStart = (UINTN)HookAfterStubHeader;
  return Map;
}
