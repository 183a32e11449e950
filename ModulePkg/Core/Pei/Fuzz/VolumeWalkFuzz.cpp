// The foundation's file and section walks and dependency expressions on
// arbitrary bytes taken as a volume: everything is read inside the volume or
// refused, never past it, and nothing loops for ever.
#include "../PeiMain.h"

#include <HostMachine.h>
#include <Library/ImageEntryLib.h>
#include <Library/PeiServicesTablePointerLib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Runs each fuzz input through volume setup, then walks its files and sections. One host machine
// and one block of temporary RAM serve the whole process, while the foundation instance is cleared
// and rebuilt for each input. Errors from the walks only end or skip a step, and the entry point
// returns 0 either way.
constinit const EFI_GUID gImageFileGuid = {0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}};

namespace {

// Must stay a multiple of the 0x1000 alignment given to aligned_alloc; 0x20000 is 32 such pages.
constexpr size_t kTemporaryRamSize = 0x20000;

struct Setting {
  host::Machine Vm;
  // The PEI services pointer lives in the 8 bytes just below the IDT base, so the base is Idt + 8
  // and the inclusive limit is 264 - 8 - 1 = 255.
  alignas(16) UINT8 Idt[8 + 256] = {};
  UINT8 *Ram = static_cast<UINT8 *>(std::aligned_alloc(0x1000, kTemporaryRamSize));
  Setting() {
    HostMachineBind(Vm.Ops());
    Vm.IdtBase = reinterpret_cast<uint64_t>(Idt + 8);
    Vm.IdtLimit = sizeof Idt - 8 - 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Setting *S = new Setting;
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    return 0;
  }
  S->Vm.ClearDebugOutput();
  // The volume is the bytes that hold it.
  std::vector<uint8_t> Bytes(Data, Data + Size);
  auto *Volume = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Bytes.data());
  // Lowers an oversized length to the bytes present, in the copy because Data is const; a shorter
  // length stays as given.
  if (Volume->FvLength > Size) {
    Volume->FvLength = Size;
  }

  EFI_SEC_PEI_HAND_OFF HandOff = {};
  HandOff.PeiTemporaryRamBase = S->Ram;
  HandOff.PeiTemporaryRamSize = kTemporaryRamSize;
  static PEI_FOUNDATION_INSTANCE Private;
  std::memset(&Private, 0, sizeof Private);
  Private.Signature = PEI_FOUNDATION_SIGNATURE;
  Private.ServicesPointer = &Private.Services;
  Private.Services = gPeiServicesTemplate;
  StorePeiServicesPointer(ServicesOf(&Private));
  // Comes before the pool allocations below, which need the HOB list; the PPI array must in turn
  // exist before InitializePpiDatabase.
  InitializeHobList(&Private, &HandOff);
  Private.PpiData.PpiListPtrs =
      static_cast<EFI_PEI_DESCRIPTOR **>(AllocateFoundationPool(&Private, sizeof(VOID *) * kMaxPpi));
  Private.Fv = static_cast<PEI_FOUNDATION_FV_RECORD *>(
      AllocateFoundationPool(&Private, sizeof(PEI_FOUNDATION_FV_RECORD) * kMaxFv));
  InitializePpiDatabase(&Private);
  EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = IsFfs3Volume(Volume) ? &gPeiFfs3FwVol.Ppi : &gPeiFfs2FwVol.Ppi;
  Private.Fv[0] = {Volume, Ppi, Volume, nullptr, nullptr, FALSE, 0};
  Private.FvCount = 1;

  EFI_PEI_FILE_HANDLE File = nullptr;
  // File is both input and output: null starts at the first file, then each handle leads to the
  // next, for at most 64 files.
  for (int Count = 0; Count < 64 && !EFI_ERROR(FindFileInVolume(Volume, nullptr, 0, &File)); Count++) {
    EFI_FV_FILE_INFO2 Info;
    (void)Ppi->GetFileInfo2(Ppi, File, &Info);
    for (EFI_SECTION_TYPE Type : {EFI_SECTION_RAW, EFI_SECTION_PE32, EFI_SECTION_TE, EFI_SECTION_PEI_DEPEX,
                                  EFI_SECTION_FIRMWARE_VOLUME_IMAGE}) {
      VOID *Section = nullptr;
      UINT64 SectionSize = 0;
      if (!EFI_ERROR(FindFirstSection(&Private, File, Type, &Section, &SectionSize, nullptr)) &&
          Type == EFI_SECTION_PEI_DEPEX) {
        (void)EvaluatePeimDepex(&Private, static_cast<const UINT8 *>(Section), static_cast<UINTN>(SectionSize));
      }
    }
    // Instances count from zero, so 1 asks for the second raw section, this time through the PPI.
    VOID *Second = nullptr;
    UINT32 Authentication = 0;
    (void)Ppi->FindSectionByType2(Ppi, EFI_SECTION_RAW, 1, File, &Second, &Authentication);
  }
  return 0;
}
