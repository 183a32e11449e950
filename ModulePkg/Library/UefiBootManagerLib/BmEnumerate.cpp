// The boot options kept in step with the bootable devices: one candidate
// per device, twins told apart by a number, candidates without a variable
// added, and the options made earlier for devices that have gone deleted.
#include "BmInternal.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>

using namespace bm;

namespace {

// The candidates gathered so far: a pool array grown by one record at a
// time.
struct Candidates {
  LOAD_OPTION_RECORD *Options = nullptr;
  UINTN Count = 0;

  ~Candidates() {
    if (Options != nullptr) {
      ReleaseLoadOptionArray(Options, Count);
    }
  }

  // Adds the boot option of a device; a device without a path or
  // description is left out.
  VOID Add(EFI_HANDLE Handle) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
    PoolPointer<CHAR16> Description(GetBootDescription(Handle));
    if (Path == nullptr || !Description) {
      return;
    }
    auto *Grown = (LOAD_OPTION_RECORD *)ResizePool(Count * sizeof(LOAD_OPTION_RECORD),
                                                   (Count + 1) * sizeof(LOAD_OPTION_RECORD), Options);
    if (Grown == nullptr) {
      return;
    }
    Options = Grown;
    if (!EFI_ERROR(FillLoadOption(&Options[Count], LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot,
                                  LOAD_OPTION_ACTIVE, Description.Get(), Path,
                                  (const UINT8 *)&gAutoBootOptionMarkerGuid, sizeof(EFI_GUID)))) {
      Count++;
    }
  }

  // Later candidates whose description equals an earlier one's get " 2",
  // " 3", ... after it.
  VOID NameTwins() {
    if (Count < 2) {
      return;
    }
    PoolPointer<BOOLEAN> Renamed((BOOLEAN *)AllocateClearedPool(Count * sizeof(BOOLEAN)));
    if (!Renamed) {
      return;
    }
    UINTN Digits = 1;
    for (UINTN Rest = Count; Rest >= 10; Rest /= 10) {
      Digits++;
    }
    for (UINTN First = 0; First < Count; First++) {
      if (Renamed.Get()[First]) {
        continue;
      }
      const CHAR16 *Shared = Options[First].Description;
      UINTN Twins = 1;
      for (UINTN Later = First + 1; Later < Count; Later++) {
        if (Renamed.Get()[Later] || StrCompare(Options[Later].Description, Shared) != 0) {
          continue;
        }
        const UINTN Size = StrSize(Shared) + sizeof(CHAR16) + Digits * sizeof(CHAR16);
        auto *Name = (CHAR16 *)AllocateBootPool(Size);
        if (Name == nullptr) {
          continue;
        }
        StrFormat(Name, Size, u"%s %d", Shared, ++Twins);
        ReleasePool(Options[Later].Description);
        Options[Later].Description = Name;
        Renamed.Get()[Later] = TRUE;
      }
    }
  }
};

BOOLEAN IsAutoOption(const LOAD_OPTION_RECORD &Option) {
  return Option.OptionalDataSize == sizeof(EFI_GUID) &&
         CompareGuid((const EFI_GUID *)Option.OptionalData, &gAutoBootOptionMarkerGuid);
}

}  // namespace

EFIAPI VOID SyncBootOptionsWithDevices() {
  Candidates Found;
  {
    // Whole block devices, removable media first.
    HandleList Blocks(&gEfiBlockIoProtocolGuid);
    for (UINTN Pass = 0; Pass < 2; Pass++) {
      const BOOLEAN Removable = Pass == 0;
      for (UINTN Index = 0; Index < Blocks.Count; Index++) {
        auto *BlockIo = HandleInterface<EFI_BLOCK_IO_PROTOCOL>(Blocks[Index], gEfiBlockIoProtocolGuid);
        if (BlockIo == nullptr || BlockIo->Media == nullptr || BlockIo->Media->LogicalPartition ||
            BlockIo->Media->RemovableMedia != Removable) {
          continue;
        }
        Found.Add(Blocks[Index]);
      }
    }
    // File systems that are no block device's.
    HandleList Volumes(&gEfiSimpleFileSystemProtocolGuid);
    for (UINTN Index = 0; Index < Volumes.Count; Index++) {
      if (HandleInterface<VOID>(Volumes[Index], gEfiBlockIoProtocolGuid) == nullptr) {
        Found.Add(Volumes[Index]);
      }
    }
    // Load-file devices, but not the firmware's own boot menu.
    HandleList LoadFiles(&gEfiLoadFileProtocolGuid);
    for (UINTN Index = 0; Index < LoadFiles.Count; Index++) {
      const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(LoadFiles[Index]);
      if (Path != nullptr && PathNamesBootMenuApp(Path)) {
        continue;
      }
      Found.Add(LoadFiles[Index]);
    }
  }
  Found.NameTwins();

  UINTN ExistingCount = 0;
  LOAD_OPTION_RECORD *Existing = CollectBootOptions(&ExistingCount);
  for (UINTN Index = 0; Index < ExistingCount; Index++) {
    const LOAD_OPTION_RECORD &Option = Existing[Index];
    // Legacy (BBS) options and those a user or an OS made stay.
    if (IsNode(Option.FilePath, BBS_DEVICE_PATH, BBS_BBS_DP) || !IsAutoOption(Option)) {
      continue;
    }
    if (FindLoadOptionIndex(&Option, Found.Options, Found.Count) == -1) {
      RemoveLoadOptionVariable(Option.OptionNumber, LoadOptionTypeBoot);
    }
  }
  for (UINTN Index = 0; Index < Found.Count; Index++) {
    if (FindLoadOptionIndex(&Found.Options[Index], Existing, ExistingCount) == -1) {
      InsertLoadOptionVariable(&Found.Options[Index]);
    }
  }
  if (Existing != nullptr) {
    ReleaseLoadOptionArray(Existing, ExistingCount);
  }
}
