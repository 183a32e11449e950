// Machine exceptions: how the host platform ends a run when an image does
// what would stop a real machine (a fault of its own code, or a pointer it
// hands to a service that no memory of the machine backs), and the checked
// copies through which the services reach the memory their callers name.
#pragma once

#include <HostExitStatus.h>

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// The run's exit status after a machine exception.
inline constexpr int kMachineExceptionStatus = kExitMachineException;

// Hook runs before the report and the end of the run (it must be
// async-signal-safe: it puts the terminal back, say).
void OnMachineException(void (*Hook)());

// Runs the hook, writes Text to standard error and ends the process with
// kMachineExceptionStatus. Async-signal-safe.
[[noreturn]] void EndWithMachineException(const char *Text, size_t Length);

// Whether [Address, Address + Size) is memory a caller may hand a service to
// read (or to write): mapped with that access and, under AddressSanitizer,
// neither a red zone nor a freed block. An empty range always is.
bool CallerCanRead(const void *Address, size_t Size);
bool CallerCanWrite(void *Address, size_t Size);

// Memory the platform mapped and keeps mapped until it forgets it (a loaded
// host image's segments), with its access: the two checks above answer for
// it without asking the kernel. Forgetting drops every range that overlaps
// [Low, Low + Size); it must come before the memory is unmapped.
void AddKnownMemory(const void *Low, size_t Size, bool Writable);
void ForgetKnownMemory(const void *Low, size_t Size);
// Adds the loaded segments of the object the dynamic loader loaded under
// Name: readable, and writable where the segment is and the loader did not
// make it read-only after relocation. The program itself is known from the
// first check on.
void AddKnownObject(const char *Name);

// A further source of such memory, asked last: the end of the block that
// begins at Start and that the platform keeps mapped for reading and writing
// (a live block of the host pool), or 0. One source; setting it again
// replaces it.
void SetKnownMemorySource(uintptr_t (*BlockEnd)(uintptr_t Start));

// Names the image whose call is being served, for the reports below (the
// image services set it; without it the report says "an image").
void NameCallingImage(std::function<std::string()> Namer);

// Ends the run as a machine exception of the calling image: its name, the
// service and the address that no memory backs.
[[noreturn]] void CallerMemoryFault(const char *Service, const void *Address, bool Write);

// Copies between a caller's memory and the platform's byte-wise (a caller's
// buffer may have any alignment); memory that cannot be reached ends the run
// through CallerMemoryFault.
void CopyFromCaller(const char *Service, void *To, const void *From, size_t Size);
void CopyToCaller(const char *Service, void *To, const void *From, size_t Size);

template <typename T>
T ReadFromCaller(const char *Service, const T *From) {
  T Value;
  CopyFromCaller(Service, &Value, From, sizeof Value);
  return Value;
}

template <typename T>
void WriteToCaller(const char *Service, T *To, const T &Value) {
  CopyToCaller(Service, To, &Value, sizeof Value);
}

// Ends the run unless the caller's whole buffer can be read (or written).
inline void RequireReadable(const char *Service, const void *Address, size_t Size) {
  if (!CallerCanRead(Address, Size)) {
    CallerMemoryFault(Service, Address, false);
  }
}
inline void RequireWritable(const char *Service, void *Address, size_t Size) {
  if (!CallerCanWrite(Address, Size)) {
    CallerMemoryFault(Service, Address, true);
  }
}

// A caller's output (or input and output) parameter of a plain type, served
// through an aligned copy of the platform's: the caller's memory is checked
// and read when the slot is made and written back when it goes. A null
// pointer stays null.
template <typename T>
class CallerSlot {
 public:
  CallerSlot(const char *Service, T *Caller) : Service_(Service), Caller_(Caller) {
    if (Caller_ != nullptr) {
      RequireWritable(Service_, Caller_, sizeof(T));
      std::memcpy(&Local_, Caller_, sizeof(T));
    }
  }
  ~CallerSlot() {
    if (Caller_ != nullptr) {
      CopyToCaller(Service_, Caller_, &Local_, sizeof(T));
    }
  }
  CallerSlot(const CallerSlot &) = delete;
  CallerSlot &operator=(const CallerSlot &) = delete;
  T *Get() { return Caller_ != nullptr ? &Local_ : nullptr; }

 private:
  const char *Service_;
  T *Caller_;
  T Local_{};
};

// A caller's input record (a GUID, a time), copied byte-wise; null stays
// null.
template <typename T>
class CallerInput {
 public:
  CallerInput(const char *Service, const T *Caller) : Given_(Caller != nullptr) {
    if (Given_) {
      CopyFromCaller(Service, &Local_, Caller, sizeof(T));
    }
  }
  T *Get() { return Given_ ? &Local_ : nullptr; }

 private:
  bool Given_;
  T Local_{};
};

// Reads a caller's zero-terminated UCS-2 string of at most Limit characters
// (the terminator not counted) at any alignment; false when no terminator
// comes within the limit.
bool ReadCallerString(const char *Service, const char16_t *From, uint64_t Limit, std::u16string &Out);

// Reads a caller's device path, node by node, up to and including its
// end-entire node; false when a node is shorter than its header or no end
// comes within Limit bytes.
bool ReadCallerDevicePath(const char *Service, const void *From, size_t Limit, std::vector<uint8_t> &Out);

}  // namespace host
