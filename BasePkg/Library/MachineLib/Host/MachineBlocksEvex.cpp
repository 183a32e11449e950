// The host flavour's copy of 32 to 512 bytes and fill of 65 to 512 for
// processors with the 512-bit vector extensions: two 32-byte stores (copies
// of up to 64 bytes), or two, four or eight 64-byte stores, half from the
// start and half ending at the end (they overlap where the length is not a
// power of two). A copy loads every block before its first store, so its
// ranges may overlap either way. Quicker than the call into the C library,
// whose own choice of path comes first. Written in assembly so that it keeps
// to registers 16-31, which plain SSE code never touches: then it needs no
// vzeroupper on the way out.
//
// MachineCopyMedium(Destination = rdi, Source = rsi, Length = rdx) and
// MachineFillMedium(Buffer = rdi, Length = rsi, Value = dl) return their
// first argument in rax. Where the choice in MachineCompareHost.cpp has not
// found these, they go to the entries of the versions on 32-byte vectors
// (MachineBlocksAvx2.cpp), which go on into those where it found them; until
// it has found either, and always in the sanitizer builds, they go from there
// to its versions in C++ (a copy of up to 64 bytes
// in word moves, else the image's memmove and memset), so that those builds
// check every access. MachineCopyMediumEvex and MachineFillMediumEvex are the
// vector versions alone, for the tests.
__asm__(R"(
    .section .text.MachineBlocksEvex,"ax",@progbits

    .globl  MachineCopyMedium
    .hidden MachineCopyMedium
    .type   MachineCopyMedium, @function
    .globl  MachineCopyMediumEvex
    .hidden MachineCopyMediumEvex
    .type   MachineCopyMediumEvex, @function
    .p2align 5
MachineCopyMedium:
    cmpb    $2, mMachineBlocksChoice(%rip)
    jne     MachineCopyMediumAvx2Entry
MachineCopyMediumEvex:
    movq    %rdi, %rax
    cmpq    $64, %rdx
    ja      .LCopyOver64
    vmovdqu64 (%rsi), %ymm16
    vmovdqu64 -32(%rsi,%rdx), %ymm17
    vmovdqu64 %ymm16, (%rdi)
    vmovdqu64 %ymm17, -32(%rdi,%rdx)
    ret
.LCopyOver64:
    vmovdqu64 (%rsi), %zmm16
    cmpq    $128, %rdx
    ja      .LCopyOver128
    vmovdqu64 -64(%rsi,%rdx), %zmm17
    vmovdqu64 %zmm16, (%rdi)
    vmovdqu64 %zmm17, -64(%rdi,%rdx)
    ret
.LCopyOver128:
    vmovdqu64 64(%rsi), %zmm17
    cmpq    $256, %rdx
    ja      .LCopyOver256
    vmovdqu64 -128(%rsi,%rdx), %zmm18
    vmovdqu64 -64(%rsi,%rdx), %zmm19
    vmovdqu64 %zmm16, (%rdi)
    vmovdqu64 %zmm17, 64(%rdi)
    vmovdqu64 %zmm18, -128(%rdi,%rdx)
    vmovdqu64 %zmm19, -64(%rdi,%rdx)
    ret
.LCopyOver256:
    vmovdqu64 128(%rsi), %zmm18
    vmovdqu64 192(%rsi), %zmm19
    vmovdqu64 -256(%rsi,%rdx), %zmm20
    vmovdqu64 -192(%rsi,%rdx), %zmm21
    vmovdqu64 -128(%rsi,%rdx), %zmm22
    vmovdqu64 -64(%rsi,%rdx), %zmm23
    vmovdqu64 %zmm16, (%rdi)
    vmovdqu64 %zmm17, 64(%rdi)
    vmovdqu64 %zmm18, 128(%rdi)
    vmovdqu64 %zmm19, 192(%rdi)
    vmovdqu64 %zmm20, -256(%rdi,%rdx)
    vmovdqu64 %zmm21, -192(%rdi,%rdx)
    vmovdqu64 %zmm22, -128(%rdi,%rdx)
    vmovdqu64 %zmm23, -64(%rdi,%rdx)
    ret
    .size   MachineCopyMediumEvex, .-MachineCopyMediumEvex
    .size   MachineCopyMedium, .-MachineCopyMedium

    .globl  MachineFillMedium
    .hidden MachineFillMedium
    .type   MachineFillMedium, @function
    .globl  MachineFillMediumEvex
    .hidden MachineFillMediumEvex
    .type   MachineFillMediumEvex, @function
    .p2align 5
MachineFillMedium:
    cmpb    $2, mMachineBlocksChoice(%rip)
    jne     MachineFillMediumAvx2Entry
MachineFillMediumEvex:
    movq    %rdi, %rax
    vpbroadcastb %edx, %zmm16
    vmovdqu64 %zmm16, (%rdi)
    cmpq    $128, %rsi
    ja      .LFillOver128
    vmovdqu64 %zmm16, -64(%rdi,%rsi)
    ret
.LFillOver128:
    vmovdqu64 %zmm16, 64(%rdi)
    vmovdqu64 %zmm16, -128(%rdi,%rsi)
    vmovdqu64 %zmm16, -64(%rdi,%rsi)
    cmpq    $256, %rsi
    ja      .LFillOver256
    ret
.LFillOver256:
    vmovdqu64 %zmm16, 128(%rdi)
    vmovdqu64 %zmm16, 192(%rdi)
    vmovdqu64 %zmm16, -256(%rdi,%rsi)
    vmovdqu64 %zmm16, -192(%rdi,%rsi)
    ret
    .size   MachineFillMediumEvex, .-MachineFillMediumEvex
    .size   MachineFillMedium, .-MachineFillMedium
    .text
)");
