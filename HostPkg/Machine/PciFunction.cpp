// A PCI function's configuration space.
#include <HostPci.h>

namespace host {

// Holds one function's configuration space as bytes, beside a mask of the bits that software may
// change. Get and Set reach the bytes directly, while Write goes through the mask and then calls
// Written, where a derived function can react. Values are little-endian; bytes past the end of the
// space are dropped on writes and read as zero.
PciFunction::PciFunction(uint16_t DeviceId, uint32_t ClassCode, uint8_t HeaderType) {
  Set(kVendorId, 2, kModelVendorId);
  Set(kDeviceId, 2, DeviceId);
  Set(kClassCode, 1, ClassCode & 0xFF);
  Set(kClassCode + 1, 2, (ClassCode >> 8) & 0xFFFF);
  Set(kHeaderType, 1, HeaderType);
  SetWritable(kCommand, 2, 0x0007);
}

uint32_t PciFunction::Get(uint16_t Offset, uint8_t Width) const {
  uint32_t Value = 0;
  for (uint8_t Index = 0; Index < Width && Offset + Index < kSpaceSize; Index++) {
    Value |= static_cast<uint32_t>(Space_[Offset + Index]) << (8 * Index);
  }
  return Value;
}

void PciFunction::Set(uint16_t Offset, uint8_t Width, uint32_t Value) {
  for (uint8_t Index = 0; Index < Width && Offset + Index < kSpaceSize; Index++) {
    Space_[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

void PciFunction::SetWritable(uint16_t Offset, uint8_t Width, uint32_t Mask) {
  for (uint8_t Index = 0; Index < Width && Offset + Index < kSpaceSize; Index++) {
    Writable_[Offset + Index] = static_cast<uint8_t>(Mask >> (8 * Index));
  }
}

uint32_t PciFunction::Read(uint16_t Offset, uint8_t Width) const { return Get(Offset, Width); }

void PciFunction::Write(uint16_t Offset, uint8_t Width, uint32_t Value) {
  for (uint8_t Index = 0; Index < Width && Offset + Index < kSpaceSize; Index++) {
    uint8_t Mask = Writable_[Offset + Index];
    uint8_t Byte = static_cast<uint8_t>(Value >> (8 * Index));
    // Bits outside the mask keep their value: stored 0x01, mask 0xC0 and written 0xFF give 0xC1.
    Space_[Offset + Index] = static_cast<uint8_t>((Space_[Offset + Index] & ~Mask) | (Byte & Mask));
  }
  // Comes after the loop so that the hook sees the whole new value.
  Written(Offset, Width);
}

}  // namespace host
