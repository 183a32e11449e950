// The host flavour's block compare for processors with the 32-byte vector
// compares (and BMI2) but not the 512-bit extensions' byte forms: the
// optimised builds' choice there. Written in assembly so that where its
// blocks and branches lie is its own, and its short lengths touch no 32-byte
// register, so that they leave without vzeroupper.
//
// MachineCompareAvx2(Destination = rdi, Source = rsi, Length = rdx) returns
// in rax the first differing pair as unsigned bytes, Destination's minus
// Source's, or 0. Below 32 bytes: the first and the last 16 (16 to 31
// bytes), 8 or 4 (8 to 15, 4 to 7), each first word tested alone, or byte
// by byte. From 32 bytes 32-byte blocks: the first four one by one as far
// as the length goes (blocks that differ mostly differ early), the rest up
// to 128 bytes as the last 64 with one test; beyond 256 bytes four blocks a
// turn with one test from where Destination is 64-byte aligned; and what is
// left past the blocks compared (1 to 128 bytes) as the last 32, 64 or 128,
// with one test. Where blocks overlap, the shared bytes were found equal
// before, so the first difference in a block is the first in the range. A
// group that differs keeps each block's equality in its own register, so
// that the first is found without a second compare. No load passes either
// range's end.
__asm__(R"(
    .section .text.MachineCompareAvx2,"ax",@progbits

# Returns the difference of the bytes at Disp (+ Base) + the lowest set bit
# of eax: a block's mask of its equal bytes plus one, whose lowest set bit is
# its first differing byte.
.macro  AVX2_DIFFERENCE_AT Disp, Base
    tzcntl  %eax, %eax
    .ifnb   \Base
    addq    \Base, %rax
    .endif
    movzbl  \Disp(%rsi,%rax), %ecx
    movzbl  \Disp(%rdi,%rax), %eax
    subq    %rcx, %rax
    vzeroupper
    ret
.endm

# Compares the 32-byte block at Offset(Base) into ymm1 (all ones for equal
# bytes) and goes to Found with the mask of its equal bytes plus one in eax
# (0 when all are equal) when they differ.
.macro  AVX2_COMPARE_BLOCK Offset, Found, Base
    .ifb    \Base
    vmovdqu \Offset(%rsi), %ymm1
    vpcmpeqb \Offset(%rdi), %ymm1, %ymm1
    .else
    vmovdqu \Offset(%rsi,\Base), %ymm1
    vpcmpeqb \Offset(%rdi,\Base), %ymm1, %ymm1
    .endif
    vpmovmskb %ymm1, %eax
    incl    %eax
    jnz     \Found
.endm

# Compares the four 32-byte blocks from Offset(Base) into ymm1 to ymm4 and
# goes to Found when any differs.
.macro  AVX2_COMPARE_GROUP Offset, Found, Base
    vmovdqu \Offset(%rsi,\Base), %ymm1
    vmovdqu \Offset+32(%rsi,\Base), %ymm2
    vmovdqu \Offset+64(%rsi,\Base), %ymm3
    vmovdqu \Offset+96(%rsi,\Base), %ymm4
    vpcmpeqb \Offset(%rdi,\Base), %ymm1, %ymm1
    vpcmpeqb \Offset+32(%rdi,\Base), %ymm2, %ymm2
    vpcmpeqb \Offset+64(%rdi,\Base), %ymm3, %ymm3
    vpcmpeqb \Offset+96(%rdi,\Base), %ymm4, %ymm4
    vpand   %ymm1, %ymm2, %ymm5
    vpand   %ymm3, %ymm4, %ymm6
    vpand   %ymm5, %ymm6, %ymm6
    vpmovmskb %ymm6, %eax
    incl    %eax
    jnz     \Found
.endm

# Where MachineCompare8 (MachineCompareEvex.cpp) goes when the choice is not
# the 512-bit compare, with the flags of its test of the choice against 2:
# below is the pointer's compare, above goes on into this one, so that a
# call of it takes one jump on the way in.
    .globl  MachineCompareAvx2Entry
    .hidden MachineCompareAvx2Entry
    .type   MachineCompareAvx2Entry, @function
    .globl  MachineCompareAvx2
    .hidden MachineCompareAvx2
    .type   MachineCompareAvx2, @function
    .p2align 6
MachineCompareAvx2Entry:
    jb      .LAvx2NotChosen
MachineCompareAvx2:
    cmpq    $32, %rdx
    jb      .LAvx2Under32
    AVX2_COMPARE_BLOCK 0, .LAvx2AtStart
    cmpq    $64, %rdx
    ja      .LAvx2Over64
    AVX2_COMPARE_BLOCK -32, .LAvx2AtLast32, %rdx
    vzeroupper
    ret

.LAvx2Over64:
    AVX2_COMPARE_BLOCK 32, .LAvx2At32
    cmpq    $128, %rdx
    ja      .LAvx2Over128
    # 65 to 128 bytes: the last 64 with one test.
.LAvx2Last64:
    vmovdqu -64(%rsi,%rdx), %ymm3
    vmovdqu -32(%rsi,%rdx), %ymm4
    vpcmpeqb -64(%rdi,%rdx), %ymm3, %ymm3
    vpcmpeqb -32(%rdi,%rdx), %ymm4, %ymm4
    vpand   %ymm3, %ymm4, %ymm6
    vpmovmskb %ymm6, %eax
    incl    %eax
    jnz     .LAvx2InLast64
    vzeroupper
    ret

    .p2align 4
.LAvx2AtStart:
    AVX2_DIFFERENCE_AT 0

.LAvx2AtLast32:
    AVX2_DIFFERENCE_AT -32, %rdx

.LAvx2At32:
    AVX2_DIFFERENCE_AT 32

.LAvx2InLast64:
    vpmovmskb %ymm3, %eax
    incl    %eax
    jnz     .LAvx2AtLast64
    vpmovmskb %ymm4, %eax
    incl    %eax
    AVX2_DIFFERENCE_AT -32, %rdx
.LAvx2AtLast64:
    AVX2_DIFFERENCE_AT -64, %rdx

.LAvx2Over128:
    AVX2_COMPARE_BLOCK 64, .LAvx2At64
    AVX2_COMPARE_BLOCK 96, .LAvx2At96
    movl    $128, %ecx
    cmpq    $256, %rdx
    jbe     .LAvx2Tail
    # Beyond 256 bytes, 128 a turn from the first offset past 64 where
    # Destination is 64-byte aligned, while they end before the last 128
    # (from r8).
    leaq    -128(%rdx), %r8
    movl    %edi, %ecx
    andl    $63, %ecx
    negq    %rcx
    subq    $-128, %rcx
    .p2align 5
.LAvx2Loop:
    AVX2_COMPARE_GROUP 0, .LAvx2InGroup, %rcx
    subq    $-128, %rcx
    cmpq    %r8, %rcx
    jb      .LAvx2Loop
.LAvx2Tail:
    # The 1 to 128 bytes from rcx to the end: as the last 32, 64 or 128.
    movq    %rdx, %r8
    subq    %rcx, %r8
    cmpq    $64, %r8
    ja      .LAvx2Last128
    cmpq    $32, %r8
    ja      .LAvx2Last64
    AVX2_COMPARE_BLOCK -32, .LAvx2AtLast32, %rdx
    vzeroupper
    ret
.LAvx2Last128:
    leaq    -128(%rdx), %rcx
    AVX2_COMPARE_GROUP 0, .LAvx2InGroup, %rcx
    vzeroupper
    ret

.LAvx2At64:
    AVX2_DIFFERENCE_AT 64

.LAvx2At96:
    AVX2_DIFFERENCE_AT 96

.LAvx2InGroup:
    # The first of the four blocks from rcx that differs.
    vpmovmskb %ymm1, %eax
    incl    %eax
    jnz     .LAvx2InGroup0
    vpmovmskb %ymm2, %eax
    incl    %eax
    jnz     .LAvx2InGroup32
    vpmovmskb %ymm3, %eax
    incl    %eax
    jnz     .LAvx2InGroup64
    vpmovmskb %ymm4, %eax
    incl    %eax
    AVX2_DIFFERENCE_AT 96, %rcx
.LAvx2InGroup0:
    AVX2_DIFFERENCE_AT 0, %rcx
.LAvx2InGroup32:
    AVX2_DIFFERENCE_AT 32, %rcx
.LAvx2InGroup64:
    AVX2_DIFFERENCE_AT 64, %rcx

.LAvx2Under32:
    # 16 to 31 bytes: the first 16, then the last 16.
    cmpl    $16, %edx
    jb      .LAvx2Under16
    vmovdqu (%rsi), %xmm1
    vpcmpeqb (%rdi), %xmm1, %xmm1
    vpmovmskb %xmm1, %eax
    subl    $0xFFFF, %eax
    jnz     .LAvx2ShortAt
    vmovdqu -16(%rsi,%rdx), %xmm1
    vpcmpeqb -16(%rdi,%rdx), %xmm1, %xmm1
    vpmovmskb %xmm1, %eax
    subl    $0xFFFF, %eax
    jnz     .LAvx2ShortAtLast16
    ret

.LAvx2ShortAt:
    tzcntl  %eax, %eax
    movzbl  (%rsi,%rax), %ecx
    movzbl  (%rdi,%rax), %eax
    subq    %rcx, %rax
    ret

.LAvx2ShortAtLast16:
    tzcntl  %eax, %eax
    addq    %rdx, %rax
    movzbl  -16(%rsi,%rax), %ecx
    movzbl  -16(%rdi,%rax), %eax
    subq    %rcx, %rax
    ret

.LAvx2Under16:
    # 4 to 15 bytes: the first and the last word of 8 or 4 bytes.
    cmpl    $8, %edx
    jb      .LAvx2Under8
    movq    (%rdi), %rax
    movq    (%rsi), %rcx
    cmpq    %rcx, %rax
    jne     .LAvx2Words
    movq    -8(%rdi,%rdx), %rax
    movq    -8(%rsi,%rdx), %rcx
    cmpq    %rcx, %rax
    jne     .LAvx2Words
    xorl    %eax, %eax
    ret

.LAvx2Under8:
    cmpl    $4, %edx
    jb      .LAvx2Under4
    movl    (%rdi), %eax
    movl    (%rsi), %ecx
    cmpl    %ecx, %eax
    jne     .LAvx2Words
    movl    -4(%rdi,%rdx), %eax
    movl    -4(%rsi,%rdx), %ecx
    cmpl    %ecx, %eax
    jne     .LAvx2Words
    xorl    %eax, %eax
    ret

.LAvx2Words:
    # The first differing bytes of the little-endian words in rax and rcx.
    movq    %rax, %r8
    xorq    %rcx, %r8
    tzcntq  %r8, %r8
    andl    $56, %r8d
    shrxq   %r8, %rax, %rax
    shrxq   %r8, %rcx, %rcx
    movzbl  %al, %eax
    movzbl  %cl, %ecx
    subq    %rcx, %rax
    ret

.LAvx2Under4:
    # 0 to 3 bytes, one by one.
    xorl    %eax, %eax
    xorl    %r8d, %r8d
.LAvx2Bytes:
    cmpq    %rdx, %r8
    jae     .LAvx2BytesDone
    movzbl  (%rdi,%r8), %eax
    movzbl  (%rsi,%r8), %ecx
    incq    %r8
    subq    %rcx, %rax
    jz      .LAvx2Bytes
.LAvx2BytesDone:
    ret

.LAvx2NotChosen:
    jmp     *mMachineCompare8(%rip)
    .size   MachineCompareAvx2, .-MachineCompareAvx2
    .size   MachineCompareAvx2Entry, .-MachineCompareAvx2Entry
    .text
)");
