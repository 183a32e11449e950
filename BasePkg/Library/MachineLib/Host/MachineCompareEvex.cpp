// The host flavour's block compare for processors with the 512-bit vector
// extensions' byte forms (and BMI2): each block is one compare into a mask
// register, and a range of up to 32 bytes is read under a mask, so that no
// load passes either range's end and no length needs a loop below 257
// bytes. Written in assembly so that it keeps to ymm16-ymm31 and
// zmm16-zmm31, which plain SSE code never touches: then it needs no
// vzeroupper on the way out, which the compiler would put on every path.
//
// MachineCompareEvex(Destination = rdi, Source = rsi, Length = rdx) returns
// in rax the first differing pair as unsigned bytes, Destination's minus
// Source's, or 0. Over 32 bytes the first 64 are tested as two 32-byte
// blocks one by one, as far as the length goes (blocks that differ mostly
// differ early, and a 32-byte block of an aligned range lies in one cache
// line), then 64-byte blocks: the one at 64; beyond 256 bytes 128 bytes a
// turn, two blocks with one test, from where Destination is 64-byte
// aligned; and last the 64 from there where more than 64 are left and the
// 64 that end at the end. Where blocks overlap, the shared bytes were found
// equal before, so the first difference in a block is the first in the
// range. A pair of blocks that differs keeps each block's mask in its own
// register, so that the first is found without a second compare.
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

# Compares the block at Offset(Base) in Vector (ymm16 for 32 bytes, zmm16
# for 64) and goes to Found with the mask of its differing bytes in rax when
# they differ.
.macro  EVEX_COMPARE_BLOCK Vector, Offset, Found, Base
    .ifb    \Base
    vmovdqu64 \Offset(%rsi), \Vector
    vpcmpb  $4, \Offset(%rdi), \Vector, %k1
    .else
    vmovdqu64 \Offset(%rsi,\Base), \Vector
    vpcmpb  $4, \Offset(%rdi,\Base), \Vector, %k1
    .endif
    kmovq   %k1, %rax
    testq   %rax, %rax
    jnz     \Found
.endm

# Compares the two 64-byte blocks at Offset(Base) with one test and goes to
# Found when they differ, with the masks of their differing bytes in k1 and
# k2.
.macro  EVEX_COMPARE_PAIR Offset, Found, Base
    vmovdqu64 \Offset(%rsi,\Base), %zmm16
    vmovdqu64 \Offset+64(%rsi,\Base), %zmm17
    vpcmpb  $4, \Offset(%rdi,\Base), %zmm16, %k1
    vpcmpb  $4, \Offset+64(%rdi,\Base), %zmm17, %k2
    kortestq %k1, %k2
    jnz     \Found
.endm

# The host flavour's MachineCompare8, which callers call directly: it goes
# on into the compare below when that was chosen, and otherwise to the entry
# of the 32-byte one in assembly (MachineCompareAvx2.cpp), which goes on into
# that one or through the pointer to the one chosen (on the first call, to
# the choosing).
    .globl  MachineCompare8
    .hidden MachineCompare8
    .type   MachineCompare8, @function
    .globl  MachineCompareEvex
    .hidden MachineCompareEvex
    .type   MachineCompareEvex, @function
    .p2align 6
MachineCompare8:
    cmpb    $2, mMachineBlocksChoice(%rip)
    jne     MachineCompareAvx2Entry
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

    .p2align 4
.LEvexAtStart:
    EVEX_DIFFERENCE_AT 0

.LEvexOver32:
    # Over 32 bytes the first 64 as two 32-byte blocks, which no line
    # boundary splits for aligned ranges (blocks that differ mostly differ
    # early).
    EVEX_COMPARE_BLOCK %ymm16, 0, .LEvexAtStart
    cmpq    $64, %rdx
    ja      .LEvexOver64
    EVEX_COMPARE_BLOCK %ymm16, -32, .LEvexAtLast32, %rdx
    ret

.LEvexAtLast32:
    EVEX_DIFFERENCE_AT -32, %rdx

.LEvexOver64:
    EVEX_COMPARE_BLOCK %ymm16, 32, .LEvexAt32
    cmpq    $128, %rdx
    ja      .LEvexOver128
.LEvexLast64:
    EVEX_COMPARE_BLOCK %zmm16, -64, .LEvexAtLast64, %rdx
    ret

.LEvexAt32:
    EVEX_DIFFERENCE_AT 32

.LEvexAtLast64:
    EVEX_DIFFERENCE_AT -64, %rdx

.LEvexOver128:
    EVEX_COMPARE_BLOCK %zmm16, 64, .LEvexAt64
    movl    $128, %ecx
    cmpq    $256, %rdx
    jbe     .LEvexTail
    # Beyond 256 bytes, 128 a turn from the first offset past 64 where
    # Destination is 64-byte aligned, while they end before the last 128
    # (from r8).
    leaq    -128(%rdx), %r8
    movl    %edi, %ecx
    andl    $63, %ecx
    negq    %rcx
    subq    $-128, %rcx
.LEvexLoop:
    EVEX_COMPARE_PAIR 0, .LEvexInPair, %rcx
    subq    $-128, %rcx
    cmpq    %r8, %rcx
    jb      .LEvexLoop
.LEvexTail:
    # The 1 to 128 bytes from rcx to the end: the 64 from rcx where more
    # than 64 are left, and the last 64.
    leaq    64(%rcx), %r9
    cmpq    %rdx, %r9
    jae     .LEvexLast64
    EVEX_COMPARE_BLOCK %zmm16, 0, .LEvexAtBlock, %rcx
    EVEX_COMPARE_BLOCK %zmm16, -64, .LEvexAtLast64, %rdx
    ret

.LEvexAt64:
    EVEX_DIFFERENCE_AT 64

.LEvexAtBlock:
    EVEX_DIFFERENCE_AT 0, %rcx

.LEvexInPair:
    # The first of the two blocks from rcx that differs.
    kmovq   %k1, %rax
    testq   %rax, %rax
    jz      .LEvexInSecond
    EVEX_DIFFERENCE_AT 0, %rcx
.LEvexInSecond:
    kmovq   %k2, %rax
    EVEX_DIFFERENCE_AT 64, %rcx

    .size   MachineCompareEvex, .-MachineCompareEvex
    .size   MachineCompare8, .-MachineCompare8
    .text
)");
