// mm: reads or writes one unit of memory, memory-mapped I/O, I/O ports or
// PCI (Express) configuration space, once or walking forward interactively.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/MachineLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/CpuIo2.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// Turns the command line into an access kind, a unit width and an address, then moves units of 1,
// 2, 4 or 8 bytes through MmAccess. MmCommand checks the arguments, picks the root bridge that
// decodes the address and takes one of three paths: a given value is written once, a script or -n
// reads once, and otherwise a prompt loop walks upward. The bridge is chosen once, before the
// first access. Configuration space can't be reached without one, while MMIO and ports have
// further fallbacks.
constexpr CONST CHAR16 *kCommand = u"mm";

constexpr SHELL_OPTION_ROW kOptions[] = {{u"-mmio", OptFlag}, {u"-mem", OptFlag}, {u"-io", OptFlag},
                                         {u"-pci", OptFlag},  {u"-pcie", OptFlag}, {u"-n", OptFlag},
                                         {u"-w", OptValue},   {nullptr, OptEnd}};

enum class AccessKind { Memory, Mmio, Io, Pci, PciExpress };

struct KindRow {
  CONST CHAR16 *Flag;
  AccessKind Kind;
  EFI_STRING_ID Label;
};

constexpr KindRow kKinds[] = {
    {u"-mmio", AccessKind::Mmio, STRING_TOKEN(STR_MM_MMIO)},   {u"-mem", AccessKind::Memory, STRING_TOKEN(STR_MM_MEM)},
    {u"-io", AccessKind::Io, STRING_TOKEN(STR_MM_IO)},         {u"-pci", AccessKind::Pci, STRING_TOKEN(STR_MM_PCI)},
    {u"-pcie", AccessKind::PciExpress, STRING_TOKEN(STR_MM_PCIE)},
};

// The ACPI QWORD address space descriptor of a root bridge's resources.
#pragma pack(push, 1)
struct AddressSpace {
  // Packing makes the entry 46 bytes, so stepping a pointer by one lands on the next descriptor;
  // with natural padding both the field offsets and the step would be off.
  UINT8 Descriptor;  // 0x8A; 0x79 ends the list
  UINT16 Length;
  UINT8 ResourceType;  // 0 memory, 1 I/O, 2 bus numbers
  UINT8 GeneralFlags;
  UINT8 TypeFlags;
  UINT64 Granularity;
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 Translation;
  UINT64 AddressLength;
};
#pragma pack(pop)

// The bus, device, function and register of a PCI or PCI Express address.
struct PciLocation {
  UINT32 Segment;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT32 Register;
};

// Splits the typed address into fixed bit fields, which differ by kind because a PCI Express
// register takes 12 bits instead of 8. As Pci, 0x1F0340 gives device 0x1F, function 3, register
// 0x40; as PciExpress, 0x1F03100 gives device 0x1F, function 3, register 0x100. Bus and segment
// are 0 in both.
PciLocation DecodePci(AccessKind Kind, UINT64 Address) {
  if (Kind == AccessKind::Pci) {
    return {(UINT32)((Address >> 32) & 0xFFFF), (UINT32)((Address >> 24) & 0xFF), (UINT32)((Address >> 16) & 0xFF),
            (UINT32)((Address >> 8) & 0xFF), (UINT32)(Address & 0xFF)};
  }
  return {(UINT32)((Address >> 36) & 0xFFFF), (UINT32)((Address >> 28) & 0xFF), (UINT32)((Address >> 20) & 0xFF),
          (UINT32)((Address >> 12) & 0xFF), (UINT32)(Address & 0xFFF)};
}

// Whether one of the bridge's resource ranges of Type holds Value.
BOOLEAN BridgeDecodes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge, UINT8 Type, UINT64 Value) {
  VOID *Resources = nullptr;
  if (EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) || Resources == nullptr) {
    return FALSE;
  }
  // The walk ends at the first descriptor that isn't 0x8A, so the end tag needs no test of its
  // own. Both ends of a range count as inside: 0 to 0x3F holds 0x3F but not 0x40.
  for (auto *Space = (const AddressSpace *)Resources; Space->Descriptor == 0x8A; Space++) {
    if (Space->ResourceType == Type && Value >= Space->Minimum && Value <= Space->Maximum) {
      return TRUE;
    }
  }
  return FALSE;
}

// The first root bridge that reaches the address; NULL when none does.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *PickBridge(AccessKind Kind, UINT64 Address, EFI_HANDLE *Handles, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid),
                                      (VOID **)&Bridge))) {
      continue;
    }
    // A configuration address is matched by segment and bus, the segment against the protocol's
    // own number and the bus against the type 2 ranges. For MMIO and ports the address itself is
    // looked up.
    if (Kind == AccessKind::Pci || Kind == AccessKind::PciExpress) {
      PciLocation At = DecodePci(Kind, Address);
      if (Bridge->SegmentNumber == At.Segment && BridgeDecodes(Bridge, 2, At.Bus)) {
        return Bridge;
      }
    } else if (BridgeDecodes(Bridge, Kind == AccessKind::Mmio ? 0 : 1, Address)) {
      return Bridge;
    }
  }
  return nullptr;
}

// Gives the base-2 logarithm of the width, the numbering both protocols use for their plain width
// modes. Anything but 1, 2 or 4 gives 3, so the width must be checked beforehand.
UINT32 WidthCode(UINTN Width) { return Width == 1 ? 0 : Width == 2 ? 1 : Width == 4 ? 2 : 3; }

// One access of Width bytes between the unit at Address and *Value.
EFI_STATUS MmAccess(AccessKind Kind, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge, BOOLEAN Read, EFI_CPU_IO2_PROTOCOL *CpuIo,
                    UINT64 Address, UINTN Width, UINT64 *Value) {
  // Starting from an error makes an absent bridge look like a failed one, so the same test leads
  // on to the CPU I/O protocol and then to the direct access.
  EFI_STATUS Status = EFI_NOT_FOUND;
  auto BridgeWidth = (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)WidthCode(Width);
  auto CpuWidth = (EFI_CPU_IO_PROTOCOL_WIDTH)WidthCode(Width);
  switch (Kind) {
    case AccessKind::Memory:
      // Clearing all 64 bits first keeps a narrow read from leaving old bytes above Width.
      if (Read) {
        *Value = 0;
        return MachineReadMemory(Address, Value, Width) ? EFI_SUCCESS : EFI_NOT_FOUND;
      }
      return MachineWriteMemory(Address, Value, Width) ? EFI_SUCCESS : EFI_NOT_FOUND;
    case AccessKind::Mmio:
      if (Bridge != nullptr) {
        Status = Read ? Bridge->Mem.Read(Bridge, BridgeWidth, Address, 1, Value)
                      : Bridge->Mem.Write(Bridge, BridgeWidth, Address, 1, Value);
      }
      if (EFI_ERROR(Status) && CpuIo != nullptr) {
        Status = Read ? CpuIo->Mem.Read(CpuIo, CpuWidth, Address, 1, Value)
                      : CpuIo->Mem.Write(CpuIo, CpuWidth, Address, 1, Value);
      }
      // Last resort when neither protocol completed the access. No status is taken from the direct
      // access, so the MMIO and port cases return success, and callers see failures only from
      // memory and configuration space.
      if (EFI_ERROR(Status)) {
        if (Read) {
          *Value = MachineMmioRead((UINTN)Address, (UINT8)Width);
        } else {
          MachineMmioWrite((UINTN)Address, (UINT8)Width, *Value);
        }
      }
      return EFI_SUCCESS;
    case AccessKind::Io:
      if (Bridge != nullptr) {
        Status = Read ? Bridge->Io.Read(Bridge, BridgeWidth, Address, 1, Value)
                      : Bridge->Io.Write(Bridge, BridgeWidth, Address, 1, Value);
      }
      if (EFI_ERROR(Status) && CpuIo != nullptr) {
        Status = Read ? CpuIo->Io.Read(CpuIo, CpuWidth, Address, 1, Value)
                      : CpuIo->Io.Write(CpuIo, CpuWidth, Address, 1, Value);
      }
      if (EFI_ERROR(Status)) {
        // A port is at most 32 bits wide: an 8-byte access reads 0.
        if (Read) {
          *Value = Width <= 4 ? MachineIoRead((UINT16)Address, (UINT8)Width) : 0;
        } else if (Width <= 4) {
          MachineIoWrite((UINT16)Address, (UINT8)Width, (UINT32)*Value);
        }
      }
      return EFI_SUCCESS;
    case AccessKind::Pci:
    case AccessKind::PciExpress: {
      PciLocation At = DecodePci(Kind, Address);
      // Rebuilds the address in the root bridge protocol's layout: bus, device and function in
      // bytes 3 to 1, the register in byte 0 or, above 0xFF, in the upper 32 bits. Device 0x1F,
      // function 3, register 0x100 on bus 0 becomes 0x100001F0300. The segment is left out because
      // it already served to choose the bridge.
      UINT64 Config = (UINT64)At.Bus << 24 | (UINT64)At.Device << 16 | (UINT64)At.Function << 8;
      if (At.Register > 0xFF) {
        Config |= (UINT64)At.Register << 32;
      } else {
        Config |= At.Register;
      }
      // Bridge is used without a null test: MmCommand returns before any access when a
      // configuration address has no bridge.
      return Read ? Bridge->Pci.Read(Bridge, BridgeWidth, Config, 1, Value)
                  : Bridge->Pci.Write(Bridge, BridgeWidth, Config, 1, Value);
    }
  }
  return EFI_UNSUPPORTED;
}

// The message of a failed access: the root bridge's for configuration space,
// the missing memory's otherwise.
VOID PrintAccessFailure(AccessKind Kind, UINT64 Address) {
  if (Kind == AccessKind::Pci || Kind == AccessKind::PciExpress) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PCIRBIO_ER), kCommand);
  } else {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_MEMORY), kCommand, Address);
  }
}

}  // namespace

SHELL_STATUS EFIAPI MmCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // The count includes the command name, so 2 means an address alone and 3 an address with a value
  // to write.
  if (Options.Count() < 2) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() > 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Has(u"-w") && Options.Value(u"-w") == nullptr) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), kCommand, u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  AccessKind Kind = AccessKind::Memory;
  EFI_STRING_ID Label = STRING_TOKEN(STR_MM_MEM);
  UINTN Kinds = 0;
  // The loop counts matches instead of stopping at the first, so that two kinds together, such as
  // -io with -pci, are refused below. With no flag the defaults stay at memory.
  for (const auto &Row : kKinds) {
    if (Options.Has(Row.Flag)) {
      Kind = Row.Kind;
      Label = Row.Label;
      Kinds++;
    }
  }
  if (Kinds > 1) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  // A running script gets the single read even without -n, so it never waits at a prompt.
  const BOOLEAN InScript = mShellProtocol != nullptr && mShellProtocol->BatchIsActive();
  const BOOLEAN Interactive = !InScript && !Options.Has(u"-n");

  UINT64 Width = 1;
  if (Options.Has(u"-w")) {
    CONST CHAR16 *Text = Options.Value(u"-w");
    if (!ParseAutoNumber(Text, &Width) || (Width != 1 && Width != 2 && Width != 4 && Width != 8)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), kCommand, Text, u"-w");
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Width 8 needs its own case because shifting a 64-bit value by 64 is undefined. Width 2 gives
  // 0xFFFF. The mask bounds the values to write and trims those shown.
  const UINT64 Mask = Width == 8 ? MAX_UINT64 : (1ULL << (8 * Width)) - 1;
  UINT64 Address = 0;
  if (ShellParseNumber(Options.Positional(1), &Address, TRUE, FALSE) != EFI_SUCCESS) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(1));
    return SHELL_INVALID_PARAMETER;
  }
  // With width 4, 0x1002 is refused; with width 2 it passes. The loop steps by Width, so later
  // addresses stay aligned.
  if (Address % Width != 0) {
    DEBUG1_PRINT(STRING_TOKEN(STR_MM_NOT_ALIGNED), kCommand, Address);
    return SHELL_INVALID_PARAMETER;
  }
  // The first comparison catches huge addresses whose sum with Width would wrap to a small number.
  // The last valid 4-byte port is 0xFFFC, whose sum is exactly 0x10000.
  if (Kind == AccessKind::Io && (Address > 0x10000 || Address + Width > 0x10000)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_MM_IO_ADDRESS_RANGE), kCommand);
    return SHELL_INVALID_PARAMETER;
  }

  EFI_CPU_IO2_PROTOCOL *CpuIo = nullptr;
  // The status is ignored on purpose: without this protocol CpuIo is null and MmAccess skips that
  // step.
  gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiCpuIo2ProtocolGuid), nullptr, (VOID **)&CpuIo);
  EFI_HANDLE *Handles = nullptr;
  UINTN HandleCount = 0;
  gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid), nullptr,
                          &HandleCount, &Handles);
  PoolBuffer<EFI_HANDLE> HandleBuffer(Handles);
  const BOOLEAN Configuration = Kind == AccessKind::Pci || Kind == AccessKind::PciExpress;
  if (Configuration && HandleCount == 0) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PCIRBIO_NF), kCommand);
    return SHELL_NOT_FOUND;
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge =
      Kind == AccessKind::Memory ? nullptr : PickBridge(Kind, Address, Handles, HandleCount);
  if (Configuration && Bridge == nullptr) {
    DEBUG1_PRINT(STRING_TOKEN(STR_MM_PCIE_ADDRESS_RANGE), kCommand, Address);
    return SHELL_INVALID_PARAMETER;
  }

  // A value on the command line takes precedence over the prompt loop and isn't read back. With
  // width 1, 0x100 exceeds the mask and is refused before any write.
  if (Options.Positional(2) != nullptr) {
    UINT64 Value = 0;
    if (ShellParseNumber(Options.Positional(2), &Value, TRUE, FALSE) != EFI_SUCCESS || Value > Mask) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(2));
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(MmAccess(Kind, Bridge, FALSE, CpuIo, Address, (UINTN)Width, &Value))) {
      PrintAccessFailure(Kind, Address);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }

  if (!Interactive) {
    UINT64 Value = 0;
    if (EFI_ERROR(MmAccess(Kind, Bridge, TRUE, CpuIo, Address, (UINTN)Width, &Value))) {
      PrintAccessFailure(Kind, Address);
      return SHELL_DEVICE_ERROR;
    }
    if (!InScript) {
      DEBUG1_PRINT(Label);
      DEBUG1_PRINT(STRING_TOKEN(STR_MM_ADDRESS), Address);
    }
    DEBUG1_PRINT(STRING_TOKEN(STR_MM_BUF), (UINTN)(Width * 2), Value & Mask);
    ShellPrintFormatAt(-1, -1, u"\r\n");
    return SHELL_SUCCESS;
  }

  for (;;) {
    // Repeats the port limit for addresses reached by stepping: after 0xFFFF with width 1 comes
    // 0x10000, which ends the walk, still with success.
    if (Kind == AccessKind::Io && Address + Width > 0x10000) {
      DEBUG1_PRINT(STRING_TOKEN(STR_MM_ERROR), kCommand);
      break;
    }
    UINT64 Value = 0;
    if (EFI_ERROR(MmAccess(Kind, Bridge, TRUE, CpuIo, Address, (UINTN)Width, &Value))) {
      PrintAccessFailure(Kind, Address);
      return SHELL_DEVICE_ERROR;
    }
    DEBUG1_PRINT(Label);
    DEBUG1_PRINT(STRING_TOKEN(STR_MM_ADDRESS), Address);
    DEBUG1_PRINT(STRING_TOKEN(STR_MM_BUF), (UINTN)(Width * 2), Value & Mask);
    ShellPrintFormatAt(-1, -1, u" > ");
    CHAR16 *Typed = nullptr;
    if (ShellAskUser(PromptFreeText, nullptr, (VOID **)&Typed) == EFI_ABORTED) {
      // The line is freed by hand here because the PoolBuffer that owns it otherwise is created
      // only after this test.
      if (Typed != nullptr) {
        ReleasePool(Typed);
      }
      break;
    }
    PoolBuffer<CHAR16> Line(Typed);
    CONST CHAR16 *Text = Line ? Line.Get() : u"";
    while (*Text == u' ' || *Text == u'\t') {
      Text++;
    }
    if ((Text[0] == u'q' || Text[0] == u'Q' || Text[0] == u'.') && Text[1] == 0) {
      Address += Width;
      ShellPrintFormatAt(-1, -1, u"\r\n");
      break;
    }
    // An empty line writes nothing and moves on. A bad number continues before the step, so the
    // same address is read and prompted again.
    if (*Text != 0) {
      UINT64 NewValue = 0;
      if (ShellParseNumber(Text, &NewValue, TRUE, TRUE) != EFI_SUCCESS || NewValue > Mask) {
        DEBUG1_PRINT(STRING_TOKEN(STR_MM_ERROR_FORMAT), kCommand);
        continue;
      }
      if (EFI_ERROR(MmAccess(Kind, Bridge, FALSE, CpuIo, Address, (UINTN)Width, &NewValue))) {
        PrintAccessFailure(Kind, Address);
        return SHELL_DEVICE_ERROR;
      }
    }
    Address += Width;
    ShellPrintFormatAt(-1, -1, u"\r\n");
  }
  return SHELL_SUCCESS;
}
