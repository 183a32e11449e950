// dmem (also mem): dumps memory, by default the system table with a digest
// of its pointers; with -mmio through the PCI root bridge I/O protocol.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MachineLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// Copies a range of memory into a pool buffer and prints it as hexadecimal rows. DmemCommand fills
// the buffer in one of two ways: through the PCI root bridge protocol when -mmio is given,
// otherwise through MachineReadMemory. Without arguments it shows 512 bytes from the system table.
// PrintSystemTableDigest adds its summary only after a plain memory dump that starts at that
// table.
constexpr CONST CHAR16 *kCommand = u"dmem";
constexpr SHELL_OPTION_ROW kOptions[] = {{u"-mmio", OptFlag}, {nullptr, OptEnd}};

constexpr EFI_GUID kSalTable = {0xEB9D2D32, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kAcpi10Table = {0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kAcpi20Table = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID kMpsTable = {0xEB9D2D2F, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbiosTable = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kSmbios3Table = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// The system table's pointers and the configuration tables it lists.
VOID PrintSystemTableDigest(EFI_SYSTEM_TABLE *Table) {
  // A table that the firmware does not list keeps its 0 and is printed as such.
  UINT64 Sal = 0, Acpi = 0, Acpi20 = 0, Mps = 0, Smbios = 0;
  for (UINTN Index = 0; Index < Table->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = Table->ConfigurationTable[Index];
    UINT64 Address = (UINT64)(UINTN)Entry.VendorTable;
    if (CompareGuid(&Entry.VendorGuid, &kSalTable)) {
      Sal = Address;
    } else if (CompareGuid(&Entry.VendorGuid, &kAcpi10Table)) {
      Acpi = Address;
    } else if (CompareGuid(&Entry.VendorGuid, &kAcpi20Table)) {
      Acpi20 = Address;
    } else if (CompareGuid(&Entry.VendorGuid, &kMpsTable)) {
      Mps = Address;
    } else if (CompareGuid(&Entry.VendorGuid, &kSmbiosTable) || CompareGuid(&Entry.VendorGuid, &kSmbios3Table)) {
      // Both SMBIOS GUIDs share this one slot, so if both are listed, the later entry in the
      // configuration table is the one printed.
      Smbios = Address;
    }
  }
  // Pointers are widened to UINT64 so that the arguments have the same size on 32-bit and 64-bit
  // machines; a change here must keep to the order and widths that the format string expects.
  DEBUG1_PRINT(STRING_TOKEN(STR_DMEM_SYSTEM_TABLE), (UINT64)(UINTN)Table, Table->Hdr.HeaderSize, Table->Hdr.Revision,
               (UINT64)(UINTN)Table->ConIn, (UINT64)(UINTN)Table->ConOut, (UINT64)(UINTN)Table->StdErr,
               (UINT64)(UINTN)Table->RuntimeServices, (UINT64)(UINTN)Table->BootServices, Sal, Acpi, Acpi20, Mps,
               Smbios);
}

}  // namespace

SHELL_STATUS EFIAPI DmemCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // The command name counts as one entry, which leaves room for an address and a size.
  if (Options.Count() > 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  // These defaults stand when an argument is absent, so an address given alone still dumps 512
  // bytes.
  UINT64 Address = (UINT64)(UINTN)gST;
  UINT64 Size = 512;
  if (Options.Positional(1) != nullptr && ShellParseNumber(Options.Positional(1), &Address, TRUE, FALSE) != EFI_SUCCESS) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(1));
    Result = SHELL_INVALID_PARAMETER;
  }
  // Both arguments are checked before the command gives up, so that one run reports both errors.
  if (Options.Positional(2) != nullptr && ShellParseNumber(Options.Positional(2), &Size, TRUE, FALSE) != EFI_SUCCESS) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(2));
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The headers print the size as a UINT32, and this limit keeps that cast from losing bits.
  if (Size > MAX_UINT32) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), kCommand);
    return SHELL_OUT_OF_RESOURCES;
  }
  // The extra byte makes the allocation nonzero even for a size of 0, so a null buffer can only
  // mean that memory ran out.
  PoolBuffer<UINT8> Buffer((UINT8 *)AllocateClearedPool((UINTN)Size + 1));
  if (!Buffer) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), kCommand);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Options.Has(u"-mmio")) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid), nullptr,
                                      (VOID **)&RootBridge))) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PCIRBIO_NF), kCommand);
      return SHELL_NOT_FOUND;
    }
    // With a width of one byte the count equals the size in bytes, so Size is passed unchanged.
    if (EFI_ERROR(RootBridge->Mem.Read(RootBridge, EfiPciWidthUint8, Address, (UINTN)Size, Buffer.Get()))) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PCIRBIO_ER), kCommand);
      return SHELL_NOT_FOUND;
    }
    DEBUG1_PRINT(STRING_TOKEN(STR_DMEM_HEADER_ROW_MMIO), Address, (UINT32)Size);
    PrintHexRows(2, (UINTN)Address, (UINTN)Size, Buffer.Get());
    // This path ends here, so the digest is not printed for -mmio, even when the address is that
    // of the system table.
    return SHELL_SUCCESS;
  }
  // A size of 0 skips the read and still prints the header. The rows are printed from the copy, so
  // a failed read ends the command before any output but its error message.
  if (Size != 0 && !MachineReadMemory(Address, Buffer.Get(), (UINTN)Size)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_MEMORY), kCommand, Address);
    return SHELL_ACCESS_DENIED;
  }
  DEBUG1_PRINT(STRING_TOKEN(STR_DMEM_HEADER_ROW), Address, (UINT32)Size);
  PrintHexRows(2, (UINTN)Address, (UINTN)Size, Buffer.Get());
  // The test is on the address alone, so typing the system table's address brings up the digest
  // just as the default does.
  if (Address == (UINT64)(UINTN)gST) {
    PrintSystemTableDigest(gST);
  }
  return SHELL_SUCCESS;
}
