// PCI configuration access through the address port 0xCF8 and the data
// window 0xCFC-0xCFF.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

// The address form has 8 register bits: a register above 0xFF, or bits above
// the bus number, would silently reach another register. Such
// addresses, and registers not aligned to the width, are refused.
#define PCI_CF8_ADDRESS_VALID(Address, AlignmentMask) \
  (((Address) & ~((UINTN)0x0FFFF0FF & ~(UINTN)(AlignmentMask))) == 0)

namespace {

constexpr UINT16 kAddressPort = 0xCF8;
constexpr UINT16 kDataPort = 0xCFC;

// One framed access: interrupts saved and disabled and the address port's
// value saved, then the address written; the destructor puts both back.
class Cf8Access {
 public:
  explicit Cf8Access(UINTN Address)
      : InterruptState_(SaveInterruptStateAndDisable()), SavedAddress_(ReadPort32(kAddressPort)),
        DataPort_((UINT16)(kDataPort + (Address & 3))) {
    UINT32 Bus = (UINT32)(Address >> 20) & 0xFF;
    UINT32 Device = (UINT32)(Address >> 15) & 0x1F;
    UINT32 Function = (UINT32)(Address >> 12) & 0x07;
    UINT32 Register = (UINT32)Address & 0xFC;
    WritePort32(kAddressPort, 0x80000000u | Bus << 16 | Device << 11 | Function << 8 | Register);
  }
  ~Cf8Access() {
    WritePort32(kAddressPort, SavedAddress_);
    RestoreInterruptState(InterruptState_);
  }
  Cf8Access(const Cf8Access &) = delete;
  Cf8Access &operator=(const Cf8Access &) = delete;

  // The data port of the register's byte lane.
  UINTN DataPort() const { return DataPort_; }

 private:
  BOOLEAN InterruptState_;
  UINT32 SavedAddress_;
  UINT16 DataPort_;
};

}  // namespace

EFIAPI UINT8 ReadPciConfig8(UINTN Address) {
  if (!ASSERT_HOLDS (PCI_CF8_ADDRESS_VALID (Address, 0))) {
    return 0xFF;
  }
  Cf8Access Access(Address);
  return ReadPort8(Access.DataPort());
}

EFIAPI UINT16 ReadPciConfig16(UINTN Address) {
  if (!ASSERT_HOLDS (PCI_CF8_ADDRESS_VALID (Address, 1))) {
    return 0xFFFF;
  }
  Cf8Access Access(Address);
  return ReadPort16(Access.DataPort());
}

EFIAPI UINT32 ReadPciConfig32(UINTN Address) {
  if (!ASSERT_HOLDS (PCI_CF8_ADDRESS_VALID (Address, 3))) {
    return 0xFFFFFFFF;
  }
  Cf8Access Access(Address);
  return ReadPort32(Access.DataPort());
}

EFIAPI UINT8 WritePciConfig8(UINTN Address, UINT8 Value) {
  if (!ASSERT_HOLDS (PCI_CF8_ADDRESS_VALID (Address, 0))) {
    return Value;
  }
  Cf8Access Access(Address);
  return WritePort8(Access.DataPort(), Value);
}

EFIAPI UINT16 WritePciConfig16(UINTN Address, UINT16 Value) {
  if (!ASSERT_HOLDS (PCI_CF8_ADDRESS_VALID (Address, 1))) {
    return Value;
  }
  Cf8Access Access(Address);
  return WritePort16(Access.DataPort(), Value);
}

EFIAPI UINT32 WritePciConfig32(UINTN Address, UINT32 Value) {
  if (!ASSERT_HOLDS (PCI_CF8_ADDRESS_VALID (Address, 3))) {
    return Value;
  }
  Cf8Access Access(Address);
  return WritePort32(Access.DataPort(), Value);
}

EFIAPI UINT8 OrPciConfig8(UINTN Address, UINT8 OrValue) {
  if (!ASSERT_HOLDS (PCI_CF8_ADDRESS_VALID (Address, 0))) {
    return 0xFF;
  }
  Cf8Access Access(Address);
  return WritePort8(Access.DataPort(), (UINT8)(ReadPort8(Access.DataPort()) | OrValue));
}
