// Fuzzes the forms-package walks of the HII library: the input is the
// package list that a stand-in database exports, whatever its lengths say.
// Finding form sets and rewriting a form between labels must stay inside
// the exported bytes and the buffers they allocate, and a list handed back
// to the database must be whole: packages that fill it exactly, and forms
// packages of whole opcodes.
#include <HostBootServices.h>
#include <HostMachine.h>

#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> *gExport;

EFI_STATUS EFIAPI Export(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *BufferSize,
                         EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (*BufferSize < gExport->size()) {
    *BufferSize = gExport->size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!gExport->empty()) {
    std::memcpy(Buffer, gExport->data(), gExport->size());
  }
  *BufferSize = gExport->size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Update(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, CONST EFI_HII_PACKAGE_LIST_HEADER *List) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(List);
  uint32_t Length = List->PackageLength;
  if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    std::abort();
  }
  size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset < Length) {
    if (Offset + 4 > Length) {
      std::abort();
    }
    size_t Package = Bytes[Offset] | (Bytes[Offset + 1] << 8) | (Bytes[Offset + 2] << 16);
    if (Package < 4 || Offset + Package > Length) {
      std::abort();  // a list the library built wrongly
    }
    if (Bytes[Offset + 3] == EFI_HII_PACKAGE_FORMS) {
      for (size_t Op = 4; Op < Package;) {
        size_t OpLength = Op + 2 <= Package ? (Bytes[Offset + Op + 1] & 0x7F) : 0;
        if (OpLength < 2 || Op + OpLength > Package) {
          std::abort();  // a forms package with a broken opcode
        }
        Op += OpLength;
      }
    }
    Offset += Package;
  }
  return EFI_SUCCESS;
}

VOID *LabelBuffer(UINT16 Number, int Extra) {
  VOID *Handle = CreateOpCodeBuffer();
  auto *L = reinterpret_cast<IFR_GUID_LABEL *>(EmitLabelGuidOpCode(Handle, &gIfrExtensionGuid, nullptr, sizeof(IFR_GUID_LABEL)));
  L->ExtendOpCode = IFR_EXTENSION_OP_LABEL;
  L->Number = Number;
  for (int I = 0; I < Extra; ++I) {
    EmitSubtitleOpCode(Handle, static_cast<EFI_STRING_ID>(I + 1), 0, 0, 0);
  }
  return Handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static host::Machine *Vm = [] {
    auto *M = new host::Machine();
    HostMachineBind(M->Ops());
    return M;
  }();
  static host::BootServices *Boot = new host::BootServices();
  static EFI_SYSTEM_TABLE *St = [] {
    auto *T = new EFI_SYSTEM_TABLE{};
    T->BootServices = Boot->Table();
    return T;
  }();
  static EFI_HII_DATABASE_PROTOCOL Database = {};
  (void)Vm;
  if (Size < 18 || Size > 0x20000) {
    return 0;
  }
  UefiBootServicesTableLibConstructor(St, St);
  Database.ExportPackageLists = Export;
  Database.UpdatePackageList = Update;
  HiiDatabaseService = &Database;

  // The form id and form-set GUID to look for, then the exported list.
  EFI_FORM_ID FormId = static_cast<EFI_FORM_ID>(Data[0] | (Data[1] << 8));
  EFI_GUID FormSet;
  std::memcpy(&FormSet, Data + 2, sizeof(FormSet));
  std::vector<uint8_t> Exported(Data + 18, Data + Size);
  gExport = &Exported;

  EFI_IFR_FORM_SET *Sets = nullptr;
  UINTN SetsSize = 0;
  if (GetFormSetOpCodes(&Database, &Sets, &SetsSize) == EFI_SUCCESS) {
    Boot->Table()->FreePool(Sets);
  }
  VOID *Start = LabelBuffer(0x1000, 3);
  VOID *End = LabelBuffer(0xFFFF, 0);
  UpdateFormBetweenLabels(&Database, &FormSet, FormId, Start, End);
  UpdateFormBetweenLabels(&Database, &FormSet, FormId, Start, nullptr);
  DestroyOpCodeBuffer(Start);
  DestroyOpCodeBuffer(End);
  return 0;
}
