// What the compiler itself calls in a freestanding image: block copies and
// fills for structure assignments, and the pure-virtual and deleting-destructor
// hooks of classes with virtual functions. Firmware flavour only: on the host
// the C library provides these, where the sanitizers watch them.
#include <Library/MachineLib.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  MachineCopyForward(Destination, Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  if ((UINTN)Destination <= (UINTN)Source || (UINTN)Destination >= (UINTN)Source + Length) {
    MachineCopyForward(Destination, Source, Length);
  } else {
    MachineCopyBackward(Destination, Source, Length);
  }
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  MachineFill8(Buffer, Length, (UINT8)Value);
  return Buffer;
}

int memcmp(const void *Left, const void *Right, size_t Length) {
  return Length == 0 ? 0 : (int)MachineCompare8(Left, Right, Length);
}

// A call through a pure virtual function is a fault of the caller.
void _purecall() { __builtin_trap(); }

}  // extern "C"

// Objects of system code never come from a global heap; a deleting destructor
// in a vtable needs the symbol, but it must never be reached.
void operator delete(void *) noexcept { __builtin_trap(); }
void operator delete(void *, size_t) noexcept { __builtin_trap(); }
