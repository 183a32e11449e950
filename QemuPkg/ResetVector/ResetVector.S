// The reset-vector stage of the QEMU firmware image: the last 4 KiB of the
// flash, entered at 0xFFFFFFF0 in real mode after reset. It goes through
// 32-bit protected mode into 64-bit long mode with the first 4 GiB mapped
// one to one, copies the firmware volumes from the flash into RAM (writes to
// the flash are dropped, so the images run from their copies), lays out
// temporary RAM, the IDT and the hand-off record, and enters the PEI
// foundation with a PPI list that holds a read-only variable PPI.
//
// The block is assembled without a link: every address is the block's base
// plus a label's offset in it. The image builder (Tools/QemuImage) fills the
// volume table at kTableOffset: what to copy where, and the foundation's
// entry point. Assembled with QEMU_FLOOR it only reaches long mode and ends
// the run: the floor of the boot benchmark.

#define BLOCK_BASE      0xFFFFF000
#define BLOCK_SEGMENT   0xF000          /* offset of the block from CS's base 0xFFFF0000 in real mode */
#define ADDR(Label)     (BLOCK_BASE + ((Label) - BlockStart))
#define REAL(Label)     (BLOCK_SEGMENT + ((Label) - BlockStart))

#define CODE32_SELECTOR 0x08
#define DATA_SELECTOR   0x10
#define CODE64_SELECTOR 0x18

// Page tables in the fixed firmware area at 0x800000: the PML4, one page
// directory pointer table and four page directories of 2 MiB pages.
#define PML4_BASE       0x800000
#define PDPT_BASE       0x801000
#define PD_BASE         0x802000
#define PAGE_TABLE_SIZE 0x6000

// Temporary RAM: the fixed firmware area at 0x810000, the heap below, the
// stack above it. At the stack's top lie the hand-off record and, below it,
// the IDT with the 8 bytes below its base that hold the PEI services
// pointer. The platform module reserves the area on machines that offer S3,
// so that a resume from S3 writes nothing into the memory of the sleeping
// operating system (as the page tables at 0x800000 and the boot volume's
// copy at 0x820000 lie in reserved areas too).
#define TEMP_RAM_BASE   0x810000
#define TEMP_RAM_SIZE   0x8000
#define TEMP_HEAP_SIZE  0x3000
#define STACK_BASE      (TEMP_RAM_BASE + TEMP_HEAP_SIZE)
#define STACK_SIZE      (TEMP_RAM_SIZE - TEMP_HEAP_SIZE)
#define HANDOFF_BASE    (TEMP_RAM_BASE + TEMP_RAM_SIZE - 0x80)
#define IDT_LIMIT       0xFFF
#define IDT_BASE        (HANDOFF_BASE - IDT_LIMIT - 1)
#define SERVICES_SLOT   (IDT_BASE - 8)
#define STACK_TOP       (SERVICES_SLOT - 8)   /* 16-byte aligned */
#define STACK_PATTERN   0x5AA55AA5

#define CMOS_INDEX      0x70
#define CMOS_DATA       0x71
#define CMOS_RESUME     0x0F
#define CMOS_S3_RESUME  0xFE

#define EFI_NOT_FOUND         0x800000000000000E
#define EFI_INVALID_PARAMETER 0x8000000000000002

// Every data segment register gets the flat data selector.
.macro LOAD_DATA_SEGMENTS
  movw $DATA_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
.endm

  .text
BlockStart:

// ---------------------------------------------------------------------------
// Real mode: load the GDT and enter 32-bit protected mode.
  .code16
RealModeEntry:
  cli
  cld
  lgdtl %cs:REAL(GdtDescriptor)
  movl %cr0, %eax
  andl $0x9FFFFFFF, %eax        // caches on (CD and NW clear)
  orl $0x00000001, %eax         // PE
  movl %eax, %cr0
  ljmpl $CODE32_SELECTOR, $ADDR(ProtectedModeEntry)

// ---------------------------------------------------------------------------
// 32-bit protected mode: page tables, then long mode.
  .code32
ProtectedModeEntry:
  LOAD_DATA_SEGMENTS

  // The six page-table pages: cleared, then the first 4 GiB as 2 MiB pages.
  movl $PML4_BASE, %edi
  movl $(PAGE_TABLE_SIZE / 4), %ecx
  xorl %eax, %eax
  rep stosl
  movl $(PDPT_BASE | 3), PML4_BASE
  movl $(PD_BASE | 3), PDPT_BASE
  movl $((PD_BASE + 0x1000) | 3), PDPT_BASE + 8
  movl $((PD_BASE + 0x2000) | 3), PDPT_BASE + 16
  movl $((PD_BASE + 0x3000) | 3), PDPT_BASE + 24
  movl $PD_BASE, %edi
  movl $0x83, %eax              // present, writable, 2 MiB page
  movl $2048, %ecx
1:
  movl %eax, (%edi)
  addl $0x200000, %eax
  addl $8, %edi
  loop 1b

  movl %cr4, %eax
  orl $0x620, %eax              // PAE, OSFXSR, OSXMMEXCPT
  movl %eax, %cr4
  movl $PML4_BASE, %eax
  movl %eax, %cr3
  movl $0xC0000080, %ecx        // EFER.LME
  rdmsr
  orl $0x100, %eax
  wrmsr
  movl %cr0, %eax
  orl $0x80000000, %eax         // PG
  movl %eax, %cr0
  ljmp $CODE64_SELECTOR, $ADDR(LongModeEntry)

// ---------------------------------------------------------------------------
// 64-bit long mode: volumes, temporary RAM, IDT, hand-off, foundation.
  .code64
LongModeEntry:
  LOAD_DATA_SEGMENTS

#if defined(QEMU_FLOOR)
  // The floor of the boot benchmark: long mode is reached, and the run ends
  // through the debug-exit device with the DXE loader's code.
  movw $0x501, %dx
  movb $0x10, %al
  outb %al, %dx
  jmp Halt
#endif

  // The volumes, from the flash into RAM. On a resume from S3 only the boot
  // volume is copied: the rest of RAM belongs to the operating system.
  movl $ADDR(VolumeTable), %ebx
  movl 4(%rbx), %edx            // copy count
  movb $CMOS_RESUME, %al
  outb %al, $CMOS_INDEX
  inb $CMOS_DATA, %al
  cmpb $CMOS_S3_RESUME, %al
  jne 2f
  movl $1, %edx
2:
  leaq 16(%rbx), %rbx
3:
  testl %edx, %edx
  jz 4f
  // 64 bytes a turn, the rest (sizes are multiples of 8) by REP MOVSQ: an
  // emulator runs each turn of a REP string instruction apart, so the
  // megabytes of the volumes go eight words at a time. No stack yet.
  movl (%rbx), %esi
  movl 4(%rbx), %edi
  movl 8(%rbx), %ecx
  shrl $6, %ecx
  jz 6f
5:
  movq (%rsi), %rax
  movq 8(%rsi), %r8
  movq 16(%rsi), %r9
  movq 24(%rsi), %r10
  movq 32(%rsi), %r11
  movq 40(%rsi), %r12
  movq 48(%rsi), %r13
  movq 56(%rsi), %r14
  movq %rax, (%rdi)
  movq %r8, 8(%rdi)
  movq %r9, 16(%rdi)
  movq %r10, 24(%rdi)
  movq %r11, 32(%rdi)
  movq %r12, 40(%rdi)
  movq %r13, 48(%rdi)
  movq %r14, 56(%rdi)
  addq $64, %rsi
  addq $64, %rdi
  decl %ecx
  jnz 5b
6:
  movl 8(%rbx), %ecx
  andl $63, %ecx
  shrl $3, %ecx
  rep movsq
  // The volume's free space, which the image leaves out: all ones.
  movq $-1, %rax
  movl 12(%rbx), %ecx
  shrl $6, %ecx
  jz 8f
7:
  movq %rax, (%rdi)
  movq %rax, 8(%rdi)
  movq %rax, 16(%rdi)
  movq %rax, 24(%rdi)
  movq %rax, 32(%rdi)
  movq %rax, 40(%rdi)
  movq %rax, 48(%rdi)
  movq %rax, 56(%rdi)
  addq $64, %rdi
  decl %ecx
  jnz 7b
8:
  movl 12(%rbx), %ecx
  andl $63, %ecx
  shrl $3, %ecx
  rep stosq
  addq $16, %rbx
  decl %edx
  jmp 3b
4:

  // The stack, filled with the pattern by which the foundation measures how
  // deep it went; the services pointer's slot and the IDT cleared.
  movl $STACK_BASE, %edi
  movl $((SERVICES_SLOT - STACK_BASE) / 4), %ecx
  movl $STACK_PATTERN, %eax
  rep stosl
  movl $SERVICES_SLOT, %edi
  movl $((HANDOFF_BASE - SERVICES_SLOT) / 8), %ecx
  xorl %eax, %eax
  rep stosq
  lidt IdtDescriptor(%rip)

  // The hand-off record (EFI_SEC_PEI_HAND_OFF).
  movl $HANDOFF_BASE, %edi
  movl $(0x80 / 8), %ecx
  rep stosq
  movl $HANDOFF_BASE, %edi
  movw $0x48, (%rdi)                            // DataSize
  movl VolumeTable+20(%rip), %eax             // the first copy's destination: the boot volume
  movq %rax, 0x08(%rdi)                          // BootFirmwareVolumeBase
  movl VolumeTable+24(%rip), %eax               // its bytes copied and written as free space
  addl VolumeTable+28(%rip), %eax
  movq %rax, 0x10(%rdi)                          // BootFirmwareVolumeSize
  movq $TEMP_RAM_BASE, 0x18(%rdi)                // TemporaryRamBase
  movq $TEMP_RAM_SIZE, 0x20(%rdi)                // TemporaryRamSize
  movq $TEMP_RAM_BASE, 0x28(%rdi)                // PeiTemporaryRamBase
  movq $TEMP_HEAP_SIZE, 0x30(%rdi)               // PeiTemporaryRamSize
  movq $STACK_BASE, 0x38(%rdi)                   // StackBase
  movq $STACK_SIZE, 0x40(%rdi)                   // StackSize

  // The foundation's entry (hand-off record, PPI list), with the home area
  // of its four register arguments.
  movl $STACK_TOP, %esp
  subq $0x20, %rsp
  movl $HANDOFF_BASE, %ecx
  movl $ADDR(PpiList), %edx
  movq VolumeTable+8(%rip), %rax
  callq *%rax
Halt:
  cli
  hlt
  jmp Halt

// The read-only variable PPI of a firmware without a variable store: no
// variable exists. GetVariable(This, Name, Guid, Attributes, DataSize, Data)
// and NextVariableName(This, NameSize, Name, Guid) refuse missing arguments.
GetVariable:
  testq %rdx, %rdx
  jz 5f
  testq %r8, %r8
  jz 5f
  cmpq $0, 40(%rsp)
  je 5f
  movabsq $EFI_NOT_FOUND, %rax
  retq
NextVariableName:
  testq %rdx, %rdx
  jz 5f
  testq %r8, %r8
  jz 5f
  testq %r9, %r9
  jz 5f
  movabsq $EFI_NOT_FOUND, %rax
  retq
5:
  movabsq $EFI_INVALID_PARAMETER, %rax
  retq

// ---------------------------------------------------------------------------
// Data.
  .balign 8
Gdt:
  .quad 0                       // null
  .quad 0x00CF9B000000FFFF      // 0x08: 32-bit code, flat (accessed: the flash is not written)
  .quad 0x00CF93000000FFFF      // 0x10: data, flat
  .quad 0x00AF9B000000FFFF      // 0x18: 64-bit code
GdtEnd:
  .balign 8
GdtDescriptor:
  .word GdtEnd - Gdt - 1
  .long ADDR(Gdt)
  .balign 8
IdtDescriptor:
  .word IDT_LIMIT
  .quad IDT_BASE

  .balign 8
PpiList:                        // one descriptor, the last of the list
  .quad 0x80000010
  .quad ADDR(ReadOnlyVariable2PpiGuid)
  .quad ADDR(ReadOnlyVariable2Ppi)
ReadOnlyVariable2Ppi:
  .quad ADDR(GetVariable)
  .quad ADDR(NextVariableName)
ReadOnlyVariable2PpiGuid:       // 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4
  .long 0x2AB86EF5
  .word 0xECB5, 0x4134
  .byte 0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4

// The volume table, filled by the image builder: signature, copy count, the
// foundation's entry point, then up to four copies {source in the flash,
// destination in RAM, size (a multiple of 8), bytes of 0xFF after it (a
// multiple of 8: the volume's free space, not in the image)}; the first is
// the boot firmware volume.
  .org 0xF80
VolumeTable:
  .ascii "ZRVT"
  .long 0
  .quad 0
  .fill 64, 1, 0
VolumeTableEnd:

// The reset vector.
  .code16
  .org 0xFF0
  jmp RealModeEntry
  .org 0x1000, 0xF4
