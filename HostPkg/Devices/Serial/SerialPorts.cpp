// The serial ports of the host platform.
#include <HostSerialPorts.h>

#include <HostMachineException.h>

#include <Protocol/DevicePath.h>

#include <map>
#include <memory>

namespace host {
namespace {

// Simulates serial ports without hardware: what is written collects in the port's Written string,
// and reads find no data. The constructor fills in each port's protocol, mode and device path,
// enters it in the LivePorts map, and publishes it. The protocol functions get only the protocol
// pointer, so each looks its port up through PortOf before touching anything. The destructor
// withdraws the protocols and then the map entries, after which a late call through an old pointer
// is refused.
constexpr uint64_t kDefaultBaudRate = 115200;
constexpr uint32_t kDefaultFifoDepth = 16;
constexpr uint32_t kDefaultTimeout = 1000000;
constexpr uint8_t kDefaultDataBits = 8;
// The fastest rate a 16550 divisor reaches from its 1.8432 MHz clock.
constexpr uint64_t kHighestBaudRate = 115200;

// The live ports by their protocol instance: an instance this device did not
// make, or one already withdrawn, is refused.
std::map<const EFI_SERIAL_IO_PROTOCOL *, SerialPorts::Port *> &LivePorts() {
  // Created on the first call, so it does not depend on the order in which static objects are
  // initialised.
  static std::map<const EFI_SERIAL_IO_PROTOCOL *, SerialPorts::Port *> Ports;
  return Ports;
}

SerialPorts::Port *PortOf(EFI_SERIAL_IO_PROTOCOL *This) {
  // The pointer is only compared as a key and not dereferenced, so a null or stale one just gives
  // nullptr.
  auto Found = LivePorts().find(This);
  return Found != LivePorts().end() ? Found->second : nullptr;
}

// Checks the instance and nothing more: the mode and the bytes written so far stay.
EFI_STATUS EFIAPI Reset(EFI_SERIAL_IO_PROTOCOL *This) { return PortOf(This) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

// Takes a line setting as the standard asks: 0 or the default enumerators
// for the port's defaults; a value the port cannot make is refused and
// changes nothing.
EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  SerialPorts::Port *P = PortOf(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BaudRate = BaudRate == 0 ? kDefaultBaudRate : BaudRate;
  ReceiveFifoDepth = ReceiveFifoDepth == 0 ? kDefaultFifoDepth : ReceiveFifoDepth;
  Timeout = Timeout == 0 ? kDefaultTimeout : Timeout;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  DataBits = DataBits == 0 ? kDefaultDataBits : DataBits;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  // Tested after the defaults are filled in. One and a half stop bits go only with 5 data bits,
  // and two only with 6 to 8: 8 data bits with OneFiveStopBits is refused.
  if (BaudRate > kHighestBaudRate || ReceiveFifoDepth > 64 || Timeout > 100000000 || Parity > SpaceParity ||
      DataBits < 5 || DataBits > 8 || StopBits > TwoStopBits || (DataBits == 5 && StopBits == TwoStopBits) ||
      (DataBits >= 6 && StopBits == OneFiveStopBits)) {
    return EFI_INVALID_PARAMETER;
  }
  // The protocol's Mode pointer leads to this structure, so callers see the new values at once.
  P->Mode.BaudRate = BaudRate;
  P->Mode.ReceiveFifoDepth = ReceiveFifoDepth;
  P->Mode.Timeout = Timeout;
  P->Mode.Parity = Parity;
  P->Mode.DataBits = DataBits;
  P->Mode.StopBits = StopBits;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  SerialPorts::Port *P = PortOf(This);
  constexpr UINT32 kWritable = EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY |
                               EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE |
                               EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;
  // The buffer-empty bits that GetControl adds are not in the mask, so passing its answer back
  // unchanged gives EFI_UNSUPPORTED.
  if (P == nullptr || (Control & ~kWritable) != 0) {
    return P == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  // Replaces the whole mask: a port that starts with both DTR and RTS loses DTR when only RTS is
  // passed.
  P->Mode.ControlMask = Control;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  SerialPorts::Port *P = PortOf(This);
  if (P == nullptr || Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The two buffer-empty bits are added here and not stored; they hold at all times, as no input
  // arrives and a write finishes within its call.
  WriteToCaller<UINT32>("EFI_SERIAL_IO_PROTOCOL.GetControl", Control,
                        P->Mode.ControlMask | EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  constexpr const char *kService = "EFI_SERIAL_IO_PROTOCOL.Write";
  SerialPorts::Port *P = PortOf(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<UINTN> Size(kService, BufferSize);
  // A null buffer is accepted only with a size of 0.
  if (Size.Get() == nullptr || (Buffer == nullptr && *Size.Get() != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Bytes(*Size.Get(), '\0');
  // Copied to a local string first, so Written grows only once the whole copy is done. The
  // caller's size stays as it was, since every byte is taken.
  CopyFromCaller(kService, Bytes.data(), Buffer, Bytes.size());
  P->Written += Bytes;
  return EFI_SUCCESS;
}

// Nothing ever arrives on a port: a read of some bytes times out with none.
EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  constexpr const char *kService = "EFI_SERIAL_IO_PROTOCOL.Read";
  SerialPorts::Port *P = PortOf(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<UINTN> Size(kService, BufferSize);
  if (Size.Get() == nullptr || (Buffer == nullptr && *Size.Get() != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The buffer must be writable for its full size even though no byte is stored in it.
  RequireWritable(kService, Buffer, *Size.Get());
  // Has to be read before the size is set to 0, or each read would report success.
  bool Wanted = *Size.Get() != 0;
  *Size.Get() = 0;
  return Wanted ? EFI_TIMEOUT : EFI_SUCCESS;
}

}  // namespace

SerialPorts::SerialPorts(BootServices &Boot, size_t Count) : Boot_(Boot) {
  for (size_t Index = 0; Index < Count; Index++) {
    // Each port has its own allocation, because the protocol, the map and the boot services keep
    // pointers into it that must survive the growth of Ports_.
    auto P = std::make_unique<Port>();
    P->Protocol = {EFI_SERIAL_IO_PROTOCOL_REVISION, Reset, SetAttributes, SetControl, GetControl, Write, Read,
                   &P->Mode, nullptr};
    P->Mode = {EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND, kDefaultTimeout, kDefaultBaudRate,
               kDefaultFifoDepth, kDefaultDataBits, NoParity, OneStopBit};
    // ACPI(PNP0501, Index), the UART node of the line settings a serial
    // driver gives its port, then the end node.
    const uint32_t Hid = 0x050141D0;
    // The index is the only part of the path that differs between ports.
    const uint32_t Uid = static_cast<uint32_t>(Index);
    const uint64_t Baud = kDefaultBaudRate;
    // Node lengths are 12 + 19 + 4 = 35 bytes, with numbers low byte first: 115200 is 0x1C200,
    // stored as 00 C2 01 and five zero bytes. A change to a node must also change its length byte.
    P->Path = {0x02, 0x01, 12, 0, uint8_t(Hid), uint8_t(Hid >> 8), uint8_t(Hid >> 16), uint8_t(Hid >> 24),
               uint8_t(Uid), uint8_t(Uid >> 8), uint8_t(Uid >> 16), uint8_t(Uid >> 24),
               0x03, 0x0E, 19, 0, 0, 0, 0, 0,
               uint8_t(Baud), uint8_t(Baud >> 8), uint8_t(Baud >> 16), uint8_t(Baud >> 24),
               uint8_t(Baud >> 32), uint8_t(Baud >> 40), uint8_t(Baud >> 48), uint8_t(Baud >> 56),
               uint8_t(kDefaultDataBits), uint8_t(NoParity), uint8_t(OneStopBit), 0x7F, 0xFF, 4, 0};
    // Entered before publishing, so a caller that finds the protocol can use it immediately.
    LivePorts()[&P->Protocol] = P.get();
    Boot_.InstallProtocolInterface(&P->Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, P->Path.data());
    Boot_.InstallProtocolInterface(&P->Handle, &gEfiSerialIoProtocolGuid, EFI_NATIVE_INTERFACE, &P->Protocol);
    Ports_.push_back(std::move(P));
  }
}

SerialPorts::~SerialPorts() {
  for (auto &P : Ports_) {
    Boot_.UninstallProtocolInterface(P->Handle, &gEfiSerialIoProtocolGuid, &P->Protocol);
    Boot_.UninstallProtocolInterface(P->Handle, &gEfiDevicePathProtocolGuid, P->Path.data());
    // Erased while the port still exists; the memory itself goes afterwards, with Ports_.
    LivePorts().erase(&P->Protocol);
  }
}

}  // namespace host
