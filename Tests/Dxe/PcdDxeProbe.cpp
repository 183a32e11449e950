// A test application that drives the configuration database's DXE
// protocols over the test database of Tests/Pei/PcdProbe.pcd, served by
// Ledgrin, and prints every answer for the scenario to compare: both parts
// in one space of numbers, a PEI value set in DXE seen in the HOB, values
// kept in variables (a new variable made of the defaults, an existing one
// grown), callbacks, enumeration across the parts, SKUs and the variable
// lock of read-only values.
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/PcdDatabase.h>
#include <Library/PcdDatabaseLib.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PcdToken.h>
#include <Protocol/PiPcd.h>
#include <Protocol/PiPcdInfo.h>
#include <Protocol/VariableLock.h>

namespace {

EFI_GUID mProbeSpace = {0xF3EDCC2F, 0x756A, 0x40E4, {0x9A, 0x3F, 0x4E, 0x5D, 0x67, 0x1D, 0xAC, 0x97}};
EFI_GUID mProbeVendor = {0x6CACC0C0, 0x9704, 0x4933, {0x95, 0x1A, 0x80, 0x96, 0x8E, 0x4A, 0xF1, 0x2E}};

UINTN mCalls = 0;

// The boot services take their GUIDs without const.
EFI_GUID *Guid(const EFI_GUID &G) { return const_cast<EFI_GUID *>(&G); }

EFIAPI VOID Watch(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) { mCalls++; }

// The variable lock protocol as the variable driver would offer it: the
// probe notes what it is asked to lock.
EFIAPI EFI_STATUS RequestToLock(const VARIABLE_LOCK_REQUEST_PROTOCOL *, const CHAR16 *Name, const EFI_GUID *) {
  ConsolePrint(u"lock requested: %s\r\n", Name);
  return EFI_SUCCESS;
}
VARIABLE_LOCK_REQUEST_PROTOCOL mVariableLock = {RequestToLock};

// A variable's bytes and attributes, a line.
VOID ShowVariable(const CHAR16 *Name) {
  UINT8 Data[64];
  UINTN Size = sizeof Data;
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &mProbeVendor, &Attributes, &Size, Data);
  ConsolePrint(u"%s: %r", Name, Status);
  if (!EFI_ERROR(Status)) {
    ConsolePrint(u", attributes %u, %u bytes:", Attributes, (UINT32)Size);
    for (UINTN I = 0; I < Size; I++) {
      ConsolePrint(u" %02x", Data[I]);
    }
  }
  ConsolePrint(u"\r\n");
}

// The PEI part in its HOB, as a DXE module reads it directly.
PCD_PART PeiPartInHob() {
  for (auto *Hob = static_cast<UINT8 *>(GetHobListPointer()); Hob != nullptr;) {
    auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof *Header) {
      break;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        CompareGuid(&reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob)->Name, &gPcdDatabaseHobGuid)) {
      return {Hob + sizeof(EFI_HOB_GUID_TYPE), UINTN(Header->HobLength - sizeof(EFI_HOB_GUID_TYPE))};
    }
    Hob += Header->HobLength;
  }
  return {};
}

}  // namespace

EFIAPI EFI_STATUS PcdDxeProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PCD_TOKEN_PROTOCOL *Pcd = nullptr;
  EFI_PCD_PROTOCOL *Pi = nullptr;
  GET_PCD_INFO_PROTOCOL *Info = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PiInfo = nullptr;
  gBS->LocateProtocol(Guid(gPcdProtocolGuid), nullptr, (VOID **)&Pcd);
  gBS->LocateProtocol(Guid(gEfiPcdProtocolGuid), nullptr, (VOID **)&Pi);
  gBS->LocateProtocol(Guid(gGetPcdInfoProtocolGuid), nullptr, (VOID **)&Info);
  gBS->LocateProtocol(Guid(gEfiGetPcdInfoProtocolGuid), nullptr, (VOID **)&PiInfo);
  if (Pcd == nullptr || Pi == nullptr || Info == nullptr || PiInfo == nullptr) {
    ConsolePrint(u"the database's protocols are not all there\r\n");
    return EFI_NOT_FOUND;
  }

  // Both parts: the PEI part's values as PEI left them, the DXE part's
  // numbered on from P + 1.
  ConsolePrint(u"PEI: 16 0x%x, 32 0x%x, text \"%a\"; DXE: 0x%x\r\n", Pcd->Get16(3), Pcd->Get32(4),
               (const CHAR8 *)Pcd->GetPtr(7), Pcd->Get32(18));
  EFI_STATUS Status = Pcd->Set32(4, 0xC0FFEE);
  UINT32 InHob = 0;
  PCD_PART Hob = PeiPartInHob();
  UINT32 Resolved = 0;
  if (Hob.Base != nullptr && PcdResolveLocalToken(Hob, 3, 0, &Resolved)) {
    CopyBytes(&InHob, PcdValueLocation(Hob, Resolved, 4, nullptr), 4);
  }
  ConsolePrint(u"PEI token set in DXE: %r, the HOB holds 0x%x\r\n", Status, InHob);

  // Callbacks: a list per token, each function once.
  Pcd->CallbackOnSet(nullptr, 18, Watch);
  Pcd->CallbackOnSet(nullptr, 18, Watch);
  Pcd->Set32(18, 8);
  EFI_STATUS Cancel = Pcd->CancelCallback(nullptr, 18, Watch);
  EFI_STATUS Again = Pcd->CancelCallback(nullptr, 18, Watch);
  ConsolePrint(u"callbacks: %u call(s) for one set; cancel %r, again %r; now %u\r\n", (UINT32)mCalls, Cancel, Again,
               Pcd->Get32(18));

  // Enumeration across the parts.
  UINTN Token = 0;
  ConsolePrint(u"tokens:");
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) {
    ConsolePrint(u" %u", (UINT32)Token);
  }
  ConsolePrint(u"\r\nprobe space:");
  Token = 0;
  while (Pi->GetNextToken(&mProbeSpace, &Token) == EFI_SUCCESS) {
    ConsolePrint(u" %u", (UINT32)Token);
  }
  ConsolePrint(u"\r\nspaces:");
  const EFI_GUID *Space = nullptr;
  while (Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS) {
    ConsolePrint(u" %g", Space);
  }
  ConsolePrint(u"\r\nex across the parts: 0x%x 0x%x\r\n", Pi->Get16(&mProbeSpace, 1), Pi->Get32(&mProbeSpace, 9));
  EFI_PCD_INFO PcdInfo;
  Status = Info->GetInfo(19, &PcdInfo);
  ConsolePrint(u"info 19: %r type %u size %u %a\r\n", Status, PcdInfo.PcdType, (UINT32)PcdInfo.PcdSize,
               PcdInfo.PcdName);
  gBS->FreePool(PcdInfo.PcdName);

  // Values kept in variables.
  ConsolePrint(u"hii defaults: 0x%x %u\r\n", Pcd->Get16(19), Pcd->Get8(20));
  Status = Pcd->Set16(19, 0x1234);
  ConsolePrint(u"hii set without a variable: %r, now 0x%x\r\n", Status, Pcd->Get16(19));
  ShowVariable(u"PcdDxeSetup");
  UINT8 Eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  gRT->SetVariable(const_cast<CHAR16 *>(u"PcdDxeGrow"), &mProbeVendor, 3, sizeof Eight, Eight);
  Status = Pcd->Set32(21, 0xAABBCCDD);
  ConsolePrint(u"hii set past an 8-byte variable: %r\r\n", Status);
  ShowVariable(u"PcdDxeGrow");
  Status = Pcd->Set16(21, 1);
  ConsolePrint(u"hii set of the wrong width: %r\r\n", Status);

  // SKUs: the DXE part's choice governs both parts.
  Pcd->SetSku(5);
  ConsolePrint(u"SKU %u: PEI value %u, \"%a\"\r\n", (UINT32)PiInfo->GetSku(), Pcd->Get32(9),
               (const CHAR8 *)Pcd->GetPtr(10));

  // The variable lock protocol arrives: the read-only value's variable.
  EFI_HANDLE Handle = nullptr;
  gBS->InstallProtocolInterface(&Handle, Guid(gVariableLockRequestProtocolGuid), EFI_NATIVE_INTERFACE, &mVariableLock);
  gBS->UninstallProtocolInterface(Handle, Guid(gVariableLockRequestProtocolGuid), &mVariableLock);
  return EFI_SUCCESS;
}
