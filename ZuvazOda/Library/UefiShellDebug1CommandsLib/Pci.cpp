// pci: lists the PCI functions behind every root bridge, or dumps one
// function's configuration space (the extended space too for a PCI Express
// function) and, with -i, reads it field by field. Configuration space is
// only ever read.
#include "UefiShellDebug1CommandsLib.h"
#include "Pci.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciRootBridgeIo.h>

// The configuration space of the function being dumped, while it is; the
// explanation shows offsets relative to it.
CONST UINT8 *PciConfigSpaceBase = nullptr;

namespace {

constexpr CONST CHAR16 *kCommand = u"pci";

constexpr SHELL_OPTION_ROW kOptions[] = {{u"-s", OptValue}, {u"-i", OptFlag}, {u"-ec", OptValue}, {nullptr, OptEnd}};

// The flags that take a value, in the order their missing values are checked.
constexpr CONST CHAR16 *kValueFlags[] = {u"-s", u"-ec"};

constexpr UINTN kHeaderSize = 0x100;
constexpr UINTN kExtendedSize = 0xF00;
constexpr UINT8 kEndTag = 0x79;
constexpr UINT8 kBusRange = 2;
// No firmware lists more descriptors than this: a list without its end tag
// stops here.
constexpr UINTN kMaxDescriptors = 64;

UINT64 ConfigAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return (UINT64)Bus << 24 | (UINT64)Device << 16 | (UINT64)Function << 8 | Register;
}

// The root-bridge protocol of Handle and its ACPI resource list (NULL when
// the bridge gives none).
EFI_STATUS GetRootBridgeResources(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **IoDev, CONST UINT8 **Descriptors) {
  EFI_STATUS Status =
      gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid), (VOID **)IoDev);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Resources = nullptr;
  Status = (*IoDev)->Configuration(*IoDev, &Resources);
  if (Status == EFI_UNSUPPORTED) {
    *Descriptors = nullptr;
    return EFI_SUCCESS;
  }
  *Descriptors = (CONST UINT8 *)Resources;
  return Status;
}

// Walks the bus-range descriptors of a resource list: Next gives each
// range in order and FALSE after the last.
class BusRanges {
 public:
  explicit BusRanges(CONST UINT8 *Descriptors) : At_(Descriptors) {}
  BOOLEAN Next(UINT16 *Minimum, UINT16 *Maximum) {
    while (At_ != nullptr && Count_++ < kMaxDescriptors && At_[0] != kEndTag) {
      CONST UINT8 *Here = At_;
      // Large descriptors give their length after the tag, small ones in it.
      At_ += (Here[0] & 0x80) != 0 ? 3 + ReadLe(Here + 1, 2) : 1 + (Here[0] & 7);
      if (Here[0] == 0x8A && Here[3] == kBusRange) {
        *Minimum = (UINT16)ReadLe(Here + 14, 2);
        *Maximum = (UINT16)ReadLe(Here + 22, 2);
        return TRUE;
      }
    }
    return FALSE;
  }

 private:
  CONST UINT8 *At_;
  UINTN Count_ = 0;
};

// The root-bridge handles (pool, freed with the object).
struct RootBridges {
  PoolBuffer<EFI_HANDLE> Handles;
  UINTN Count = 0;
};

SHELL_STATUS ListFunctions(RootBridges &Bridges) {
  BOOLEAN PrintedHeader = FALSE;
  for (UINTN Index = 0; Index < Bridges.Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *IoDev = nullptr;
    CONST UINT8 *Descriptors = nullptr;
    if (EFI_ERROR(GetRootBridgeResources(Bridges.Handles.Get()[Index], &IoDev, &Descriptors))) {
      DEBUG1_PRINT(STRING_TOKEN(STR_PCI_HANDLE_CFG_ERR), kCommand);
      return SHELL_NOT_FOUND;
    }
    BusRanges Ranges(Descriptors);
    UINT16 Minimum = 0, Maximum = 0xFF;
    BOOLEAN Whole = Descriptors == nullptr;
    while (Whole || Ranges.Next(&Minimum, &Maximum)) {
      for (UINTN Bus = Minimum; Bus <= Maximum; Bus++) {
        for (UINTN Device = 0; Device <= 0x1F; Device++) {
          for (UINTN Function = 0; Function <= 7; Function++) {
            if (ShellBreakRequested()) {
              return SHELL_ABORTED;
            }
            UINT16 VendorId = 0xFFFF;
            IoDev->Pci.Read(IoDev, EfiPciWidthUint16, ConfigAddress(Bus, Device, Function, 0), 1, &VendorId);
            if (VendorId == 0xFFFF) {
              if (Function == 0) {
                break;
              }
              continue;
            }
            UINT8 Header[16];
            FillBytes(Header, sizeof(Header), 0xFF);
            IoDev->Pci.Read(IoDev, EfiPciWidthUint32, ConfigAddress(Bus, Device, Function, 0), 4, Header);
            if (!PrintedHeader) {
              ShellPrintFormatAt(-1, -1, u"   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n");
              PrintedHeader = TRUE;
            }
            ShellPrintFormatAt(-1, -1, u"    %E%02x   %02x   %02x    %02x ==> %N", IoDev->SegmentNumber, Bus, Device,
                               Function);
            PrintPciClassCode(Header + 9, FALSE);
            ShellPrintFormatAt(-1, -1, u"\r\n             Vendor %04x Device %04x Prog Interface %x\r\n",
                               (UINTN)ReadLe(Header, 2), (UINTN)ReadLe(Header + 2, 2), Header[9]);
            if (Function == 0 && (Header[0x0E] & 0x80) == 0) {
              break;
            }
          }
        }
      }
      if (Whole) {
        break;
      }
    }
  }
  return SHELL_SUCCESS;
}

// Parses Text as a hexadecimal number of at most Maximum; prints the
// message and returns SHELL_INVALID_PARAMETER when it is not one.
SHELL_STATUS ParseHex(CONST CHAR16 *Text, UINT64 Maximum, UINT16 *Value) {
  UINT64 Number = 0;
  if (EFI_ERROR(ShellParseNumber(Text, &Number, TRUE, FALSE))) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_NOT_HEX), kCommand, Text);
    return SHELL_INVALID_PARAMETER;
  }
  // The value is taken as 16 bits before the range check.
  if ((UINT16)Number > Maximum) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Text);
    return SHELL_INVALID_PARAMETER;
  }
  *Value = (UINT16)Number;
  return SHELL_SUCCESS;
}

// The maximum link width of the PCI Express capability at Offset (0 when
// its link capabilities lie past the 256 bytes).
UINTN MaxLinkWidth(CONST UINT8 *Header, UINTN Offset) {
  return Offset + 0x10 <= kHeaderSize ? (UINTN)(ReadLe(Header + Offset + 0x0C, 4) >> 4) & 0x3F : 0;
}

SHELL_STATUS ShowFunction(RootBridges &Bridges, UINT16 Segment, UINT16 Bus, UINT16 Device, UINT16 Function,
                          BOOLEAN Explain, UINT16 Filter) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *IoDev = nullptr;
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Bridges.Count && !Found; Index++) {
    CONST UINT8 *Descriptors = nullptr;
    if (EFI_ERROR(GetRootBridgeResources(Bridges.Handles.Get()[Index], &IoDev, &Descriptors))) {
      break;
    }
    if (IoDev->SegmentNumber != Segment) {
      continue;
    }
    if (Descriptors == nullptr) {
      Found = TRUE;
      break;
    }
    BusRanges Ranges(Descriptors);
    UINT16 Minimum, Maximum;
    while (!Found && Ranges.Next(&Minimum, &Maximum)) {
      Found = Minimum <= Bus && Bus <= Maximum;
    }
  }
  if (!Found) {
    DEBUG1_PRINT(STRING_TOKEN(STR_PCI_NO_FIND), kCommand, (UINTN)Segment, (UINTN)Bus);
    return SHELL_NOT_FOUND;
  }
  UINT8 Header[kHeaderSize];
  if (EFI_ERROR(IoDev->Pci.Read(IoDev, EfiPciWidthUint8, ConfigAddress(Bus, Device, Function, 0), kHeaderSize,
                                Header))) {
    DEBUG1_PRINT(STRING_TOKEN(STR_PCI_NO_CFG), kCommand);
    return SHELL_ACCESS_DENIED;
  }
  ShellPrintFormatAt(-1, -1, u"%H  PCI Segment %02x Bus %02x Device %02x Func %02x%N [EFI %02x%02x%02x%02x00]\r\n",
                     (UINTN)Segment, (UINTN)Bus, (UINTN)Device, (UINTN)Function, (UINTN)Segment, (UINTN)Bus,
                     (UINTN)Device, (UINTN)Function);
  PciConfigSpaceBase = Header;
  PrintHexRows(2, 0, 0x40, Header);
  ShellPrintFormatAt(-1, -1, u"\r\n");
  PrintHexRows(2, 0x40, kHeaderSize - 0x40, Header + 0x40);

  const UINTN Capability = FindPcieCapability(Header);
  PoolBuffer<UINT8> Extended;
  if (Capability != 0) {
    Extended.Reset((UINT8 *)AllocateBootPool(kExtendedSize));
    if (Extended && EFI_ERROR(IoDev->Pci.Read(IoDev, EfiPciWidthUint32,
                                              ConfigAddress(Bus, Device, Function, 0) | (UINT64)0x100 << 32,
                                              kExtendedSize / 4, Extended.Get()))) {
      Extended.Reset(nullptr);
    }
    if (Extended && !ShellBreakRequested()) {
      ShellPrintFormatAt(-1, -1, u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
      PrintHexRows(2, 0x100, kExtendedSize, Extended.Get());
    }
  }
  if (Explain) {
    ExplainPciCommonHeader(Header);
    if (Extended && ExplainPcieCapability(Header, Capability)) {
      ExplainPcieExtendedCapabilities(Extended.Get(), Filter, MaxLinkWidth(Header, Capability));
    }
  }
  PciConfigSpaceBase = nullptr;
  return SHELL_SUCCESS;
}

}  // namespace

UINTN FindPcieCapability(CONST UINT8 *Header) {
  if ((Header[0x06] & 0x10) == 0) {
    return 0;
  }
  UINTN Pointer;
  switch (Header[0x0E] & 0x7F) {
    case 0:
    case 1:
      Pointer = Header[0x34];
      break;
    case 2:
      Pointer = Header[0x14];
      break;
    default:
      return 0;
  }
  // 48 steps visit every dword of 0x40-0xFF once: a longer walk is a loop.
  for (UINTN Step = 0; Step < 48 && Pointer >= 0x40 && Pointer % 4 == 0; Step++) {
    if (Header[Pointer] == 0x10) {
      return Pointer;
    }
    const UINTN Next = Header[Pointer + 1];
    if (Next == Pointer) {
      break;
    }
    Pointer = Next;
  }
  return 0;
}

SHELL_STATUS EFIAPI PciCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // The last flag that lacks its value is the one reported.
  CONST CHAR16 *Missing = nullptr;
  for (CONST CHAR16 *Flag : kValueFlags) {
    if (Options.Has(Flag) && Options.Value(Flag) == nullptr) {
      Missing = Flag;
    }
  }
  if (Missing != nullptr) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), kCommand, Missing);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() > 4) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() == 2) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }

  RootBridges Bridges;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid),
                                        nullptr, &Bridges.Count, &Handles))) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PCIRBIO_NF), kCommand);
    return SHELL_NOT_FOUND;
  }
  Bridges.Handles.Reset(Handles);

  if (Options.Count() == 1) {
    return ListFunctions(Bridges);
  }
  UINT16 Segment = 0, Bus = 0, Device = 0, Function = 0, Filter = 0xFFFF;
  if (Options.Has(u"-s") && (Result = ParseHex(Options.Value(u"-s"), 0xFFFF, &Segment)) != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Has(u"-ec") && (Result = ParseHex(Options.Value(u"-ec"), 0xFFFF, &Filter)) != SHELL_SUCCESS) {
    return Result;
  }
  if ((Result = ParseHex(Options.Positional(1), 0xFF, &Bus)) != SHELL_SUCCESS ||
      (Result = ParseHex(Options.Positional(2), 0x1F, &Device)) != SHELL_SUCCESS ||
      (Options.Count() > 3 && (Result = ParseHex(Options.Positional(3), 7, &Function)) != SHELL_SUCCESS)) {
    return Result;
  }
  return ShowFunction(Bridges, Segment, Bus, Device, Function, Options.Has(u"-i"), Filter);
}
