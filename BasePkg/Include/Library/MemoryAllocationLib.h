// Pool and page memory through boot services. Allocation failures are a NULL
// result and nothing else; a failing free is an assertion.
#pragma once

#include <Uefi.h>

// Pool of PoolType; NULL when boot services refuse.
EFIAPI VOID *AllocatePoolOfType(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize);
// Boot-services-data pool, not cleared; NULL on failure.
EFIAPI VOID *AllocateBootPool(UINTN AllocationSize);
// Boot-services-data pool filled with zeros; NULL on failure.
EFIAPI VOID *AllocateClearedPool(UINTN AllocationSize);
// Boot-services-data pool holding a copy of AllocationSize bytes of Buffer;
// NULL on failure or for a source that is NULL or wraps the address space.
EFIAPI VOID *AllocatePoolCopy(UINTN AllocationSize, const VOID *Buffer);
// A new cleared buffer of NewSize bytes holding the first min(OldSize,
// NewSize) bytes of OldBuffer (which may be NULL), which is then freed. On
// failure NULL, and OldBuffer stays allocated and unchanged.
EFIAPI VOID *ResizePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
// Frees pool; the caller tests for NULL.
EFIAPI VOID ReleasePool(VOID *Buffer);
// Frees Pages pages at Buffer.
EFIAPI VOID ReleasePages(VOID *Buffer, UINTN Pages);

// Owns one pool buffer and frees it when it goes out of scope, so that every
// early return of a function is clean.
template <typename T = VOID>
class PoolPointer {
 public:
  PoolPointer() = default;
  explicit PoolPointer(T *Buffer) : Buffer_(Buffer) {}
  PoolPointer(const PoolPointer &) = delete;
  PoolPointer &operator=(const PoolPointer &) = delete;
  ~PoolPointer() { Reset(nullptr); }

  T *Get() const { return Buffer_; }
  T **Out() { Reset(nullptr); return &Buffer_; }
  explicit operator bool() const { return Buffer_ != nullptr; }
  // Hands the buffer to the caller, who frees it from now on.
  T *Release() {
    T *Buffer = Buffer_;
    Buffer_ = nullptr;
    return Buffer;
  }
  // Frees the buffer held (if any) and holds Buffer instead.
  void Reset(T *Buffer) {
    if (Buffer_ != nullptr) {
      ReleasePool((VOID *)Buffer_);
    }
    Buffer_ = Buffer;
  }

 private:
  T *Buffer_ = nullptr;
};
