// Cache and TLB control, and halting the processor.
#include <Library/BaseLib.h>

namespace {

constexpr UINTN kCr0CacheDisable = BIT30;
constexpr UINTN kCr0NotWriteThrough = BIT29;

}  // namespace

EFIAPI VOID EnableCaching() {
  MachineWriteBackInvalidateCaches();
  MachineWriteCr0(MachineReadCr0() & ~(kCr0CacheDisable | kCr0NotWriteThrough));
}

EFIAPI VOID DisableCaching() {
  MachineWriteCr0((MachineReadCr0() | kCr0CacheDisable) & ~kCr0NotWriteThrough);
  // Flushing only after caching is off writes dirty lines back without new fills repopulating the
  // cache.
  MachineWriteBackInvalidateCaches();
}

// Reloading CR3 with its own value drops the non-global TLB entries; global ones survive.
EFIAPI VOID FlushTlb() { MachineWriteCr3(MachineReadCr3()); }

EFIAPI VOID HaltCpu() { MachineHalt(); }
