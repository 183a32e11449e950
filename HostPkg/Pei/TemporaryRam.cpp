// The reset-vector stage's temporary-RAM PPIs. TemporaryRamMigration copies
// temporary RAM into permanent memory, the stack to the bottom of the place
// it is given and the heap above it, and returns to its caller on the moved
// stack, as a reset-vector stage does: the stack pointer and the frame
// pointer move by the stack's distance. TemporaryRamDone gives temporary RAM
// up: it is filled with kTemporaryRamGoneByte, so that anything still read
// from it shows.
#include "HostPeiInternal.h"

#include <HostPei.h>
#include <Ppi/TemporaryRamDone.h>
#include <Ppi/TemporaryRamSupport.h>

#include <cinttypes>
#include <cstdio>

// The address sanitizer's fiber calls, when the process has the sanitizer.
extern "C" void __sanitizer_start_switch_fiber(void **FakeStackSave, const void *Bottom, size_t Size)
    __attribute__((weak));
extern "C" void __sanitizer_finish_switch_fiber(void *FakeStackSave, const void **BottomOld, size_t *SizeOld)
    __attribute__((weak));

extern "C" {
EFIAPI EFI_STATUS HostPeiTemporaryRamMigration(const EFI_PEI_SERVICES **PeiServices,
                                               EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                               EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
EFIAPI INT64 HostPeiCopyTemporaryRam(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                     EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize,
                                     UINT64 *FramePointer)
    __attribute__((used, visibility("hidden"), no_sanitize("address")));
EFIAPI VOID HostPeiArriveOnMovedStack() __attribute__((used, visibility("hidden")));
}

// The migration itself: the copy (HostPeiCopyTemporaryRam, which answers
// the stack's distance and moves the saved frame pointer when it points
// into the stack), then the stack pointer moved, the sanitizer told, and
// the return taken from the moved stack. The UEFI calling convention: the
// arguments in rcx, rdx, r8, r9, the fifth above 32 bytes of shadow space.
__asm__(
    ".text\n"
    ".globl HostPeiTemporaryRamMigration\n"
    ".hidden HostPeiTemporaryRamMigration\n"
    ".type HostPeiTemporaryRamMigration, @function\n"
    "HostPeiTemporaryRamMigration:\n"
    "  subq $56, %rsp\n"
    "  movq %rbp, 48(%rsp)\n"
    "  leaq 48(%rsp), %rax\n"
    "  movq %rax, 32(%rsp)\n"
    "  call HostPeiCopyTemporaryRam\n"
    "  movq 48(%rsp), %rbp\n"
    "  addq $56, %rsp\n"
    "  addq %rax, %rsp\n"
    "  subq $40, %rsp\n"
    "  call HostPeiArriveOnMovedStack\n"
    "  addq $40, %rsp\n"
    "  xorl %eax, %eax\n"
    "  ret\n"
    ".size HostPeiTemporaryRamMigration, . - HostPeiTemporaryRamMigration\n");

namespace host {
namespace {

// Copies byte by byte, unseen by the address sanitizer: the live frames of
// the stack carry its guard areas, which no checked copy may read.
__attribute__((no_sanitize("address"))) void CopyRaw(uint64_t Destination, uint64_t Source, uint64_t Length) {
  auto *To = reinterpret_cast<volatile uint8_t *>(Destination);
  auto *From = reinterpret_cast<const volatile uint8_t *>(Source);
  for (uint64_t Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

__attribute__((no_sanitize("address"))) void FillRaw(uint64_t Destination, uint8_t Value, uint64_t Length) {
  auto *To = reinterpret_cast<volatile uint8_t *>(Destination);
  for (uint64_t Index = 0; Index < Length; Index++) {
    To[Index] = Value;
  }
}

// Writes a line on the debug port, as the reset-vector stage's own code would.
void DebugLine(const std::string &Text) {
  for (char Byte : Text) {
    PeiMachine().IoWrite(Machine::kDebugPort, 1, static_cast<uint8_t>(Byte));
  }
}

EFIAPI EFI_STATUS TemporaryRamDone() {
  DebugLine("TemporaryRamDone: temporary RAM is given up\n");
  FillRaw(kTemporaryRamBase, kTemporaryRamGoneByte, kTemporaryRamSize);
  return EFI_SUCCESS;
}

EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI gTemporaryRamSupport = {HostPeiTemporaryRamMigration};
EFI_PEI_TEMPORARY_RAM_DONE_PPI gTemporaryRamDone = {TemporaryRamDone};

constexpr uint64_t kStackBase = kTemporaryRamBase + kTemporaryHeapSize;
constexpr uint64_t kStackSize = kTemporaryRamSize - kTemporaryHeapSize;

}  // namespace

void AddTemporaryRamPpis(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List) {
  List.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiTemporaryRamSupportPpiGuid, &gTemporaryRamSupport});
  List.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiTemporaryRamDonePpiGuid, &gTemporaryRamDone});
}

}  // namespace host

// Only temporary RAM as this stage laid it out can be moved, and only into
// the machine's memory beside it; anything else ends the boot as a fault.
EFIAPI INT64 HostPeiCopyTemporaryRam(const EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                     EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize,
                                     UINT64 *FramePointer) {
  using namespace host;
  const uint64_t MemoryEnd = PeiMemoryTop();
  if (TemporaryMemoryBase != kTemporaryRamBase || CopySize != kTemporaryRamSize ||
      PermanentMemoryBase < kTemporaryRamBase + kTemporaryRamSize || PermanentMemoryBase > MemoryEnd ||
      MemoryEnd - PermanentMemoryBase < CopySize || (PermanentMemoryBase & 0xF) != 0) {
    char Text[160];
    std::snprintf(Text, sizeof Text,
                  "TemporaryRamMigration of 0x%" PRIx64 " bytes from 0x%" PRIx64 " to 0x%" PRIx64
                  " is not this machine's temporary RAM moved into its memory",
                  static_cast<uint64_t>(CopySize), TemporaryMemoryBase, PermanentMemoryBase);
    PeiMachine().Fault(Text);
    EndPeiRun(PeiBootOutcome::Ending::Halted, "");
  }
  // The stack to the bottom, the heap above it.
  CopyRaw(PermanentMemoryBase, kStackBase, kStackSize);
  CopyRaw(PermanentMemoryBase + kStackSize, kTemporaryRamBase, kTemporaryHeapSize);
  const auto Distance = static_cast<INT64>(PermanentMemoryBase - kStackBase);
  if (*FramePointer >= kStackBase && *FramePointer < kStackBase + kStackSize) {
    *FramePointer += static_cast<UINT64>(Distance);
  }
  // The IDT at the stack's top, and the services pointer below it, moved
  // with the stack.
  Machine &Vm = PeiMachine();
  if (Vm.IdtBase >= kStackBase && Vm.IdtBase < kStackBase + kStackSize) {
    Vm.IdtBase += static_cast<UINT64>(Distance);
  }
  if (__sanitizer_start_switch_fiber != nullptr) {
    // The old stack is left for good: its fake stack goes with it.
    __sanitizer_start_switch_fiber(nullptr, reinterpret_cast<const void *>(PermanentMemoryBase), kStackSize);
  }
  return Distance;
}

EFIAPI VOID HostPeiArriveOnMovedStack() {
  if (__sanitizer_finish_switch_fiber != nullptr) {
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
  }
}
