// The host flavour's block compare for processors with the 512-bit vector
// extensions' byte and 256-bit forms (and BMI2): each 32-byte block is one
// compare into a mask register, and a block shorter than 32 bytes is read
// under a mask, so that no load passes either range's end and no length
// needs a loop below 256 bytes. Written in assembly so that it keeps to
// ymm16-ymm31, which plain SSE code never touches: then it needs no
// vzeroupper on the way out, which the compiler would put on every path.
//
// MachineCompareEvex(Destination = rdi, Source = rsi, Length = rdx) returns
// in rax the first differing pair as unsigned bytes, Destination's minus
// Source's, or 0. Beyond 32 bytes the blocks at 0, 32, 64 and 96 are tested
// one by one, as far as the length goes (blocks that differ mostly differ
// early); beyond 256 bytes then 128 at a time from where Destination is
// 32-byte aligned; and last the 32, 64 or 128 bytes that end at the end and
// cover what is left (64 of them one block at a time, as the first blocks
// are: a difference there is found without a second look). Where blocks
// overlap, the shared bytes were found equal before, so the first
// difference in a block is the first in the range. A group of four blocks
// that differs keeps each block's differences in its own register, so that
// the first is found without a second compare.
__asm__(R"(
    .section .text.MachineCompareEvex,"ax",@progbits

# Returns the difference of the bytes at Disp (+ Base) + the lowest set bit
# of rax, the mask of the differing bytes of a block or two from there.
.macro  EVEX_DIFFERENCE_AT Disp, Base
    tzcntq  %rax, %rax
    .ifnb   \Base
    addq    \Base, %rax
    .endif
    movzbl  \Disp(%rsi,%rax), %ecx
    movzbl  \Disp(%rdi,%rax), %eax
    subq    %rcx, %rax
    ret
.endm

# Compares the 32-byte block at Offset(Base) and goes to Found with the
# mask of its differing bytes in eax when they differ.
.macro  EVEX_COMPARE_BLOCK Offset, Found, Base
    .ifb    \Base
    vmovdqu64 \Offset(%rsi), %ymm16
    vpcmpb  $4, \Offset(%rdi), %ymm16, %k1
    .else
    vmovdqu64 \Offset(%rsi,\Base), %ymm16
    vpcmpb  $4, \Offset(%rdi,\Base), %ymm16, %k1
    .endif
    kmovd   %k1, %eax
    testl   %eax, %eax
    jnz     \Found
.endm

# Goes to Found with the mask of a block's differing bytes (in Differences)
# in eax when it has any.
.macro  EVEX_IF_DIFFERING Differences, Found
    vptestmb \Differences, \Differences, %k2
    kmovd   %k2, %eax
    testl   %eax, %eax
    jnz     \Found
.endm

# Compares the 128 bytes from rcx in four blocks and goes to
# .LEvexFoundGroup if they differ: the blocks' differing bytes in ymm16 to
# ymm18, and those of the fourth and of the first three in ymm19.
.macro  EVEX_COMPARE_GROUP
    vmovdqu64 (%rsi,%rcx), %ymm16
    vpxorq  (%rdi,%rcx), %ymm16, %ymm16
    vmovdqu64 32(%rsi,%rcx), %ymm17
    vpxorq  32(%rdi,%rcx), %ymm17, %ymm17
    vmovdqu64 64(%rsi,%rcx), %ymm18
    vpxorq  64(%rdi,%rcx), %ymm18, %ymm18
    vmovdqu64 96(%rsi,%rcx), %ymm19
    vpternlogd $0xde, 96(%rdi,%rcx), %ymm16, %ymm19
    vpternlogd $0xfe, %ymm17, %ymm18, %ymm19
    vptestmb %ymm19, %ymm19, %k1
    kmovd   %k1, %eax
    testl   %eax, %eax
    jnz     .LEvexFoundGroup
.endm

# The host flavour's MachineCompare8, which callers call directly: it goes
# on into the compare below when that was chosen, and otherwise through the
# pointer to the one chosen (on the first call, to the choosing).
    .globl  MachineCompare8
    .hidden MachineCompare8
    .type   MachineCompare8, @function
    .globl  MachineCompareEvex
    .hidden MachineCompareEvex
    .type   MachineCompareEvex, @function
    .p2align 6
MachineCompare8:
    cmpb    $2, mMachineBlocksChoice(%rip)
    jne     .LEvexNotChosen
MachineCompareEvex:
    cmpq    $32, %rdx
    ja      .LEvexOver32
    # Up to 32 bytes: one compare of the bytes below Length.
    movl    $-1, %eax
    bzhil   %edx, %eax, %eax
    kmovd   %eax, %k1
    vmovdqu8 (%rsi), %ymm16{%k1}{z}
    vpcmpb  $4, (%rdi), %ymm16, %k2{%k1}
    kmovd   %k2, %eax
    testl   %eax, %eax
    jnz     .LEvexAtStart
    ret

.LEvexAtStart:
    EVEX_DIFFERENCE_AT 0

.LEvexOver32:
    EVEX_COMPARE_BLOCK 0, .LEvexAtStart
    cmpq    $64, %rdx
    ja      .LEvexOver64
.LEvexLast32:
    EVEX_COMPARE_BLOCK -32, .LEvexAtLast32, %rdx
    ret

.LEvexAtLast32:
    EVEX_DIFFERENCE_AT -32, %rdx

.LEvexOver64:
    EVEX_COMPARE_BLOCK 32, .LEvexAt32
    cmpq    $128, %rdx
    ja      .LEvexOver128
.LEvexLast64:
    EVEX_COMPARE_BLOCK -64, .LEvexAtLast64, %rdx
    jmp     .LEvexLast32

.LEvexAtLast64:
    EVEX_DIFFERENCE_AT -64, %rdx

.LEvexAt32:
    EVEX_DIFFERENCE_AT 32

.LEvexOver128:
    EVEX_COMPARE_BLOCK 64, .LEvexAt64
    EVEX_COMPARE_BLOCK 96, .LEvexAt96
    movl    $128, %ecx
    cmpq    $256, %rdx
    jbe     .LEvexTail
    # 128 bytes a turn from the first offset past 96 where Destination is
    # 32-byte aligned, while they end before the last 128 (from r8).
    leaq    -128(%rdx), %r8
    movl    %edi, %ecx
    andl    $31, %ecx
    negq    %rcx
    subq    $-128, %rcx
.LEvexLoop:
    EVEX_COMPARE_GROUP
    subq    $-128, %rcx
    cmpq    %r8, %rcx
    jb      .LEvexLoop
.LEvexTail:
    # The 1 to 128 bytes from rcx to the end: the last 32, 64 or 128.
    movq    %rdx, %rax
    subq    %rcx, %rax
    cmpq    $32, %rax
    jbe     .LEvexLast32
    cmpq    $64, %rax
    jbe     .LEvexLast64
    leaq    -128(%rdx), %rcx
    EVEX_COMPARE_GROUP
    xorl    %eax, %eax
    ret

.LEvexAt64:
    EVEX_DIFFERENCE_AT 64

.LEvexAt96:
    EVEX_DIFFERENCE_AT 96

.LEvexFoundGroup:
    # The first of the blocks from rcx that differs; the last one when those
    # before it are equal, as its register then holds its bytes alone.
    EVEX_IF_DIFFERING %ymm16, .LEvexAtGroup0
    EVEX_IF_DIFFERING %ymm17, .LEvexAtGroup32
    EVEX_IF_DIFFERING %ymm18, .LEvexAtGroup64
    kmovd   %k1, %eax
    EVEX_DIFFERENCE_AT 96, %rcx
.LEvexAtGroup0:
    EVEX_DIFFERENCE_AT 0, %rcx
.LEvexAtGroup32:
    EVEX_DIFFERENCE_AT 32, %rcx
.LEvexAtGroup64:
    EVEX_DIFFERENCE_AT 64, %rcx

.LEvexNotChosen:
    jmp     *mMachineCompare8(%rip)
    .size   MachineCompareEvex, .-MachineCompareEvex
    .size   MachineCompare8, .-MachineCompare8
    .text
)");
