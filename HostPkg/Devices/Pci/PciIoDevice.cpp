// The PCI I/O protocol of one function, over its root bridge's protocol.
#include <HostPciDevices.h>
#include <HostLiveInstances.h>

#include <cstring>

namespace host {
namespace {

using Width = EFI_PCI_IO_PROTOCOL_WIDTH;
using PciIo = EFI_PCI_IO_PROTOCOL;

// Declares the local Device and leaves the function when This is not the protocol of a live
// PciIoDevice, so the line after it can use Device without a null test. The macro returns a status
// itself and therefore fits only functions that return EFI_STATUS.
#define DEVICE_OR_INVALID(This)                 \
  PciIoDevice *Device = PciIoDevice::From(This); \
  if (Device == nullptr) {                       \
    return EFI_INVALID_PARAMETER;                \
  }

// The flag picks the space at compile time, so memory and I/O polling share one body while each
// still has its own function address for the protocol table.
template <bool IsMemory>
EFI_STATUS EFIAPI PollEntry(PciIo *This, Width W, UINT8 Bar, UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay,
                            UINT64 *Result) {
  DEVICE_OR_INVALID(This);
  return Device->Poll(IsMemory, W, Bar, Offset, Mask, Value, Delay, Result);
}
template <bool IsMemory, bool IsWrite>
EFI_STATUS EFIAPI AccessEntry(PciIo *This, Width W, UINT8 Bar, UINT64 Offset, UINTN Count, VOID *Buffer) {
  DEVICE_OR_INVALID(This);
  return Device->Access(IsMemory, IsWrite, W, Bar, Offset, Count, Buffer);
}
template <bool IsWrite>
EFI_STATUS EFIAPI ConfigEntry(PciIo *This, Width W, UINT32 Offset, UINTN Count, VOID *Buffer) {
  DEVICE_OR_INVALID(This);
  return Device->Config(IsWrite, W, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI CopyMemEntry(PciIo *This, Width W, UINT8 DestinationBar, UINT64 DestinationOffset, UINT8 SourceBar,
                               UINT64 SourceOffset, UINTN Count) {
  DEVICE_OR_INVALID(This);
  return Device->CopyMem(W, DestinationBar, DestinationOffset, SourceBar, SourceOffset, Count);
}
EFI_STATUS EFIAPI MapEntry(PciIo *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                           UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  DEVICE_OR_INVALID(This);
  // The range is checked before the cast because the root bridge's enumeration goes on past this
  // one with its 64-bit operations. Without the test, EfiPciIoOperationMaximum itself would reach
  // the bridge as a valid operation.
  if (Operation >= EfiPciIoOperationMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Root = Device->RootBridge();
  return Root->Map(Root, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION>(Operation), HostAddress,
                   NumberOfBytes, DeviceAddress, Mapping);
}
EFI_STATUS EFIAPI UnmapEntry(PciIo *This, VOID *Mapping) {
  DEVICE_OR_INVALID(This);
  // The bridge expects its own protocol as This, so the device's pointer is replaced and not
  // passed on.
  return Device->RootBridge()->Unmap(Device->RootBridge(), Mapping);
}
EFI_STATUS EFIAPI AllocateBufferEntry(PciIo *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      VOID **HostAddress, UINT64 Attributes) {
  DEVICE_OR_INVALID(This);
  return Device->RootBridge()->AllocateBuffer(Device->RootBridge(), Type, MemoryType, Pages, HostAddress, Attributes);
}
EFI_STATUS EFIAPI FreeBufferEntry(PciIo *This, UINTN Pages, VOID *HostAddress) {
  DEVICE_OR_INVALID(This);
  return Device->RootBridge()->FreeBuffer(Device->RootBridge(), Pages, HostAddress);
}
EFI_STATUS EFIAPI FlushEntry(PciIo *This) {
  DEVICE_OR_INVALID(This);
  return Device->RootBridge()->Flush(Device->RootBridge());
}
EFI_STATUS EFIAPI GetLocationEntry(PciIo *This, UINTN *Segment, UINTN *Bus, UINTN *DeviceNumber, UINTN *Function) {
  DEVICE_OR_INVALID(This);
  return Device->GetLocation(Segment, Bus, DeviceNumber, Function);
}
EFI_STATUS EFIAPI AttributesEntry(PciIo *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                  UINT64 *Result) {
  DEVICE_OR_INVALID(This);
  return Device->Attributes(Operation, Attributes, Result);
}
EFI_STATUS EFIAPI GetBarAttributesEntry(PciIo *This, UINT8 Bar, UINT64 *Supports, VOID **Resources) {
  DEVICE_OR_INVALID(This);
  return Device->GetBarAttributes(Bar, Supports, Resources);
}
// A live device gets EFI_UNSUPPORTED whatever the arguments are; a This that is not live still
// gets EFI_INVALID_PARAMETER first.
EFI_STATUS EFIAPI SetBarAttributesEntry(PciIo *This, UINT64, UINT8, UINT64 *, UINT64 *) {
  DEVICE_OR_INVALID(This);
  return EFI_UNSUPPORTED;
}

// The command register bits of the decoding attributes.
constexpr UINT64 kSupported = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
constexpr uint16_t kCommandIo = 0x1, kCommandMemory = 0x2, kCommandBusMaster = 0x4;

// The size of a unit of a width.
bool UnitSize(Width W, uint8_t &Size) {
  if (W >= EfiPciIoWidthMaximum) {
    return false;
  }
  // Widths come in groups of four (plain, FIFO, fill), each ordered 8, 16, 32 and 64 bits, so the
  // low two bits are the power of two. EfiPciIoWidthFifoUint32 is 6, 6 & 3 is 2, and the unit is 1
  // << 2 = 4 bytes.
  Size = static_cast<uint8_t>(1u << (W & 3));
  return true;
}

}  // namespace

PciIoDevice::PciIoDevice(BootServices &Boot, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, uint8_t Bus, uint8_t Device,
                         uint8_t Function)
    : Boot_(Boot), RootBridge_(RootBridge), Bus_(Bus), Device_(Device), Function_(Function) {
  // The initialisers are positional and must keep the member order of EFI_PCI_IO_PROTOCOL. In each
  // access pair the read function comes before the write function.
  Instance_.Protocol = {PollEntry<true>,
                        PollEntry<false>,
                        {AccessEntry<true, false>, AccessEntry<true, true>},
                        {AccessEntry<false, false>, AccessEntry<false, true>},
                        {ConfigEntry<false>, ConfigEntry<true>},
                        CopyMemEntry,
                        MapEntry,
                        UnmapEntry,
                        AllocateBufferEntry,
                        FreeBufferEntry,
                        FlushEntry,
                        GetLocationEntry,
                        AttributesEntry,
                        GetBarAttributesEntry,
                        SetBarAttributesEntry,
                        0,
                        nullptr};
  // Owner holds this object's address, and callers hold the address of Instance_.Protocol, so the
  // object has to stay where it was built for as long as it is in use.
  Instance_.Owner = this;
  LiveInstances<PciIoDevice>().insert(&Instance_.Protocol);
}

// Once the pointer is out of the set, a call through a stale protocol pointer is answered with
// EFI_INVALID_PARAMETER as long as the address is not registered again.
PciIoDevice::~PciIoDevice() { LiveInstances<PciIoDevice>().erase(&Instance_.Protocol); }

PciIoDevice *PciIoDevice::From(EFI_PCI_IO_PROTOCOL *This) {
  // Membership is tested on the pointer value alone, so an unknown This is never dereferenced. The
  // cast relies on Protocol being at the very start of Instance.
  return LiveInstances<PciIoDevice>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

// Count units at Offset of the function's configuration space, which they
// must not leave.
EFI_STATUS PciIoDevice::Config(bool Write, Width W, UINT32 Offset, UINTN Count, VOID *Buffer) {
  uint8_t Size;
  if (Buffer == nullptr || !UnitSize(W, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  // FIFO widths read or write one register over and over, so their span is a single unit however
  // large Count is. Plain and fill widths advance the register: 4 units of 2 bytes span 8.
  const bool Moves = W < EfiPciIoWidthFifoUint8 || W >= EfiPciIoWidthFillUint8;
  const uint64_t Span = Moves ? uint64_t(Count) * Size : Size;
  // Offset is compared first so that the subtraction cannot wrap. A Count of 0 succeeds even with
  // an offset outside the space, but a null Buffer or a bad width has already been refused by
  // then.
  if (Count == 0 || Offset > PciFunction::kSpaceSize || Span > PciFunction::kSpaceSize - Offset) {
    return Count == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  // The bridge takes registers up to 0xFF in the low byte and higher ones in the upper 32 bits.
  // Offset 0x10 is simply or-ed in, while offset 0x100 becomes 0x100 << 32 with the low byte left
  // 0.
  const UINT64 Address = EFI_PCI_ADDRESS(Bus_, Device_, Function_, 0) |
                         (Offset <= 0xFF ? Offset : (uint64_t(Offset) << 32));
  auto &Access = Write ? RootBridge_->Pci.Write : RootBridge_->Pci.Read;
  return Access(RootBridge_, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(W), Address, Count, Buffer);
}

// Turns a BAR number into the address that offsets are added to, reading the register anew on each
// call, so a BAR that was reprogrammed takes effect at once. False means there is no usable BAR of
// the wanted kind, and Base must then not be used.
bool PciIoDevice::BarBase(UINT8 BarIndex, bool Memory, UINT64 &Base) {
  // With the pass-through BAR the caller's offset is already the full address, so the base is 0
  // and the register is not read. It fits memory and I/O alike.
  if (BarIndex == EFI_PCI_IO_PASS_THROUGH_BAR) {
    Base = 0;
    return true;
  }
  if (BarIndex > 5) {
    return false;
  }
  uint32_t Low = 0;
  if (Config(false, EfiPciIoWidthUint32, 0x10 + 4u * BarIndex, 1, &Low) != EFI_SUCCESS || Low == 0) {
    return false;
  }
  const bool IoBar = (Low & 1) != 0;
  // Bit 0 of a BAR is set for I/O space, so equality here means the BAR is of the other kind than
  // the caller asked for.
  if (IoBar == Memory) {
    return false;
  }
  // The low bits are flags, not address: two in an I/O BAR, four in a memory BAR. 0xC041 gives the
  // I/O base 0xC040.
  Base = IoBar ? (Low & ~0x3u) : (Low & ~0xFu);
  // A 64-bit memory BAR takes the next register as its upper half.
  if (!IoBar && ((Low >> 1) & 3) == 2 && BarIndex < 5) {
    // With Low = 0xC000000C and High = 1, the type bits are 2 and the base becomes 0x1C0000000.
    // BAR 5 is kept out above because no BAR register follows it.
    uint32_t High = 0;
    Config(false, EfiPciIoWidthUint32, 0x10 + 4u * (BarIndex + 1), 1, &High);
    Base |= uint64_t(High) << 32;
  }
  // A register can hold flag bits with no address assigned, such as a Low of 1 for an I/O BAR. The
  // test on Low lets that through, so the finished base is tested again.
  return Base != 0;
}

EFI_STATUS PciIoDevice::Access(bool Memory, bool Write, Width W, UINT8 BarIndex, UINT64 Offset, UINTN Count,
                               VOID *Buffer) {
  uint8_t Size;
  UINT64 Base;
  // BarBase comes last in the chain, so configuration space is read only once the buffer and the
  // width have been accepted.
  if (Buffer == nullptr || !UnitSize(W, Size) || !BarBase(BarIndex, Memory, Base)) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Space = Memory ? RootBridge_->Mem : RootBridge_->Io;
  auto &Call = Write ? Space.Write : Space.Read;
  return Call(RootBridge_, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(W), Base + Offset, Count, Buffer);
}

EFI_STATUS PciIoDevice::Poll(bool Memory, Width W, UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value,
                             UINT64 Delay, UINT64 *Result) {
  UINT64 Base;
  // Polling works on one register, so FIFO and fill widths, which lie above EfiPciIoWidthUint64,
  // are refused.
  if (Result == nullptr || W > EfiPciIoWidthUint64 || !BarBase(BarIndex, Memory, Base)) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Call = Memory ? RootBridge_->PollMem : RootBridge_->PollIo;
  return Call(RootBridge_, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(W), Base + Offset, Mask, Value, Delay,
              Result);
}

EFI_STATUS PciIoDevice::CopyMem(Width W, UINT8 DestinationBar, UINT64 DestinationOffset, UINT8 SourceBar,
                                UINT64 SourceOffset, UINTN Count) {
  UINT64 Destination, Source;
  // Both BARs must decode memory, since the bridge copies within memory space only. The two may be
  // the same BAR.
  if (W > EfiPciIoWidthUint64 || !BarBase(DestinationBar, true, Destination) || !BarBase(SourceBar, true, Source)) {
    return EFI_INVALID_PARAMETER;
  }
  return RootBridge_->CopyMem(RootBridge_, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(W),
                              Destination + DestinationOffset, Source + SourceOffset, Count);
}

EFI_STATUS PciIoDevice::GetLocation(UINTN *Segment, UINTN *Bus, UINTN *DeviceNumber, UINTN *Function) {
  // All four pointers are checked before the first is written, so a failed call leaves the
  // caller's variables as they were.
  if (Segment == nullptr || Bus == nullptr || DeviceNumber == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = RootBridge_->SegmentNumber;
  *Bus = Bus_;
  *DeviceNumber = Device_;
  *Function = Function_;
  return EFI_SUCCESS;
}

// The decoding attributes live in the command register.
EFI_STATUS PciIoDevice::Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                   UINT64 *Result) {
  uint16_t Command = 0;
  Config(false, EfiPciIoWidthUint16, 0x04, 1, &Command);
  // The command bits are translated into attribute bits so that the operations below can combine
  // them with the caller's mask; the two sets use different bit values.
  const UINT64 Current = ((Command & kCommandIo) ? EFI_PCI_IO_ATTRIBUTE_IO : 0) |
                         ((Command & kCommandMemory) ? EFI_PCI_IO_ATTRIBUTE_MEMORY : 0) |
                         ((Command & kCommandBusMaster) ? EFI_PCI_IO_ATTRIBUTE_BUS_MASTER : 0);
  UINT64 Wanted;
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      // Get and Supported return from here, before the check of Attributes, so that argument is
      // ignored for both and the command register is not written.
      if (Result == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *Result = Operation == EfiPciIoAttributeOperationGet ? Current : kSupported;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
      Wanted = Attributes;
      break;
    case EfiPciIoAttributeOperationEnable:
      Wanted = Current | Attributes;
      break;
    case EfiPciIoAttributeOperationDisable:
      Wanted = Current & ~Attributes;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // The caller's mask is tested, not Wanted, so disabling an attribute that is not supported also
  // fails. Nothing has been written yet.
  if ((Attributes & ~kSupported) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Only the three decoding bits are replaced; the other command bits are carried over. If Command
  // is 0x0103 and I/O is disabled, Wanted holds memory alone and 0x0102 is written.
  Command = static_cast<uint16_t>(
      (Command & ~(kCommandIo | kCommandMemory | kCommandBusMaster)) |
      ((Wanted & EFI_PCI_IO_ATTRIBUTE_IO) ? kCommandIo : 0) | ((Wanted & EFI_PCI_IO_ATTRIBUTE_MEMORY) ? kCommandMemory : 0) |
      ((Wanted & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) ? kCommandBusMaster : 0));
  return Config(true, EfiPciIoWidthUint16, 0x04, 1, &Command);
}

// A BAR's address space descriptor and end tag, in pool for the caller.
EFI_STATUS PciIoDevice::GetBarAttributes(UINT8 BarIndex, UINT64 *Supports, VOID **Resources) {
  if (Supports == nullptr && Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Base;
  const bool Memory = BarBase(BarIndex, true, Base);
  // BarBase accepts the pass-through BAR, which has no range to describe, so it is turned away by
  // name. For a real BAR the second lookup runs only if the first found no memory, and Base comes
  // from the one that succeeded.
  if (BarIndex == EFI_PCI_IO_PASS_THROUGH_BAR || (!Memory && !BarBase(BarIndex, false, Base))) {
    return EFI_UNSUPPORTED;
  }
  if (Supports != nullptr) {
    *Supports = Memory ? EFI_PCI_IO_ATTRIBUTE_MEMORY : EFI_PCI_IO_ATTRIBUTE_IO;
  }
  if (Resources != nullptr) {
    struct {
      AcpiAddressSpace Bar;
      AcpiEndTag End;
    } __attribute__((packed)) List{};
    List.Bar.Descriptor = 0x8A;
    // The length counts what follows the descriptor byte and the two length bytes, hence the 3.
    List.Bar.Length = sizeof(AcpiAddressSpace) - 3;
    List.Bar.ResourceType = Memory ? 0 : 1;
    List.Bar.Minimum = Base;
    List.End = {0x79, 0};
    VOID *Copy = nullptr;
    // The list is built on the stack and copied, so the caller owns a block independent of this
    // device. If the pool is exhausted, Resources is not written, though Supports may already be.
    if (Boot_.Table()->AllocatePool(EfiBootServicesData, sizeof(List), &Copy) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Copy, &List, sizeof(List));
    *Resources = Copy;
  }
  return EFI_SUCCESS;
}

}  // namespace host
