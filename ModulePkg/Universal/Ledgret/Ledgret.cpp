// Ledgret: the configuration database in the PEI phase. At its entry it
// copies the PEI part of the database from its own file's raw section into
// a GUID HOB, makes the HOB of change callbacks, and installs the four PEI
// interfaces. All state lives in the two HOBs, where every operation finds
// it again; the DXE driver adopts the database HOB later.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/PiFirmwareFile.h>
#include <PcdServices.h>
#include <Ppi/PcdToken.h>
#include <Ppi/PiPcd.h>
#include <Ppi/PiPcdInfo.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

// The database HOB's data, or NULL.
EFI_HOB_GUID_TYPE *LocatePcdDatabaseHob() {
  auto *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(FindGuidHob(&gPcdDatabaseHobGuid, FetchHobList()));
  ASSERT(GuidHob != ((void *) 0));
  return GuidHob;
}

// The callback slots of every PEI token, and how many tokens they cover.
EFI_PCD_CALLBACK *LocateCallbackTable(UINTN *Tokens) {
  VOID *GuidHob = FindGuidHob(&gPcdCallbackTableHobGuid, FetchHobList());
  ASSERT(GuidHob != ((void *) 0));
  if (GuidHob == nullptr) {
    *Tokens = 0;
    return nullptr;
  }
  *Tokens = GET_GUID_HOB_DATA_SIZE(GuidHob) / (PCD_PEI_CALLBACKS_PER_TOKEN * sizeof(EFI_PCD_CALLBACK));
  return static_cast<EFI_PCD_CALLBACK *>(GET_GUID_HOB_DATA(GuidHob));
}

struct PeiPhase {
  static constexpr bool kDxe = false;
  static constexpr const CHAR8 *kModule = "Ledgret";

  static PCD_DATABASE_VIEW View() {
    PCD_DATABASE_VIEW View = {};
    EFI_HOB_GUID_TYPE *GuidHob = LocatePcdDatabaseHob();
    if (GuidHob != nullptr) {
      View.Pei = {static_cast<UINT8 *>(GET_GUID_HOB_DATA(GuidHob)), GET_GUID_HOB_DATA_SIZE(GuidHob)};
      if (PcdIsDatabaseImage(View.Pei.Base, View.Pei.Size)) {
        PcdCountView(View);
        View.SkuId = PcdCurrentSkuId(View.Pei);
      }
    }
    return View;
  }

  static VOID Lock() {}
  static VOID Unlock() {}

  static VOID RunCallbacks(const EFI_GUID *Guid, UINTN CallbackToken, UINTN Token, VOID *Data, UINTN Size) {
    UINTN LocalTokenCount;
    EFI_PCD_CALLBACK *Table = LocateCallbackTable(&LocalTokenCount);
    UINTN TokenNumber = Token - 1;
    if (Guid == nullptr) {
      ASSERT(TokenNumber + 1 < (LocalTokenCount + 1));
    }
    if (Table == nullptr || Token == 0 || Token > LocalTokenCount) {
      return;
    }
    for (UINTN Slot = 0; Slot < PCD_PEI_CALLBACKS_PER_TOKEN; Slot++) {
      EFI_PCD_CALLBACK Callback = Table[TokenNumber * PCD_PEI_CALLBACKS_PER_TOKEN + Slot];
      if (Callback != nullptr) {
        Callback(Guid, Guid != nullptr ? CallbackToken : Token, Data, Size);
      }
    }
  }

  // Eight slots per token: a registration takes the first free one (the
  // same function may hold several), a cancellation frees the first that
  // holds the function.
  static EFI_STATUS SetCallback(const EFI_GUID *Guid, UINTN Token, EFI_PCD_CALLBACK Function, bool Register) {
    PCD_DATABASE_VIEW View = PeiPhase::View();
    UINTN LocalTokenCount = View.PeiCount;
    UINTN PeiNexTokenNumber = View.PeiCount - View.PeiExCount;
    UINTN TokenNumber = Token - 1;
    if (Guid != nullptr) {
      ASSERT((TokenNumber + 1) < (LocalTokenCount + 1));
    } else {
      ASSERT(TokenNumber + 1 < (PeiNexTokenNumber + 1));
    }
    if (Token == 0 || Token > (Guid != nullptr ? LocalTokenCount : PeiNexTokenNumber)) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 LocalTokenNumber = PcdLocalTokenEntry(View.Pei, TokenNumber);
    ASSERT((LocalTokenNumber & (0x8U << 28)) == 0);
    ASSERT((LocalTokenNumber & (0x4U << 28)) == 0);
    UINTN Tokens;
    EFI_PCD_CALLBACK *Table = LocateCallbackTable(&Tokens);
    if (Table == nullptr || Token > Tokens) {
      return EFI_NOT_FOUND;
    }
    EFI_PCD_CALLBACK *Slots = Table + TokenNumber * PCD_PEI_CALLBACKS_PER_TOKEN;
    for (UINTN Slot = 0; Slot < PCD_PEI_CALLBACKS_PER_TOKEN; Slot++) {
      if (Slots[Slot] == (Register ? nullptr : Function)) {
        Slots[Slot] = Register ? Function : nullptr;
        return EFI_SUCCESS;
      }
    }
    return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
  }

  // Copies the variable's bytes over the default value in the HOB, when the
  // variable exists and holds them; the default stays otherwise.
  static VOID RefreshHii(const PCD_HII_VALUE_RECORD &Record, const CHAR16 *Name, const EFI_GUID *Vendor,
                         UINT8 *Default, UINTN WantedSize, UINTN MaximumSize) {
    EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = nullptr;
    EFI_STATUS Status = PeiCallLocatePpi(&gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, (VOID **)&Variables);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return;
    }
    UINTN Size = 0;
    Status = Variables->GetVariable(Variables, Name, Vendor, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return;
    }
    VOID *Buffer = nullptr;
    Status = PeiCallAllocatePool(Size, &Buffer);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return;
    }
    Status = Variables->GetVariable(Variables, Name, Vendor, nullptr, &Size, Buffer);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status) || Size < UINTN(Record.VariableOffset) + WantedSize) {
      return;
    }
    UINTN Copy = WantedSize;
    if (Copy == 0) {
      Copy = MaximumSize < Size - Record.VariableOffset ? MaximumSize : Size - Record.VariableOffset;
    }
    // PEI pool is never freed.
    CopyBytes(Default, static_cast<UINT8 *>(Buffer) + Record.VariableOffset, Copy);
  }

  static VOID *Allocate(UINTN Size) { return AllocatePeiPool(Size); }

};

using Services = PcdServices<PeiPhase>;

constinit const PCD_TOKEN_PPI mPcdPpi = Services::TokenInterface();
constinit const EFI_PEI_PCD_PPI mPiPcdPpi = Services::PiInterface();
constinit const GET_PCD_INFO_PPI mPcdInfoPpi = Services::InfoInterface();
constinit const EFI_GET_PCD_INFO_PPI mPiPcdInfoPpi = Services::PiInfoInterface();

constinit const EFI_PEI_PPI_DESCRIPTOR mPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gPcdPpiGuid, const_cast<PCD_TOKEN_PPI *>(&mPcdPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiPcdPpiGuid,
     const_cast<EFI_PEI_PCD_PPI *>(&mPiPcdPpi)},
};
constinit const EFI_PEI_PPI_DESCRIPTOR mPpiList2[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGetPcdInfoPpiGuid, const_cast<GET_PCD_INFO_PPI *>(&mPcdInfoPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiGetPcdInfoPpiGuid,
     const_cast<EFI_GET_PCD_INFO_PPI *>(&mPiPcdInfoPpi)},
};

// The bytes of the raw section whose data begins at Data, from the section
// header just before it (the 4-byte form, or the 8-byte one of a large
// section).
UINTN RawSectionDataSize(const VOID *Data) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  const UINT8 *Header = Bytes - sizeof(EFI_COMMON_SECTION_HEADER);
  if (Header[3] == EFI_SECTION_RAW && !IS_SECTION2(Header) && SECTION_SIZE(Header) >= 4) {
    return SECTION_SIZE(Header) - sizeof(EFI_COMMON_SECTION_HEADER);
  }
  Header = Bytes - sizeof(EFI_COMMON_SECTION_HEADER2);
  UINT32 Extended;
  CopyBytes(&Extended, Header + 4, 4);
  if (Header[3] == EFI_SECTION_RAW && IS_SECTION2(Header) && Extended >= 8) {
    return Extended - sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  return 0;
}

}  // namespace

// Builds the database HOB and the callback HOB from this module's raw
// section and installs the interfaces; the status of the second
// installation.
EFI_STATUS EFIAPI LedgretEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  ASSERT(FileHandle != ((void *) 0));
  VOID *PeiPcdDbBinary = nullptr;
  EFI_STATUS Status = (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_RAW, FileHandle, &PeiPcdDbBinary);
  ASSERT_EFI_ERROR(Status);
  ASSERT(PeiPcdDbBinary != ((void *) 0));
  if (EFI_ERROR(Status) || PeiPcdDbBinary == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN SectionSize = RawSectionDataSize(PeiPcdDbBinary);
  PCD_DATABASE_IMAGE Header;
  if (!PcdIsDatabaseImage(PeiPcdDbBinary, SectionSize)) {
    ASSERT_NEVER();
    return EFI_VOLUME_CORRUPTED;
  }
  CopyBytes(&Header, PeiPcdDbBinary, sizeof Header);
  UINT64 PartSize = UINT64(Header.ImageLength) + Header.ZeroFillSize;
  if (Header.ImageLength > SectionSize || PartSize > PCD_PEI_PART_MAX_SIZE) {
    ASSERT_NEVER();
    return EFI_VOLUME_CORRUPTED;
  }
  auto *Part = static_cast<UINT8 *>(AddGuidHob(&gPcdDatabaseHobGuid, PartSize));
  if (Part == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroBytes(Part, PartSize);
  CopyBytes(Part, PeiPcdDbBinary, Header.ImageLength);
  if (!PcdCheckPart({Part, static_cast<UINTN>(PartSize)})) {
    // Nobody may adopt a part whose tables run outside it.
    ASSERT_NEVER();
    ZeroBytes(Part, sizeof Header);
    return EFI_VOLUME_CORRUPTED;
  }
  VOID *Callbacks = AddGuidHob(&gPcdCallbackTableHobGuid,
                               UINTN(Header.LocalTokenCount) * PCD_PEI_CALLBACKS_PER_TOKEN * sizeof(EFI_PCD_CALLBACK));
  if (Callbacks == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroBytes(Callbacks, UINTN(Header.LocalTokenCount) * PCD_PEI_CALLBACKS_PER_TOKEN * sizeof(EFI_PCD_CALLBACK));

  Status = (*PeiServices)->InstallPpi(PeiServices, mPpiList);
  ASSERT_EFI_ERROR(Status);
  Status = (*PeiServices)->InstallPpi(PeiServices, mPpiList2);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return LedgretEntry(FileHandle, PeiServices);
}
