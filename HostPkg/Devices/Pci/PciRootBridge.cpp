// The PCI root bridge I/O protocol over a PCI bus and the machine.
#include <HostPciDevices.h>
#include <HostLiveInstances.h>

#include <cstring>

namespace host {
namespace {

// The boot services take a non-const GUID pointer, while the GUIDs passed here are const.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

using Width = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;
using RootIo = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// A configuration-space address taken apart: the register in the low byte,
// or the extended register when it is not 0; then function, device and bus.
struct ConfigAddress {
  // Device and Function are whole bytes and not 5 and 3 bits wide, so a value that is too large
  // survives decoding and can be refused.
  uint8_t Bus, Device, Function;
  uint32_t Register;
};

// The parts of a configuration address; false when the function does not
// exist below a bridge whose last bus is LastBus, or Size bytes at the
// register run past its space.
bool DecodeConfig(UINT64 Address, uint8_t Size, uint8_t LastBus, ConfigAddress &Out) {
  // For 0x0000010000020300 the upper half is 0x100, so that is the register, and the rest gives
  // function 3, device 2, bus 0. With an upper half of 0 the low byte is the register. Out is
  // filled in even when the result is false.
  const uint32_t Extended = static_cast<uint32_t>(Address >> 32);
  Out.Register = Extended != 0 ? Extended : static_cast<uint32_t>(Address & 0xFF);
  Out.Function = (Address >> 8) & 0xFF;
  Out.Device = (Address >> 16) & 0xFF;
  Out.Bus = (Address >> 24) & 0xFF;
  return Out.Bus <= LastBus && Out.Device <= 31 && Out.Function <= 7 &&
         Out.Register + Size <= PciFunction::kSpaceSize;
}

// Whether Size bytes at Address lie in the 64 KiB I/O space.
bool InIoSpace(UINT64 Address, uint8_t Size) { return Address <= 0xFFFF && Address + Size <= 0x10000; }

// Declares the local Bridge, or ends the calling function with EFI_INVALID_PARAMETER when This
// belongs to no live bridge. Every entry needs it before it touches Bridge.
#define BRIDGE_OR_INVALID(This)                 \
  PciRootBridge *Bridge = PciRootBridge::From(This); \
  if (Bridge == nullptr) {                       \
    return EFI_INVALID_PARAMETER;                \
  }

EFI_STATUS EFIAPI PollMem(RootIo *This, Width W, UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay,
                          UINT64 *Result) {
  BRIDGE_OR_INVALID(This);
  return Bridge->Poll(true, W, Address, Mask, Value, Delay, Result);
}
EFI_STATUS EFIAPI PollIo(RootIo *This, Width W, UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay,
                         UINT64 *Result) {
  BRIDGE_OR_INVALID(This);
  return Bridge->Poll(false, W, Address, Mask, Value, Delay, Result);
}
// Space is one of kMemory, kIo and kConfiguration. With the direction it yields the six functions
// of the protocol's three access pairs, all handled by PciRootBridge::Access.
template <int Space, bool IsWrite>
EFI_STATUS EFIAPI AccessEntry(RootIo *This, Width W, UINT64 Address, UINTN Count, VOID *Buffer) {
  BRIDGE_OR_INVALID(This);
  return Bridge->Access(Space, IsWrite, W, Address, Count, Buffer);
}
EFI_STATUS EFIAPI CopyMemEntry(RootIo *This, Width W, UINT64 Destination, UINT64 Source, UINTN Count) {
  BRIDGE_OR_INVALID(This);
  return Bridge->CopyMem(W, Destination, Source, Count);
}
EFI_STATUS EFIAPI MapEntry(RootIo *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                           UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  BRIDGE_OR_INVALID(This);
  return Bridge->Map(Operation, HostAddress, NumberOfBytes, DeviceAddress, Mapping);
}
EFI_STATUS EFIAPI UnmapEntry(RootIo *This, VOID *Mapping) {
  BRIDGE_OR_INVALID(This);
  return Bridge->Unmap(Mapping);
}
EFI_STATUS EFIAPI AllocateBufferEntry(RootIo *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      VOID **HostAddress, UINT64 Attributes) {
  BRIDGE_OR_INVALID(This);
  return Bridge->AllocateBuffer(Type, MemoryType, Pages, HostAddress, Attributes);
}
EFI_STATUS EFIAPI FreeBufferEntry(RootIo *This, UINTN Pages, VOID *HostAddress) {
  BRIDGE_OR_INVALID(This);
  return Bridge->FreeBuffer(Pages, HostAddress);
}
EFI_STATUS EFIAPI FlushEntry(RootIo *This) {
  BRIDGE_OR_INVALID(This);
  // Nothing is left to flush: Write hands each unit to its target before it returns.
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetAttributesEntry(RootIo *This, UINT64 *Supports, UINT64 *Attributes) {
  BRIDGE_OR_INVALID(This);
  return Bridge->GetAttributes(Supports, Attributes);
}
EFI_STATUS EFIAPI SetAttributesEntry(RootIo *This, UINT64 Attributes, UINT64 *ResourceBase, UINT64 *ResourceLength) {
  BRIDGE_OR_INVALID(This);
  return Bridge->SetAttributes(Attributes, ResourceBase, ResourceLength);
}
EFI_STATUS EFIAPI ConfigurationEntry(RootIo *This, VOID **Resources) {
  BRIDGE_OR_INVALID(This);
  return Bridge->Configuration(Resources);
}

// What the root bridge can do to the legacy ranges it forwards.
constexpr UINT64 kSupportedAttributes = EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_ATTRIBUTE_ISA_IO_16 |
                                        EFI_PCI_ATTRIBUTE_VGA_MEMORY | EFI_PCI_ATTRIBUTE_VGA_IO_16 |
                                        EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO_16;

// Both ends are inclusive, so the length needs the + 1: the I/O window 0xC000 to 0xFFFF is 0x4000
// long. Descriptor and Length follow the ACPI layout, where the length leaves out its own two
// bytes and the descriptor byte.
AcpiAddressSpace Range(uint8_t Type, uint64_t Minimum, uint64_t Maximum) {
  AcpiAddressSpace Space{};
  Space.Descriptor = 0x8A;
  Space.Length = sizeof(AcpiAddressSpace) - 3;
  Space.ResourceType = Type;
  Space.Minimum = Minimum;
  Space.Maximum = Maximum;
  Space.AddressLength = Maximum - Minimum + 1;
  return Space;
}

// The size of one unit of a width, and how the address and the buffer move
// from unit to unit.
bool Decode(Width W, uint8_t &Size, bool &AddressMoves, bool &BufferMoves) {
  if (W >= EfiPciWidthMaximum) {
    return false;
  }
  // The low two bits of a width select 1, 2, 4 or 8 bytes in each group of four.
  Size = static_cast<uint8_t>(1u << (W & 3));
  // FIFO widths (4 to 7) hold the address and move through the buffer; fill widths (8 to 11) move
  // the address and repeat one buffer unit. Plain widths move both.
  AddressMoves = W < EfiPciWidthFifoUint8 || W >= EfiPciWidthFillUint8;
  BufferMoves = W < EfiPciWidthFillUint8;
  return true;
}

}  // namespace

// Fills in the protocol table, the resource list and the device path before installing anything,
// because installing makes the bridge visible to others, who may call it at once.
PciRootBridge::PciRootBridge(BootServices &Boot, PciBus &Bus, Machine *Vm, uint32_t Uid, uint8_t LastBus)
    : Boot_(Boot), Bus_(Bus), Vm_(Vm), LastBus_(LastBus) {
  // The order is that of the protocol structure. The first member, the parent handle, is null, and
  // the last is segment 0, which PciIoDevice::GetLocation reports.
  Instance_.Protocol = {nullptr,
                        PollMem,
                        PollIo,
                        {AccessEntry<kMemory, false>, AccessEntry<kMemory, true>},
                        {AccessEntry<kIo, false>, AccessEntry<kIo, true>},
                        {AccessEntry<kConfiguration, false>, AccessEntry<kConfiguration, true>},
                        CopyMemEntry,
                        MapEntry,
                        UnmapEntry,
                        AllocateBufferEntry,
                        FreeBufferEntry,
                        FlushEntry,
                        GetAttributesEntry,
                        SetAttributesEntry,
                        ConfigurationEntry,
                        0};
  Instance_.Owner = this;
  // From() accepts only registered pointers, so this has to come before the protocol is installed.
  LiveInstances<PciRootBridge>().insert(&Instance_.Protocol);
  Resources_.Bus = Range(2, 0, LastBus);
  Resources_.Io = Range(1, 0xC000, 0xFFFF);
  Resources_.Memory = Range(0, 0xC0000000, 0xFEBFFFFF);
  Resources_.End = {0x79, 0};
  Path_ = AppendToPath(EndDevicePath(), PciRootNode(Uid));
  EFI_BOOT_SERVICES *Table = Boot_.Table();
  // The interface is the path's own storage, not a copy, so Path_ must not be changed or resized
  // while the protocol is installed. Both protocols go on the same Handle_.
  Table->InstallProtocolInterface(&Handle_, G(gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE, Path_.data());
  Table->InstallProtocolInterface(&Handle_, G(gEfiPciRootBridgeIoProtocolGuid), EFI_NATIVE_INTERFACE,
                                  &Instance_.Protocol);
}

// Uninstalls in the reverse order of installation and leaves the live set last, so calls made
// while the protocols are being removed still find the bridge.
PciRootBridge::~PciRootBridge() {
  EFI_BOOT_SERVICES *Table = Boot_.Table();
  Table->UninstallProtocolInterface(Handle_, G(gEfiPciRootBridgeIoProtocolGuid), &Instance_.Protocol);
  Table->UninstallProtocolInterface(Handle_, G(gEfiDevicePathProtocolGuid), Path_.data());
  LiveInstances<PciRootBridge>().erase(&Instance_.Protocol);
}

PciRootBridge *PciRootBridge::From(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) {
  // The lookup compares addresses without reading through This. Protocol has to be the first thing
  // in Instance for the cast to find Owner.
  return LiveInstances<PciRootBridge>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

// Tells real memory from device registers: the whole access must lie in one outstanding
// allocation, and one that straddles two adjoining blocks does not count.
bool PciRootBridge::InMemory(UINT64 Address, uint64_t Size) const {
  for (const MemoryAllocation &Block : Boot_.Outstanding()) {
    // Written with subtractions so that no sum can overflow. In a block at 0x1000 of size 0x1000,
    // 4 bytes at 0x1FFC pass (0xFFC <= 0xFFC), but 8 bytes there fail (0xFFC <= 0xFF8).
    if (Address >= Block.Address && Size <= Block.Size && Address - Block.Address <= Block.Size - Size) {
      return true;
    }
  }
  return false;
}

// Reads one unit of 1, 2, 4 or 8 bytes from a space. False means the address is outside the space
// or there is no machine to answer; Value is then 0.
bool PciRootBridge::Read(int Space, UINT64 Address, uint8_t Size, uint64_t &Value) {
  Value = 0;
  if (Space == kConfiguration) {
    ConfigAddress At;
    if (!DecodeConfig(Address, Size, LastBus_, At)) {
      return false;
    }
    // The bus is read at most 4 bytes at a time, so an 8-byte unit takes two reads, low half
    // first, with the second shifted up by 32. Smaller units go round once.
    for (uint8_t Done = 0; Done < Size; Done += 4) {
      const uint8_t Part = Size > 4 ? 4 : Size;
      Value |= uint64_t(Bus_.Read(At.Bus, At.Device, At.Function, static_cast<uint16_t>(At.Register + Done), Part))
               << (8 * Done);
    }
    return true;
  }
  if (Space == kIo) {
    if (!InIoSpace(Address, Size) || Vm_ == nullptr) {
      return false;
    }
    for (uint8_t Done = 0; Done < Size; Done += 4) {
      const uint8_t Part = Size > 4 ? 4 : Size;
      Value |= uint64_t(Vm_->IoRead(static_cast<uint16_t>(Address + Done), Part)) << (8 * Done);
    }
    return true;
  }
  // Allocated memory is tried before the machine, so a buffer is reached directly and also when
  // Vm_ is null. Other addresses are taken as device registers.
  if (InMemory(Address, Size)) {
    std::memcpy(&Value, reinterpret_cast<const void *>(Address), Size);
    return true;
  }
  if (Vm_ == nullptr) {
    return false;
  }
  Value = Vm_->MmioReadAt(Address, Size);
  return true;
}

// The counterpart of Read, with the same routing and the same limits. The range is checked for the
// whole unit first, so an 8-byte write that does not fit writes neither half.
bool PciRootBridge::Write(int Space, UINT64 Address, uint8_t Size, uint64_t Value) {
  if (Space == kConfiguration) {
    ConfigAddress At;
    if (!DecodeConfig(Address, Size, LastBus_, At)) {
      return false;
    }
    for (uint8_t Done = 0; Done < Size; Done += 4) {
      const uint8_t Part = Size > 4 ? 4 : Size;
      // The shift brings the wanted half down and the cast keeps its 32 bits: 0x1122334455667788
      // goes out as 0x55667788 and then 0x11223344.
      Bus_.Write(At.Bus, At.Device, At.Function, static_cast<uint16_t>(At.Register + Done), Part,
                 static_cast<uint32_t>(Value >> (8 * Done)));
    }
    return true;
  }
  if (Space == kIo) {
    if (!InIoSpace(Address, Size) || Vm_ == nullptr) {
      return false;
    }
    for (uint8_t Done = 0; Done < Size; Done += 4) {
      const uint8_t Part = Size > 4 ? 4 : Size;
      Vm_->IoWrite(static_cast<uint16_t>(Address + Done), Part, static_cast<uint32_t>(Value >> (8 * Done)));
    }
    return true;
  }
  if (InMemory(Address, Size)) {
    // memcpy works for unaligned addresses too. It takes the low Size bytes of Value, as the
    // platform is little-endian.
    std::memcpy(reinterpret_cast<void *>(Address), &Value, Size);
    return true;
  }
  if (Vm_ == nullptr) {
    return false;
  }
  Vm_->MmioWriteAt(Address, Size, Value);
  return true;
}

// Count units of Width at Address: plain (both move), FIFO (the address
// stays), fill (the buffer stays).
EFI_STATUS PciRootBridge::Access(int Space, bool IsWrite, Width W, UINT64 Address, UINTN Count, VOID *Buffer) {
  uint8_t Size;
  bool AddressMoves, BufferMoves;
  if (Buffer == nullptr || !Decode(W, Size, AddressMoves, BufferMoves)) {
    return EFI_INVALID_PARAMETER;
  }
  // In configuration space an address moves its register, not its bus.
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  // The units are done one by one, and the first that fails ends the loop. The units before it
  // stay transferred, and a Count of 0 succeeds without looking at the address.
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 Here = Address;
    if (AddressMoves) {
      if (Space == kConfiguration) {
        // Adding to the raw address would carry from register 0xFF into the function number. The
        // register is therefore taken out, advanced and put back: 0xFC plus one 4-byte unit is
        // 0x100, which no longer fits the low byte and moves to the upper half.
        const uint64_t Extended = Address >> 32;
        const uint64_t Register = (Extended != 0 ? Extended : (Address & 0xFF)) + Index * Size;
        Here = (Address & 0xFFFFFF00ULL) | (Register <= 0xFF ? Register : (Register << 32));
      } else {
        Here = Address + Index * Size;
      }
    }
    uint8_t *Unit = Bytes + (BufferMoves ? Index * Size : 0);
    // Value is cleared because only Size bytes are copied in; the bytes above them must be 0 when
    // a narrow unit is written.
    uint64_t Value = 0;
    if (IsWrite) {
      std::memcpy(&Value, Unit, Size);
      if (!Write(Space, Here, Size, Value)) {
        return EFI_INVALID_PARAMETER;
      }
    } else {
      if (!Read(Space, Here, Size, Value)) {
        return EFI_INVALID_PARAMETER;
      }
      std::memcpy(Unit, &Value, Size);
    }
  }
  return EFI_SUCCESS;
}

// Reads until the masked value is Value or Delay (in 100 ns units) has
// passed; the time passes in stalls, so it runs on the platform's clock.
EFI_STATUS PciRootBridge::Poll(bool Memory, Width W, UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay,
                               UINT64 *Result) {
  uint8_t Size;
  bool AddressMoves, BufferMoves;
  // Decode accepts FIFO and fill widths, so they are ruled out separately: a poll has a single
  // address and no buffer.
  if (Result == nullptr || !Decode(W, Size, AddressMoves, BufferMoves) || W > EfiPciWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  const int Space = Memory ? kMemory : kIo;
  // One step is 100 units of 100 ns, which matches the 10 microsecond stall below. A Delay of 250
  // reads at 0, 100, 200 and 300 and then times out, after three stalls. A Delay of 0 reads once.
  for (UINT64 Waited = 0;; Waited += 100) {
    uint64_t Read = 0;
    // The local Read hides the method of that name, hence this->.
    if (!this->Read(Space, Address, Size, Read)) {
      return EFI_INVALID_PARAMETER;
    }
    *Result = Read;
    // Only the read value is masked. Value must have no bits outside Mask, or the comparison can
    // never hold and the poll runs to its timeout. Result has the last value read in either case.
    if ((Read & Mask) == Value) {
      return EFI_SUCCESS;
    }
    if (Waited >= Delay) {
      return EFI_TIMEOUT;
    }
    Boot_.Table()->Stall(10);
  }
}

// Copies within memory, from the far end when the ranges overlap that way.
EFI_STATUS PciRootBridge::CopyMem(Width W, UINT64 Destination, UINT64 Source, UINTN Count) {
  uint8_t Size;
  bool AddressMoves, BufferMoves;
  if (!Decode(W, Size, AddressMoves, BufferMoves) || W > EfiPciWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  // Copying 3 units of 4 bytes from 0x1000 to 0x1004 forwards would overwrite the unit at 0x1004
  // before it was read. Going backward moves 0x1008 first, then 0x1004, then 0x1000. If
  // Destination is below Source, forward order is the right one.
  const bool Backward = Destination > Source && Destination < Source + uint64_t(Count) * Size;
  for (UINTN Step = 0; Step < Count; Step++) {
    const UINTN Index = Backward ? Count - 1 - Step : Step;
    uint64_t Value;
    // Read and Write choose between memory and device registers for each unit, so a copy may run
    // from one to the other. A failure leaves the earlier units copied.
    if (!Read(kMemory, Source + Index * Size, Size, Value) || !Write(kMemory, Destination + Index * Size, Size, Value)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// Memory is the same to the host and the devices: a mapping is the address.
EFI_STATUS PciRootBridge::Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                              UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  // Operation is checked but has no other effect. NumberOfBytes is left as it came, which tells
  // the caller that the whole range was mapped.
  if (Operation >= EfiPciOperationMaximum || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DeviceAddress = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress);
  // The token is a one-byte allocation used only for its unique address, so two mappings of the
  // same buffer can be told apart and undone separately.
  void *Token = new char;
  Mappings_.insert(Token);
  *Mapping = Token;
  return EFI_SUCCESS;
}

EFI_STATUS PciRootBridge::Unmap(VOID *Mapping) {
  // Erasing first proves that the token came from Map and is still open. A null, foreign or
  // already unmapped token is refused before delete can touch it.
  if (Mappings_.erase(Mapping) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  delete static_cast<char *>(Mapping);
  return EFI_SUCCESS;
}

EFI_STATUS PciRootBridge::AllocateBuffer(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         VOID **HostAddress, UINT64 Attributes) {
  if (HostAddress == nullptr || (Type != AllocateAnyPages && Type != AllocateMaxAddress) ||
      (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData)) {
    return EFI_INVALID_PARAMETER;
  }
  // Attributes outside these three are refused; the accepted ones do not change the allocation.
  if ((Attributes & ~(EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_ATTRIBUTE_MEMORY_CACHED |
                      EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE)) != 0) {
    return EFI_UNSUPPORTED;
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  // The address goes through a local, so the caller's HostAddress is written only on success and
  // the allocator's own status is passed back.
  const EFI_STATUS Status = Boot_.Table()->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Address);
  if (Status == EFI_SUCCESS) {
    *HostAddress = reinterpret_cast<VOID *>(Address);
  }
  return Status;
}

EFI_STATUS PciRootBridge::FreeBuffer(UINTN Pages, VOID *HostAddress) {
  return Boot_.Table()->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress), Pages);
}

EFI_STATUS PciRootBridge::GetAttributes(UINT64 *Supports, UINT64 *Attributes) {
  // Either pointer may be null if the caller wants just the other value, but not both.
  if (Supports == nullptr && Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Supports != nullptr) {
    *Supports = kSupportedAttributes;
  }
  if (Attributes != nullptr) {
    *Attributes = Attributes_;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PciRootBridge::SetAttributes(UINT64 Attributes, UINT64 *, UINT64 *) {
  // The mask replaces the whole set, so an attribute left out is switched off. One unsupported bit
  // refuses the call and keeps the old set. The resource arguments are ignored.
  if ((Attributes & ~kSupportedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  Attributes_ = Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS PciRootBridge::Configuration(VOID **Resources) {
  if (Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Resources = &Resources_;
  return EFI_SUCCESS;
}

}  // namespace host
