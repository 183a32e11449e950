// Ledgrin: the configuration database in the DXE phase. It joins the PEI
// part, used in place in the HOB that Ledgret left (values set here are
// written back there), and its own DXE part, read from a raw section of its
// file, into one space of token numbers, and installs the four DXE
// interfaces on a new handle. Reads and writes hold one lock at TPL_NOTIFY;
// change callbacks run outside it, from a list per token. HII-backed values
// are read from and written to their variables, and the variables of
// read-only ones are locked once the variable lock protocol is there.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PcdServices.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PcdToken.h>
#include <Protocol/PiPcd.h>
#include <Protocol/PiPcdInfo.h>
#include <Protocol/VariableLock.h>

namespace {

// The driver's own file, whose raw section holds the DXE part.
constinit const EFI_GUID mLedgrinFileGuid = {0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};

struct PCD_DATABASE {
  PCD_PART PeiDb;  // the HOB's data, or a zeroed header
  PCD_PART DxeDb;  // the pool copy of the DXE part
};
constinit PCD_DATABASE mPcdDatabase = {};
constinit UINTN mPcdTotalTokenCount = 0;

struct CALLBACK_ENTRY {
  LIST_LINK Node;
  EFI_PCD_CALLBACK CallbackFn;
};
// A list head per token, token n at index n - 1.
constinit LIST_LINK *mCallbackFnTable = nullptr;

constinit TPL_LOCK mDatabaseLock = {TPL_NOTIFY, TPL_APPLICATION, EfiLockReleased};

constinit EFI_EVENT mVariableLockEvent = nullptr;
constinit VOID *mVariableLockRegistration = nullptr;

struct DxePhase;
using Services = PcdServices<DxePhase>;

struct DxePhase {
  static constexpr bool kDxe = true;
  static constexpr const CHAR8 *kModule = "Ledgrin";

  static PCD_DATABASE_VIEW View() {
    PCD_DATABASE_VIEW View = {};
    View.Pei = mPcdDatabase.PeiDb;
    View.Dxe = mPcdDatabase.DxeDb;
    if (View.Dxe.Base == nullptr) {
      View.Pei.Size = 0;
      return View;
    }
    PcdCountView(View);
    View.SkuId = PcdCurrentSkuId(View.Dxe);
    return View;
  }

  static VOID Lock() { AcquireTplLock(&mDatabaseLock); }
  static VOID Unlock() { ReleaseTplLock(&mDatabaseLock); }

  static VOID RunCallbacks(const EFI_GUID *Guid, UINTN CallbackToken, UINTN Token, VOID *Data, UINTN Size) {
    if (mCallbackFnTable == nullptr || Token == 0 || Token > mPcdTotalTokenCount) {
      return;
    }
    LIST_LINK *Head = &mCallbackFnTable[Token - 1];
    // A callback may cancel itself: the next node is taken first.
    for (LIST_LINK *Node = GetFirstNode(Head); !IsListEnd(Head, Node);) {
      auto *Entry = BASE_CR(Node, CALLBACK_ENTRY, Node);
      Node = GetNodeAfter(Head, Node);
      Entry->CallbackFn(Guid, Guid != nullptr ? CallbackToken : Token, Data, Size);
    }
  }

  // A list per token: a function is in it once; cancelling takes it out.
  static EFI_STATUS SetCallback(const EFI_GUID *Guid, UINTN Token, EFI_PCD_CALLBACK Function, bool Register) {
    if (mCallbackFnTable == nullptr || Token == 0 || Token > mPcdTotalTokenCount) {
      return Guid != nullptr ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
    }
    LIST_LINK *Head = &mCallbackFnTable[Token - 1];
    for (LIST_LINK *Node = GetFirstNode(Head); !IsListEnd(Head, Node); Node = GetNodeAfter(Head, Node)) {
      auto *Entry = BASE_CR(Node, CALLBACK_ENTRY, Node);
      if (Entry->CallbackFn == Function) {
        if (!Register) {
          RemoveListEntry(Node);
          ReleasePool(Entry);
        }
        return EFI_SUCCESS;
      }
    }
    if (!Register) {
      return EFI_INVALID_PARAMETER;
    }
    auto *FnTableEntry = static_cast<CALLBACK_ENTRY *>(AllocateBootPool(sizeof(CALLBACK_ENTRY)));
    ASSERT(FnTableEntry != ((void *) 0));
    if (FnTableEntry == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    FnTableEntry->CallbackFn = Function;
    InsertListTail(Head, &FnTableEntry->Node);
    return EFI_SUCCESS;
  }

  // Copies the variable's bytes over the default when the variable holds
  // them; the default stays otherwise.
  static VOID RefreshHii(const PCD_HII_VALUE_RECORD &Record, const CHAR16 *Name, const EFI_GUID *Vendor,
                         UINT8 *Default, UINTN WantedSize, UINTN MaximumSize) {
    UINTN Size = 0;
    EFI_STATUS Status =
        gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Vendor), nullptr, &Size, nullptr);
    if (Status == EFI_NOT_FOUND) {
      return;
    }
    if (Status != EFI_BUFFER_TOO_SMALL) {
      ASSERT(Status == ((RETURN_STATUS)(0x8000000000000000ULL | (14))));
      return;
    }
    VOID *Buffer = AllocateBootPool(Size);
    ASSERT(Buffer != ((void *) 0));
    if (Buffer == nullptr) {
      return;
    }
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Vendor), nullptr, &Size, Buffer);
    ASSERT(Status == 0);
    if (Status == EFI_SUCCESS && Size >= UINTN(Record.VariableOffset) + WantedSize) {
      UINTN Copy = WantedSize;
      if (Copy == 0) {
        Copy = MaximumSize < Size - Record.VariableOffset ? MaximumSize : Size - Record.VariableOffset;
      }
      CopyBytes(Default, static_cast<UINT8 *>(Buffer) + Record.VariableOffset, Copy);
    }
    ReleasePool(Buffer);
  }

  // Writes the value into its variable: into the variable as it is, grown
  // when the value lies past its end (the gap cleared), or into a new
  // variable made of the defaults of every value it holds.
  static EFI_STATUS WriteHii(const PCD_DATABASE_VIEW &View, const PCD_HII_VALUE_RECORD &Record, const CHAR16 *Name,
                             const EFI_GUID *Vendor, const VOID *Data, UINTN Size) {
    auto *VariableName = const_cast<CHAR16 *>(Name);
    auto *VendorGuid = const_cast<EFI_GUID *>(Vendor);
    UINTN Offset = Record.VariableOffset;
    UINTN Existing = 0;
    EFI_STATUS Status = gRT->GetVariable(VariableName, VendorGuid, nullptr, &Existing, nullptr);
    UINT32 Attributes = Record.Attributes;
    UINTN NewSize;
    UINT8 *Buffer;
    if (Status == EFI_BUFFER_TOO_SMALL) {
      NewSize = Existing > Offset + Size ? Existing : Offset + Size;
      Buffer = static_cast<UINT8 *>(AllocateClearedPool(NewSize));
      ASSERT(Buffer != ((void *) 0));
      if (Buffer == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      UINT32 Own = 0;
      Status = gRT->GetVariable(VariableName, VendorGuid, &Own, &Existing, Buffer);
      ASSERT_EFI_ERROR(Status);
      if (EFI_ERROR(Status)) {
        ReleasePool(Buffer);
        return Status;
      }
      Attributes = Attributes != 0 ? Attributes : Own;
    } else if (Status == EFI_NOT_FOUND) {
      NewSize = CollectHiiVariableImage(View, Name, Vendor, nullptr);
      NewSize = NewSize > Offset + Size ? NewSize : Offset + Size;
      Buffer = static_cast<UINT8 *>(AllocateClearedPool(NewSize));
      ASSERT(Buffer != ((void *) 0));
      if (Buffer == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      CollectHiiVariableImage(View, Name, Vendor, Buffer);
      Attributes = Attributes != 0 ? Attributes
                                   : EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                         EFI_VARIABLE_RUNTIME_ACCESS;
    } else {
      return Status;
    }
    CopyBytes(Buffer + Offset, Data, Size);
    Status = gRT->SetVariable(VariableName, VendorGuid, Attributes, NewSize, Buffer);
    ReleasePool(Buffer);
    return Status;
  }

  // The size of the variable (Name, Vendor) that the defaults of every
  // value it holds make up; with Buffer, the defaults copied into it.
  static UINTN CollectHiiVariableImage(const PCD_DATABASE_VIEW &View, const CHAR16 *Name, const EFI_GUID *Vendor,
                                       UINT8 *Buffer) {
    UINTN Size = 0;
    for (UINTN Token = 1; Token <= View.Total(); Token++) {
      PCD_PART Part = Token <= View.PeiCount ? View.Pei : View.Dxe;
      UINTN Index = Token <= View.PeiCount ? Token - 1 : Token - 1 - View.PeiCount;
      UINT32 Resolved;
      if (!PcdResolveLocalToken(Part, Index, View.SkuId, &Resolved)) {
        continue;
      }
      UINT32 Kind = Resolved & PCD_STORAGE_KIND_MASK;
      if (Kind != PCD_KIND_HII && Kind != PCD_KIND_HII_STRING) {
        continue;
      }
      UINTN TokenSize = PcdTokenSize(Part, Index, View.SkuId);
      PCD_HII_VALUE_RECORD Record;
      const UINT8 *Default = PcdValueLocation(Part, Resolved, TokenSize, &Record);
      const CHAR16 *VariableName;
      const EFI_GUID *VendorGuid;
      if (Default == nullptr || !PcdHiiVariable(Part, &Record, &VariableName, &VendorGuid) ||
          !CompareGuid(VendorGuid, Vendor) || StrCompare(VariableName, Name) != 0) {
        continue;
      }
      UINTN End = UINTN(Record.VariableOffset) + TokenSize;
      if (Buffer != nullptr) {
        CopyBytes(Buffer + Record.VariableOffset, Default, TokenSize);
      }
      Size = End > Size ? End : Size;
    }
    return Size;
  }

  static VOID *Allocate(UINTN Size) { return AllocateBootPool(Size); }
};

constinit const PCD_TOKEN_PROTOCOL mPcdInstance = Services::TokenInterface();
constinit const EFI_PCD_PROTOCOL mPiPcdInstance = Services::PiInterface();
constinit const GET_PCD_INFO_PROTOCOL mPcdInfoInstance = Services::InfoInterface();
constinit const EFI_GET_PCD_INFO_PROTOCOL mPiPcdInfoInstance = Services::PiInfoInterface();

// Asks for the variables of the read-only HII values of one part to be
// locked, once per token.
VOID LockReadOnlyHiiVariables(VARIABLE_LOCK_REQUEST_PROTOCOL *VariableLock, PCD_PART Part, UINTN Count,
                              UINT64 SkuId) {
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Resolved;
    if (!PcdResolveLocalToken(Part, Index, SkuId, &Resolved)) {
      continue;
    }
    UINT32 Kind = Resolved & PCD_STORAGE_KIND_MASK;
    if (Kind != PCD_KIND_HII && Kind != PCD_KIND_HII_STRING) {
      continue;
    }
    PCD_HII_VALUE_RECORD Record;
    const CHAR16 *Name;
    const EFI_GUID *Vendor;
    if (PcdValueLocation(Part, Resolved, 0, &Record) == nullptr || (Record.AccessFlags & PCD_HII_READ_ONLY) == 0 ||
        !PcdHiiVariable(Part, &Record, &Name, &Vendor)) {
      continue;
    }
    EFI_STATUS Status = VariableLock->RequestToLock(VariableLock, Name, Vendor);
    ASSERT_EFI_ERROR(Status);
  }
}

EFIAPI VOID OnVariableLockInstalled(EFI_EVENT Event, VOID *Context) {
  VARIABLE_LOCK_REQUEST_PROTOCOL *VariableLock = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gVariableLockRequestProtocolGuid), nullptr, (VOID **)&VariableLock))) {
    return;
  }
  PCD_DATABASE_VIEW View = DxePhase::View();
  LockReadOnlyHiiVariables(VariableLock, View.Pei, View.PeiCount, View.SkuId);
  LockReadOnlyHiiVariables(VariableLock, View.Dxe, View.DxeCount, View.SkuId);
}

// The DXE part from the driver's own file: a pool copy followed by its zero
// fill, or FALSE when there is none that holds together.
BOOLEAN ReadDxePart(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&LoadedImage);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  Status = gBS->HandleProtocol(LoadedImage->DeviceHandle, const_cast<EFI_GUID *>(&gEfiFirmwareVolume2ProtocolGuid), (VOID **)&Fv);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  VOID *Section = nullptr;
  UINTN SectionSize = 0;
  UINT32 AuthenticationStatus = 0;
  Status = Fv->ReadSection(Fv, &mLedgrinFileGuid, EFI_SECTION_RAW, 0, &Section, &SectionSize, &AuthenticationStatus);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  mPcdDatabase.DxeDb.Base = static_cast<UINT8 *>(Section);
  ASSERT(mPcdDatabase.DxeDb.Base != ((void *) 0));
  PCD_DATABASE_IMAGE Header;
  if (!PcdIsDatabaseImage(Section, SectionSize)) {
    ASSERT_NEVER();
    ReleasePool(Section);
    mPcdDatabase.DxeDb.Base = nullptr;
    return FALSE;
  }
  CopyBytes(&Header, Section, sizeof Header);
  UINT64 PartSize = UINT64(Header.ImageLength) + Header.ZeroFillSize;
  auto *LedgrinDb = Header.ImageLength <= SectionSize ? static_cast<UINT8 *>(AllocateClearedPool(PartSize)) : nullptr;
  ASSERT(LedgrinDb != ((void *) 0));
  if (LedgrinDb != nullptr) {
    CopyBytes(LedgrinDb, Section, Header.ImageLength);
  }
  ReleasePool(Section);
  mPcdDatabase.DxeDb = {LedgrinDb, LedgrinDb != nullptr ? static_cast<UINTN>(PartSize) : 0};
  if (LedgrinDb == nullptr || !PcdCheckPart(mPcdDatabase.DxeDb)) {
    ASSERT_NEVER();
    if (LedgrinDb != nullptr) {
      ReleasePool(LedgrinDb);
    }
    mPcdDatabase.DxeDb = {};
    return FALSE;
  }
  return TRUE;
}

// The PEI part in its HOB, used in place; a zeroed header when there is
// none (or none that holds together).
VOID AdoptPeiPart() {
  auto *HobStart = static_cast<UINT8 *>(GetHobListPointer());
  ASSERT(HobStart != ((void *) 0));
  for (UINT8 *Hob = HobStart; Hob != nullptr;) {
    EFI_HOB_GENERIC_HEADER Header;
    CopyBytes(&Header, Hob, sizeof Header);
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header.HobLength < sizeof Header) {
      break;
    }
    if (Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob)->Name, &gPcdDatabaseHobGuid)) {
      PCD_PART Part = {Hob + sizeof(EFI_HOB_GUID_TYPE), Header.HobLength - sizeof(EFI_HOB_GUID_TYPE)};
      if (PcdCheckPart(Part)) {
        mPcdDatabase.PeiDb = Part;
        PcdSetCurrentSkuId(mPcdDatabase.DxeDb, PcdCurrentSkuId(Part));
        return;
      }
      ASSERT_NEVER();
      break;
    }
    Hob += Header.HobLength;
  }
  auto *Empty = static_cast<UINT8 *>(AllocateClearedPool(sizeof(PCD_DATABASE_IMAGE)));
  ASSERT(mPcdDatabase.PeiDb.Base != ((void *) 0) || Empty != nullptr);
  mPcdDatabase.PeiDb = {Empty, Empty != nullptr ? sizeof(PCD_DATABASE_IMAGE) : 0};
}

}  // namespace

// Adopts the two parts, installs the four protocols on a new handle, and
// watches for the variable lock protocol; the status of the second
// installation.
EFIAPI EFI_STATUS LedgrinEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, &Existing))) {
    if (IsAssertEnabled()) {
      ReportAssertFailure(__FILE__, __LINE__, "&gPcdProtocolGuid already installed in database");
    }
    return EFI_ALREADY_STARTED;
  }
  if (!ReadDxePart(ImageHandle)) {
    return EFI_NOT_FOUND;
  }
  AdoptPeiPart();
  PCD_DATABASE_VIEW View = DxePhase::View();
  mPcdTotalTokenCount = View.Total();
  mCallbackFnTable = static_cast<LIST_LINK *>(AllocateClearedPool((mPcdTotalTokenCount + 1) * sizeof(LIST_LINK)));
  ASSERT(mCallbackFnTable != ((void *) 0));
  if (mCallbackFnTable == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < mPcdTotalTokenCount; I++) {
    InitListHead(&mCallbackFnTable[I]);
  }

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gPcdProtocolGuid, const_cast<PCD_TOKEN_PROTOCOL *>(&mPcdInstance), &gEfiPcdProtocolGuid,
      const_cast<EFI_PCD_PROTOCOL *>(&mPiPcdInstance), nullptr);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &gGetPcdInfoProtocolGuid, const_cast<GET_PCD_INFO_PROTOCOL *>(&mPcdInfoInstance),
      &gEfiGetPcdInfoProtocolGuid, const_cast<EFI_GET_PCD_INFO_PROTOCOL *>(&mPiPcdInfoInstance), nullptr);
  ASSERT_EFI_ERROR(Status);

  // The variable lock protocol may come later, or be there already: the
  // event is signalled once now.
  EFI_STATUS Watched = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnVariableLockInstalled, nullptr,
                                        &mVariableLockEvent);
  if (!EFI_ERROR(Watched)) {
    Watched = gBS->RegisterProtocolNotify(const_cast<EFI_GUID *>(&gVariableLockRequestProtocolGuid), mVariableLockEvent,
                                          &mVariableLockRegistration);
    ASSERT_EFI_ERROR(Watched);
    gBS->SignalEvent(mVariableLockEvent);
  }
  return Status;
}
