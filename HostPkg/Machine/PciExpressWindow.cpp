// The PCI Express configuration window: configuration space as MMIO.
#include <HostMachine.h>
#include <HostPci.h>

namespace host {

// Presents PCI configuration space as a block of guest MMIO. Map claims the range and registers a
// read and a write handler, which share one decoder from address to bus, device, function and
// register and pass the access on to the bus. Base_ and Size_ record the current mapping, and a
// Size_ of zero means none.
PciExpressWindow::PciExpressWindow(Machine &Vm, PciBus &Bus) : Vm_(Vm), Bus_(Bus) {}

PciExpressWindow::~PciExpressWindow() { Unmap(); }

void PciExpressWindow::Map(uint64_t Base, uint64_t Size) {
  Unmap();
  // One bus takes 1 MiB, so 256 MiB covers all 256 bus numbers. The old window is already gone
  // here, so a refused request leaves none mapped.
  if (Size == 0 || Size % (1u << 20) != 0 || Size > (256u << 20) || Base % Size != 0) {
    Vm_.Fault("PCI Express window of unsupported size or alignment");
    return;
  }
  Base_ = Base;
  Size_ = Size;
  // Splits an offset into its bus, device, function and register; refuses
  // what no configuration access can be.
  auto Decode = [this](uint64_t Address, uint8_t Width, uint8_t &B, uint8_t &D, uint8_t &F, uint16_t &R) {
    uint64_t Offset = Address - Base_;
    if ((Width != 1 && Width != 2 && Width != 4) || (Offset & (Width - 1)) != 0) {
      Vm_.Fault("PCI Express window access that is not 1, 2 or 4 aligned bytes");
      return false;
    }
    // Offset 0xF8040 gives bus 0, device 0x1F, function 0, register 0x40.
    B = static_cast<uint8_t>(Offset >> 20);
    D = (Offset >> 15) & 0x1F;
    F = (Offset >> 12) & 0x7;
    R = Offset & 0xFFF;
    return true;
  };
  Vm_.MapMmio(
      Base, Size,
      [this, Decode](uint64_t Address, uint8_t Width) -> uint64_t {
        uint8_t B, D, F;
        uint16_t R;
        if (!Decode(Address, Width, B, D, F, R)) {
          return ~0ULL >> (64 - 8 * Width);
        }
        return Bus_.Read(B, D, F, R, Width);
      },
      [this, Decode](uint64_t Address, uint8_t Width, uint64_t Value) {
        uint8_t B, D, F;
        uint16_t R;
        if (Decode(Address, Width, B, D, F, R)) {
          Bus_.Write(B, D, F, R, Width, static_cast<uint32_t>(Value));
        }
      });
}

void PciExpressWindow::Unmap() {
  if (Size_ != 0) {
    Vm_.UnmapMmio(Base_, Size_);
  }
  Base_ = 0;
  Size_ = 0;
}

}  // namespace host
