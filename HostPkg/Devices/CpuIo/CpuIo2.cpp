// The CPU I/O 2 protocol of the host platform: memory-mapped and port
// accesses sent to the machine model, unit by unit, with the standard's
// checks of width, alignment, port range and buffer first.
#include <HostCpuIo.h>

#include <cstring>

namespace host {
namespace {

Machine *mMachine = nullptr;

constinit EFI_CPU_IO2_PROTOCOL gProtocol = {};

// The size of one unit of a width, and whether the address and the buffer
// move from unit to unit.
bool Decode(EFI_CPU_IO_PROTOCOL_WIDTH Width, uint8_t &Size, bool &AddressMoves, bool &BufferMoves) {
  if (Width >= EfiCpuIoWidthMaximum) {
    return false;
  }
  Size = static_cast<uint8_t>(1u << (Width & 3));
  AddressMoves = Width < EfiCpuIoWidthFifoUint8 || Width >= EfiCpuIoWidthFillUint8;
  BufferMoves = Width < EfiCpuIoWidthFillUint8;
  return true;
}

EFI_STATUS Check(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                 VOID *Buffer, bool Io, uint8_t &Size, bool &AddressMoves, bool &BufferMoves) {
  if (This != &gProtocol || Buffer == nullptr || mMachine == nullptr ||
      !Decode(Width, Size, AddressMoves, BufferMoves)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Address & (Size - 1)) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (Io) {
    if (Size == 8) {
      return EFI_INVALID_PARAMETER;  // ports are at most 32 bits wide
    }
    uint64_t Span = AddressMoves ? static_cast<uint64_t>(Count) * Size : Size;
    if (Count != 0 && (Address > 0xFFFF || Span > 0x10000 - Address)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

template <bool Io, bool Write>
EFI_STATUS EFIAPI Access(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                         VOID *Buffer) {
  uint8_t Size = 0;
  bool AddressMoves = false;
  bool BufferMoves = false;
  EFI_STATUS Status = Check(This, Width, Address, Count, Buffer, Io, Size, AddressMoves, BufferMoves);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN Unit = 0; Unit < Count; Unit++) {
    uint64_t Value = 0;
    if (Write) {
      std::memcpy(&Value, Bytes, Size);
      if (Io) {
        mMachine->IoWrite(static_cast<uint16_t>(Address), Size, static_cast<uint32_t>(Value));
      } else {
        mMachine->MmioWriteAt(Address, Size, Value);
      }
    } else {
      Value = Io ? mMachine->IoRead(static_cast<uint16_t>(Address), Size) : mMachine->MmioReadAt(Address, Size);
      std::memcpy(Bytes, &Value, Size);
    }
    if (AddressMoves) {
      Address += Size;
    }
    if (BufferMoves) {
      Bytes += Size;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_CPU_IO2_PROTOCOL *CpuIo2Protocol(Machine &Vm) {
  mMachine = &Vm;
  gProtocol.Mem = {Access<false, false>, Access<false, true>};
  gProtocol.Io = {Access<true, false>, Access<true, true>};
  return &gProtocol;
}

}  // namespace host
