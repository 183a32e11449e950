// Package lists: publishing an image's packages, removing them, listing
// every list, and the forms packages of a list (their form sets, and the
// dynamic part of a form rewritten between two labels). Every walk over
// exported bytes stops at a package or opcode shorter than its header.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

constinit const EFI_GUID gIfrExtensionGuid = IFR_EXTENSION_GUID;

namespace {

constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kMaxPackageLength = 0xFFFFFF;

UINT32 Read32(const UINT8 *P) {
  UINT32 Value;
  CopyBytes(&Value, P, sizeof(Value));
  return Value;
}

void Write32(UINT8 *P, UINT32 Value) { CopyBytes(P, &Value, sizeof(Value)); }

// A package's 24-bit length and its type.
UINTN PackageLength(const UINT8 *P) { return P[0] | (P[1] << 8) | (static_cast<UINTN>(P[2]) << 16); }

void SetPackageLength(UINT8 *P, UINTN Length, UINT8 Type) {
  P[0] = static_cast<UINT8>(Length);
  P[1] = static_cast<UINT8>(Length >> 8);
  P[2] = static_cast<UINT8>(Length >> 16);
  P[3] = Type;
}

UINTN OpCodeLength(const UINT8 *P) { return P[1] & 0x7F; }

// An exported package list in new pool: its bytes and their size (the
// header's PackageLength, bounded by what was exported).
struct ExportedList {
  PoolPointer<UINT8> Bytes;
  UINTN Size = 0;
};

// Exports one list: a size probe that must answer EFI_BUFFER_TOO_SMALL, a
// buffer, and the export itself.
EFI_STATUS ExportList(EFI_HII_HANDLE HiiHandle, ExportedList *Out) {
  UINTN Size = 0;
  EFI_STATUS Status = HiiDatabaseService->ExportPackageLists(HiiDatabaseService, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Out->Bytes.Reset(static_cast<UINT8 *>(AllocateBootPool(Size)));
  if (!Out->Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = HiiDatabaseService->ExportPackageLists(HiiDatabaseService, HiiHandle, &Size,
                                                  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out->Bytes.Get()));
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A list is never shorter than its header, whatever its length says.
  if (Size < kListHeaderSize) {
    return EFI_NOT_FOUND;
  }
  Out->Size = MIN<UINTN>(Read32(Out->Bytes.Get() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)), Size);
  if (Out->Size < kListHeaderSize) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// The package at Offset of a list of Size bytes, when it is whole: its
// length, or 0.
UINTN PackageAt(const UINT8 *List, UINTN Size, UINTN Offset) {
  if (Offset + kPackageHeaderSize > Size) {
    return 0;
  }
  UINTN Length = PackageLength(List + Offset);
  return Length >= kPackageHeaderSize && Length <= Size - Offset ? Length : 0;
}

// The opcode at Offset of a package of End bytes, when it is whole: its
// length, or 0.
UINTN OpCodeAt(const UINT8 *Package, UINTN End, UINTN Offset) {
  if (Offset + sizeof(EFI_IFR_OP_HEADER) > End) {
    return 0;
  }
  UINTN Length = OpCodeLength(Package + Offset);
  return Length >= sizeof(EFI_IFR_OP_HEADER) && Length <= End - Offset ? Length : 0;
}

// Whether every opcode of a forms package of Length bytes is whole, so that
// its rest can be copied as it stands.
BOOLEAN OpCodesWhole(const UINT8 *Package, UINTN Length) {
  UINTN Op = kPackageHeaderSize;
  for (UINTN OpLength; Op < Length; Op += OpLength) {
    OpLength = OpCodeAt(Package, Length, Op);
    if (OpLength == 0) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

EFIAPI EFI_HII_HANDLE PublishHiiPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  ASSERT (PackageListGuid != ((void *) 0));
  if (PackageListGuid == nullptr) {
    return nullptr;
  }
  // The package bytes of every array; an array shorter than its own length
  // field is refused rather than counted as a huge one.
  UINT64 Sum = 0;
  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != nullptr; Array = VA_ARG(Args, const UINT8 *)) {
    UINT32 Length = Read32(Array);
    if (Length < sizeof(UINT32)) {
      Sum = MAX_UINT64;
      break;
    }
    Sum += Length - sizeof(UINT32);
  }
  VA_END(Args);
  if (Sum == 0 || Sum > MAX_UINT32 - kListHeaderSize - kPackageHeaderSize) {
    return nullptr;
  }
  UINTN Size = static_cast<UINTN>(Sum) + kListHeaderSize + kPackageHeaderSize;
  // Not cleared: the header, the packages and the end package below write
  // every byte of it (a Shell's start clears some 170 KB for nothing else).
  PoolPointer<UINT8> List(static_cast<UINT8 *>(AllocateBootPool(Size)));
  if (!List) {
    return nullptr;
  }
  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.Get());
  StoreGuid(&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = static_cast<UINT32>(Size);
  UINT8 *Cursor = List.Get() + kListHeaderSize;
  VA_START(Args, DeviceHandle);
  for (const UINT8 *Array = VA_ARG(Args, const UINT8 *); Array != nullptr; Array = VA_ARG(Args, const UINT8 *)) {
    UINT32 Length = Read32(Array) - sizeof(UINT32);
    CopyBytes(Cursor, Array + sizeof(UINT32), Length);
    Cursor += Length;
  }
  VA_END(Args);
  SetPackageLength(Cursor, kPackageHeaderSize, EFI_HII_PACKAGE_END);
  // The database keeps its own copy; this one is freed either way.
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = HiiDatabaseService->NewPackageList(HiiDatabaseService, Header, DeviceHandle, &Handle);
  return EFI_ERROR(Status) ? nullptr : Handle;
}

EFIAPI VOID RemoveHiiPackageList(EFI_HII_HANDLE HiiHandle) {
  ASSERT (HiiHandle != ((void *) 0));
  if (HiiHandle == nullptr) {
    return;
  }
  EFI_STATUS Status = HiiDatabaseService->RemovePackageList(HiiDatabaseService, HiiHandle);
  ASSERT_EFI_ERROR (Status);
}

EFIAPI EFI_HII_HANDLE *ListAllHiiHandles(VOID) {
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  EFI_STATUS Status =
      HiiDatabaseService->ListPackageLists(HiiDatabaseService, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One pointer more, left NULL, ends the array.
  auto *Handles = static_cast<EFI_HII_HANDLE *>(AllocateClearedPool(Size + sizeof(EFI_HII_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  Status = HiiDatabaseService->ListPackageLists(HiiDatabaseService, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles);
  if (EFI_ERROR(Status)) {
    ReleasePool(Handles);
    return nullptr;
  }
  return Handles;
}

EFIAPI EFI_STATUS GetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize) {
  if (Buffer == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *BufferSize = 0;
  ExportedList Export;
  EFI_STATUS Status = ExportList(HiiHandle, &Export);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *List = Export.Bytes.Get();
  UINT8 *Result = nullptr;
  UINTN ResultSize = 0;
  for (UINTN Offset = kListHeaderSize, Length; (Length = PackageAt(List, Export.Size, Offset)) != 0; Offset += Length) {
    if (List[Offset + 3] == EFI_HII_PACKAGE_END) {
      break;
    }
    if (List[Offset + 3] != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    const UINT8 *Package = List + Offset;
    for (UINTN Op = kPackageHeaderSize, OpLength; (OpLength = OpCodeAt(Package, Length, Op)) != 0; Op += OpLength) {
      if (Package[Op] != EFI_IFR_FORM_SET_OP) {
        continue;
      }
      // The first form set of each package, after those found before.
      UINT8 *Grown = static_cast<UINT8 *>(ResizePool(ResultSize, ResultSize + OpLength, Result));
      if (Grown == nullptr) {
        if (Result != nullptr) {
          ReleasePool(Result);
        }
        return EFI_OUT_OF_RESOURCES;
      }
      Result = Grown;
      CopyBytes(Result + ResultSize, Package + Op, OpLength);
      ResultSize += OpLength;
      break;
    }
  }
  if (Result == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Buffer = reinterpret_cast<EFI_IFR_FORM_SET *>(Result);
  *BufferSize = ResultSize;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS UpdateFormBetweenLabels(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                          VOID *StartOpCodeHandle, VOID *EndOpCodeHandle) {
  ASSERT (HiiHandle != ((void *) 0));
  ASSERT (StartOpCodeHandle != ((void *) 0));
  if (HiiHandle == nullptr || StartOpCodeHandle == nullptr || FormSetGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Start = static_cast<IFR_OPCODE_BUFFER *>(StartOpCodeHandle);
  auto *End = static_cast<IFR_OPCODE_BUFFER *>(EndOpCodeHandle);
  // Each buffer begins with its label.
  UINTN StartLabel = Start->Data != nullptr ? OpCodeAt(Start->Data, Start->Used, 0) : 0;
  UINTN EndLabel = End != nullptr && End->Data != nullptr ? OpCodeAt(End->Data, End->Used, 0) : 0;
  if (StartLabel == 0 || (End != nullptr && EndLabel == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  ExportedList Export;
  EFI_STATUS Status = ExportList(HiiHandle, &Export);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *List = Export.Bytes.Get();
  // Every forms package may take one insertion: the new list has room for
  // the start buffer's opcodes once per forms package, and the scratch
  // package for one insertion into the largest package.
  UINTN FormsPackages = 0;
  for (UINTN Offset = kListHeaderSize, Length; (Length = PackageAt(List, Export.Size, Offset)) != 0; Offset += Length) {
    FormsPackages += List[Offset + 3] == EFI_HII_PACKAGE_FORMS ? 1 : 0;
  }
  UINT64 NewSize = Export.Size + static_cast<UINT64>(FormsPackages) * Start->Used;
  if (NewSize > MAX_UINT32) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<UINT8> NewList(static_cast<UINT8 *>(AllocateClearedPool(static_cast<UINTN>(NewSize))));
  PoolPointer<UINT8> Scratch(static_cast<UINT8 *>(AllocateClearedPool(Export.Size + Start->Used)));
  if (!NewList || !Scratch) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(NewList.Get(), List, kListHeaderSize);
  UINTN Out = kListHeaderSize;
  BOOLEAN Updated = FALSE;
  UINTN Offset = kListHeaderSize;
  for (UINTN Length; Offset < Export.Size; Offset += Length) {
    Length = PackageAt(List, Export.Size, Offset);
    if (Length == 0) {
      return EFI_NOT_FOUND;  // a malformed export: nothing is updated
    }
    const UINT8 *Package = List + Offset;
    BOOLEAN Replaced = FALSE;
    if (Package[3] == EFI_HII_PACKAGE_FORMS) {
      if (!OpCodesWhole(Package, Length)) {
        return EFI_NOT_FOUND;  // a forms package with a broken opcode: nothing is updated
      }
      BOOLEAN FormSetMatch = FALSE;
      BOOLEAN FormMatch = FALSE;
      UINT8 *S = Scratch.Get();
      UINTN Written = kPackageHeaderSize;
      for (UINTN Op = kPackageHeaderSize, OpLength; Op < Length; Op += OpLength) {
        OpLength = OpCodeAt(Package, Length, Op);
        const UINT8 *OpCode = Package + Op;
        if (OpCode[0] == EFI_IFR_FORM_SET_OP) {
          // The GUID sits unaligned in the package: compared as bytes.
          FormSetMatch = OpLength >= OFFSET_OF(EFI_IFR_FORM_SET, Guid) + sizeof(EFI_GUID) &&
                         CompareBytes(OpCode + OFFSET_OF(EFI_IFR_FORM_SET, Guid), FormSetGuid, sizeof(EFI_GUID)) == 0;
        } else if (OpCode[0] == EFI_IFR_FORM_OP || OpCode[0] == EFI_IFR_FORM_MAP_OP) {
          UINT16 Id = 0;
          if (OpLength >= 4) {
            CopyBytes(&Id, OpCode + 2, sizeof(Id));
          }
          FormMatch = OpLength >= 4 && Id == FormId;
        }
        CopyBytes(S + Written, OpCode, OpLength);
        Written += OpLength;
        if (!(FormSetMatch && FormMatch && OpLength == StartLabel && CompareBytes(OpCode, Start->Data, OpLength) == 0)) {
          continue;
        }
        // The start label: what follows it, up to the end label (or nothing,
        // without an end buffer), gives way to the start buffer's opcodes.
        UINTN Rest = Op + OpLength;
        if (End != nullptr) {
          UINTN Found = 0;
          for (UINTN At = Rest, AtLength; (AtLength = OpCodeAt(Package, Length, At)) != 0; At += AtLength) {
            if (AtLength == EndLabel && CompareBytes(Package + At, End->Data, EndLabel) == 0) {
              Found = At;
              break;
            }
          }
          if (Found == 0) {
            break;  // no end label: the package stays as it was
          }
          Rest = Found;
        }
        CopyBytes(S + Written, Start->Data + StartLabel, Start->Used - StartLabel);
        Written += Start->Used - StartLabel;
        CopyBytes(S + Written, Package + Rest, Length - Rest);
        Written += Length - Rest;
        if (Written > kMaxPackageLength) {
          return EFI_OUT_OF_RESOURCES;
        }
        SetPackageLength(S, Written, EFI_HII_PACKAGE_FORMS);
        CopyBytes(NewList.Get() + Out, S, Written);
        Out += Written;
        Replaced = TRUE;
        Updated = TRUE;
        break;
      }
    }
    if (!Replaced) {
      CopyBytes(NewList.Get() + Out, Package, Length);
      Out += Length;
    }
    if (Package[3] == EFI_HII_PACKAGE_END) {
      break;
    }
  }
  if (!Updated) {
    return EFI_NOT_FOUND;
  }
  Write32(NewList.Get() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), static_cast<UINT32>(Out));
  return HiiDatabaseService->UpdatePackageList(HiiDatabaseService, HiiHandle,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(NewList.Get()));
}
