// The host bridge at 00:00.0 and its PCI Express window register.
#include <HostChipset.h>

namespace host {

// Keeps the PCI Express window's mapping in step with a 64-bit configuration register, which is
// writable only when a window exists; Written rebuilds the mapping from both halves after a write
// that touches either.
HostBridge::HostBridge(uint16_t DeviceId, PciExpressWindow *Window)
    : PciFunction(DeviceId, 0x060000, 0x00), Window_(Window) {
  if (Window_ != nullptr) {
    SetWritable(kPciExpressWindowRegister, 4, 0xFC000007);
    SetWritable(kPciExpressWindowRegister + 4, 4, 0x0000000F);
  }
}

void HostBridge::Written(uint16_t Offset, uint8_t Width) {
  if (Window_ == nullptr || Offset + Width <= kPciExpressWindowRegister || Offset >= kPciExpressWindowRegister + 8) {
    return;
  }
  uint64_t Register = Get(kPciExpressWindowRegister, 4) | static_cast<uint64_t>(Get(kPciExpressWindowRegister + 4, 4))
                                                              << 32;
  uint64_t Length = (Register >> 1) & 3;
  if ((Register & 1) == 0 || Length == 3) {
    Window_->Unmap();
    return;
  }
  // Length codes 0, 1 and 2 give 256, 128 and 64 MiB; the base is rounded down to that size.
  uint64_t Size = (256ULL << 20) >> Length;
  Window_->Map(Register & 0xFFFFFFFF0ULL & ~(Size - 1), Size);
}

}  // namespace host
