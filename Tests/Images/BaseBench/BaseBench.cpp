// BaseBench: times the base library's block operations and its formatter as
// an image runs them, and prints the median time of each on the console. The
// same operations, sizes and formats as the host flavour's benchmark, so the
// firmware flavour's string-instruction primitives and its formatter can be
// read beside those figures (Tools/bench.sh runs it under hostvm run).
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MachineLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINTN kRepetitions = 5;
constexpr UINTN kLargest = 1 << 20;
// Apart by more than a page and a cache line, as in the host benchmark.
constexpr UINTN kGap = 4096 + 64;

UINT64 mTicksPerMicrosecond;
volatile UINTN mSink;

// The time-stamp counter's rate, against the firmware's stall.
UINT64 TicksPerMicrosecond() {
  constexpr UINTN kMicroseconds = 50000;
  UINT64 Start = MachineReadTsc();
  gBS->Stall(kMicroseconds);
  UINT64 Ticks = MachineReadTsc() - Start;
  return Ticks / kMicroseconds != 0 ? Ticks / kMicroseconds : 1;
}

// Ticks for Count runs of Body.
template <typename Body> UINT64 Run(UINTN Count, Body &&Operation) {
  UINT64 Start = MachineReadTsc();
  for (UINTN Index = 0; Index < Count; Index++) {
    Operation();
  }
  return MachineReadTsc() - Start;
}

// The median over the repetitions, in picoseconds a run: the count is first
// doubled until a repetition takes a millisecond.
template <typename Body> UINT64 MedianPicoseconds(Body &&Operation) {
  UINTN Count = 1;
  while (Run(Count, Operation) < mTicksPerMicrosecond * 1000 && Count < ((UINTN)1 << 40)) {
    Count *= 2;
  }
  UINT64 Times[kRepetitions];
  for (UINTN Index = 0; Index < kRepetitions; Index++) {
    UINT64 Time = Run(Count, Operation) * 1000000 / mTicksPerMicrosecond / Count;
    UINTN Place = Index;
    for (; Place > 0 && Times[Place - 1] > Time; Place--) {
      Times[Place] = Times[Place - 1];
    }
    Times[Place] = Time;
  }
  return Times[kRepetitions / 2];
}

void Report(const CHAR8 *Name, UINTN Size, UINT64 Picoseconds) {
  UINT64 Tenths = (Picoseconds + 50) / 100;
  if (Size != 0) {
    ConsolePrint(u"%-14a %8u B %10Lu.%Lu ns\n", Name, Size, Tenths / 10, Tenths % 10);
  } else {
    ConsolePrint(u"%-14a %10a %10Lu.%Lu ns\n", Name, "", Tenths / 10, Tenths % 10);
  }
}

void BenchBlocks(UINT8 *A, UINT8 *B) {
  for (UINTN Size = 16; Size <= kLargest; Size *= 4) {
    // The copy leaves the blocks equal, so that the compare runs to the end.
    Report("CopyBytes", Size, MedianPicoseconds([&] { CopyBytes(B, A, Size); }));
    Report("CompareBytes", Size, MedianPicoseconds([&] { mSink = (UINTN)CompareBytes(B, A, Size); }));
    Report("FillBytes", Size, MedianPicoseconds([&] { FillBytes(B, Size, 0x5C); }));
    Report("ZeroBytes", Size, MedianPicoseconds([&] { ZeroBytes(B, Size); }));
  }
}

// The host benchmark's formats, on the same values.
void BenchFormats() {
  static const CHAR8 kText[] = "The quick brown fox jumps over the lazy dog";
  CHAR8 Buffer[256];
  auto Format = [&](const CHAR8 *Name, auto &&Call) { Report(Name, 0, MedianPicoseconds(Call)); };
  Format("Decimal", [&] { mSink = AsciiFormat(Buffer, sizeof(Buffer), "%d", (UINT64)1234567); });
  Format("Negative64", [&] { mSink = AsciiFormat(Buffer, sizeof(Buffer), "%Ld", (UINT64)-9223372036854775807LL); });
  Format("Hex", [&] { mSink = AsciiFormat(Buffer, sizeof(Buffer), "%08X", (UINT64)0xDEADBEEFu); });
  Format("Hex64", [&] { mSink = AsciiFormat(Buffer, sizeof(Buffer), "%016LX", (UINT64)0x0123456789ABCDEFULL); });
  Format("Text", [&] { mSink = AsciiFormat(Buffer, sizeof(Buffer), "%a", kText); });
  Format("PaddedText", [&] { mSink = AsciiFormat(Buffer, sizeof(Buffer), "%-50a|", kText); });
  Format("Mixed", [&] {
    mSink = AsciiFormat(Buffer, sizeof(Buffer), "Image %a at %p: %d pages, status %X\n", "Shell", (UINT64)0x7F000000,
                        (UINT64)42, (UINT64)0x80000000u);
  });
  Format("Plain", [&] {
    mSink = AsciiFormat(Buffer, sizeof(Buffer), "A line of plain text without any conversion at all: %d", (UINT64)1);
  });
}

}  // namespace

EFI_STATUS EFIAPI BaseBenchMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  UINTN Pages = EFI_SIZE_TO_PAGES(2 * kLargest + 2 * kGap);
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, Pages, &Memory);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"BaseBench: no memory for the blocks: %r\n", Status);
    return Status;
  }
  UINT8 *A = (UINT8 *)(UINTN)Memory;
  UINT8 *B = A + kLargest + kGap;
  FillBytes(A, 2 * kLargest + kGap, 'x');

  mTicksPerMicrosecond = TicksPerMicrosecond();
  ConsolePrint(u"BaseBench: medians of %u repetitions, time-stamp counter at %Lu MHz\n", kRepetitions,
               mTicksPerMicrosecond);
  BenchBlocks(A, B);
  BenchFormats();
  gBS->FreePages(Memory, Pages);
  return EFI_SUCCESS;
}
