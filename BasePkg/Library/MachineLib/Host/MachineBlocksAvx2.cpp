// The host flavour's copy of 32 to 512 bytes and fill of 65 to 512 for
// processors with the 32-byte vector moves but not the 512-bit extensions:
// two, four or eight 32-byte stores, half from the start and half ending at
// the end (they overlap where the length is not a power of two); over 256
// bytes eight from the start and four (up to 384 bytes) or eight ending at
// the end, but a fill of up to 384 bytes the first, aligned ones and the
// last four. The stores go in the order of their addresses: unaligned
// ones that straddle lines cost less so. A copy loads every block before
// its first store (sixteen blocks fill the sixteen registers), so its
// ranges may overlap either way. Quicker than the call into the C library, whose own choice of
// path comes first.
//
// MachineCopyMediumAvx2(Destination = rdi, Source = rsi, Length = rdx) and
// MachineFillMediumAvx2(Buffer = rdi, Length = rsi, Value = dl) return their
// first argument in rax. MachineCopyMedium and MachineFillMedium
// (MachineBlocksEvex.cpp) go on into them through the entries below where
// the choice in MachineCompareHost.cpp has found these vectors and not the
// wider ones, in the optimised builds.
__asm__(R"(
    .section .text.MachineBlocksAvx2,"ax",@progbits

# Where MachineCopyMedium and MachineFillMedium go when the choice is not
# their 512-bit versions, with the flags of their test of the choice against
# 2: below goes to the versions in C++, above on into these, so that a call
# of these takes one jump on the way in.
    .globl  MachineCopyMediumAvx2Entry
    .hidden MachineCopyMediumAvx2Entry
    .type   MachineCopyMediumAvx2Entry, @function
    .globl  MachineCopyMediumAvx2
    .hidden MachineCopyMediumAvx2
    .type   MachineCopyMediumAvx2, @function
    .p2align 5
MachineCopyMediumAvx2Entry:
    jb      MachineCopyMediumOther
MachineCopyMediumAvx2:
    movq    %rdi, %rax
    vmovdqu (%rsi), %ymm0
    vmovdqu -32(%rsi,%rdx), %ymm1
    cmpq    $64, %rdx
    ja      .LCopyAvx2Over64
    vmovdqu %ymm0, (%rdi)
    vmovdqu %ymm1, -32(%rdi,%rdx)
    vzeroupper
    ret
.LCopyAvx2Over64:
    vmovdqu 32(%rsi), %ymm2
    vmovdqu -64(%rsi,%rdx), %ymm3
    cmpq    $128, %rdx
    ja      .LCopyAvx2Over128
    vmovdqu %ymm0, (%rdi)
    vmovdqu %ymm2, 32(%rdi)
    vmovdqu %ymm3, -64(%rdi,%rdx)
    vmovdqu %ymm1, -32(%rdi,%rdx)
    vzeroupper
    ret
.LCopyAvx2Over128:
    vmovdqu 64(%rsi), %ymm4
    vmovdqu 96(%rsi), %ymm5
    vmovdqu -128(%rsi,%rdx), %ymm6
    vmovdqu -96(%rsi,%rdx), %ymm7
    cmpq    $256, %rdx
    ja      .LCopyAvx2Over256
    vmovdqu %ymm0, (%rdi)
    vmovdqu %ymm2, 32(%rdi)
    vmovdqu %ymm4, 64(%rdi)
    vmovdqu %ymm5, 96(%rdi)
    vmovdqu %ymm6, -128(%rdi,%rdx)
    vmovdqu %ymm7, -96(%rdi,%rdx)
    vmovdqu %ymm3, -64(%rdi,%rdx)
    vmovdqu %ymm1, -32(%rdi,%rdx)
    vzeroupper
    ret
.LCopyAvx2Over256:
    vmovdqu 128(%rsi), %ymm8
    vmovdqu 160(%rsi), %ymm9
    vmovdqu 192(%rsi), %ymm10
    vmovdqu 224(%rsi), %ymm11
    cmpq    $384, %rdx
    ja      .LCopyAvx2Over384
    vmovdqu %ymm0, (%rdi)
    vmovdqu %ymm2, 32(%rdi)
    vmovdqu %ymm4, 64(%rdi)
    vmovdqu %ymm5, 96(%rdi)
    vmovdqu %ymm8, 128(%rdi)
    vmovdqu %ymm9, 160(%rdi)
    vmovdqu %ymm10, 192(%rdi)
    vmovdqu %ymm11, 224(%rdi)
    vmovdqu %ymm6, -128(%rdi,%rdx)
    vmovdqu %ymm7, -96(%rdi,%rdx)
    vmovdqu %ymm3, -64(%rdi,%rdx)
    vmovdqu %ymm1, -32(%rdi,%rdx)
    vzeroupper
    ret
.LCopyAvx2Over384:
    vmovdqu -256(%rsi,%rdx), %ymm12
    vmovdqu -224(%rsi,%rdx), %ymm13
    vmovdqu -192(%rsi,%rdx), %ymm14
    vmovdqu -160(%rsi,%rdx), %ymm15
    vmovdqu %ymm0, (%rdi)
    vmovdqu %ymm2, 32(%rdi)
    vmovdqu %ymm4, 64(%rdi)
    vmovdqu %ymm5, 96(%rdi)
    vmovdqu %ymm8, 128(%rdi)
    vmovdqu %ymm9, 160(%rdi)
    vmovdqu %ymm10, 192(%rdi)
    vmovdqu %ymm11, 224(%rdi)
    vmovdqu %ymm12, -256(%rdi,%rdx)
    vmovdqu %ymm13, -224(%rdi,%rdx)
    vmovdqu %ymm14, -192(%rdi,%rdx)
    vmovdqu %ymm15, -160(%rdi,%rdx)
    vmovdqu %ymm6, -128(%rdi,%rdx)
    vmovdqu %ymm7, -96(%rdi,%rdx)
    vmovdqu %ymm3, -64(%rdi,%rdx)
    vmovdqu %ymm1, -32(%rdi,%rdx)
    vzeroupper
    ret
    .size   MachineCopyMediumAvx2, .-MachineCopyMediumAvx2
    .size   MachineCopyMediumAvx2Entry, .-MachineCopyMediumAvx2Entry

    .globl  MachineFillMediumAvx2Entry
    .hidden MachineFillMediumAvx2Entry
    .type   MachineFillMediumAvx2Entry, @function
    .globl  MachineFillMediumAvx2
    .hidden MachineFillMediumAvx2
    .type   MachineFillMediumAvx2, @function
    .p2align 5
MachineFillMediumAvx2Entry:
    jb      MachineFillMediumOther
MachineFillMediumAvx2:
    movq    %rdi, %rax
    vmovd   %edx, %xmm0
    vpbroadcastb %xmm0, %ymm0
    vmovdqu %ymm0, (%rdi)
    cmpq    $128, %rsi
    ja      .LFillAvx2Over128
    vmovdqu %ymm0, 32(%rdi)
    vmovdqu %ymm0, -64(%rdi,%rsi)
    vmovdqu %ymm0, -32(%rdi,%rsi)
    vzeroupper
    ret
.LFillAvx2Over128:
    cmpq    $256, %rsi
    ja      .LFillAvx2Over256
    vmovdqu %ymm0, 32(%rdi)
    vmovdqu %ymm0, 64(%rdi)
    vmovdqu %ymm0, 96(%rdi)
    vmovdqu %ymm0, -128(%rdi,%rsi)
    vmovdqu %ymm0, -96(%rdi,%rsi)
    vmovdqu %ymm0, -64(%rdi,%rsi)
    vmovdqu %ymm0, -32(%rdi,%rsi)
    vzeroupper
    ret
.LFillAvx2Over256:
    cmpq    $384, %rsi
    ja      .LFillAvx2Over384
    # The 32-byte aligned blocks from the first past the start, four a turn
    # while they start before the last 128, then the last 128.
    leaq    32(%rdi), %rcx
    andq    $-32, %rcx
    leaq    -128(%rdi,%rsi), %rdx
.LFillAvx2Loop:
    vmovdqa %ymm0, (%rcx)
    vmovdqa %ymm0, 32(%rcx)
    vmovdqa %ymm0, 64(%rcx)
    vmovdqa %ymm0, 96(%rcx)
    subq    $-128, %rcx
    cmpq    %rdx, %rcx
    jb      .LFillAvx2Loop
    vmovdqu %ymm0, (%rdx)
    vmovdqu %ymm0, 32(%rdx)
    vmovdqu %ymm0, 64(%rdx)
    vmovdqu %ymm0, 96(%rdx)
    vzeroupper
    ret
.LFillAvx2Over384:
    # Over 384 bytes: the first and the last 256.
    vmovdqu %ymm0, 32(%rdi)
    vmovdqu %ymm0, 64(%rdi)
    vmovdqu %ymm0, 96(%rdi)
    vmovdqu %ymm0, 128(%rdi)
    vmovdqu %ymm0, 160(%rdi)
    vmovdqu %ymm0, 192(%rdi)
    vmovdqu %ymm0, 224(%rdi)
    vmovdqu %ymm0, -256(%rdi,%rsi)
    vmovdqu %ymm0, -224(%rdi,%rsi)
    vmovdqu %ymm0, -192(%rdi,%rsi)
    vmovdqu %ymm0, -160(%rdi,%rsi)
    vmovdqu %ymm0, -128(%rdi,%rsi)
    vmovdqu %ymm0, -96(%rdi,%rsi)
    vmovdqu %ymm0, -64(%rdi,%rsi)
    vmovdqu %ymm0, -32(%rdi,%rsi)
    vzeroupper
    ret
    .size   MachineFillMediumAvx2, .-MachineFillMediumAvx2
    .size   MachineFillMediumAvx2Entry, .-MachineFillMediumAvx2Entry
    .text
)");
