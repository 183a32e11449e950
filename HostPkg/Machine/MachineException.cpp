// The end of a run by a machine exception: the hook that puts the terminal
// back, the report on standard error and the exit status; and the report of
// a service handed memory that nothing backs, which names the calling image.
#include <HostMachineException.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace host {
namespace {

std::atomic<void (*)()> mExceptionHook{nullptr};

// The calling image's name, from the image services. A function-local
// static: the project builds without global constructors.
std::function<std::string()> &CallingImageNamer() {
  static std::function<std::string()> Namer;
  return Namer;
}

}  // namespace

void OnMachineException(void (*Hook)()) { mExceptionHook.store(Hook, std::memory_order_release); }

void EndWithMachineException(const char *Text, size_t Length) {
  void (*Hook)() = mExceptionHook.load(std::memory_order_acquire);
  if (Hook != nullptr) {
    Hook();
  }
  while (Length != 0) {
    const ssize_t Written = write(STDERR_FILENO, Text, Length);
    if (Written <= 0) {
      break;
    }
    Text += Written;
    Length -= static_cast<size_t>(Written);
  }
  _exit(kMachineExceptionStatus);
}

void NameCallingImage(std::function<std::string()> Namer) { CallingImageNamer() = std::move(Namer); }

void CallerMemoryFault(const char *Service, const void *Address, bool Write) {
  std::string Image = CallingImageNamer() ? CallingImageNamer()() : std::string();
  if (Image.empty()) {
    Image = "an image";
  }
  // Whatever the console wrote comes before the report.
  std::fflush(stdout);
  char Line[512];
  const int Length = std::snprintf(Line, sizeof Line,
                                   "hostvm: machine exception in %s: %s was given the address 0x%" PRIXPTR
                                   ", which no memory of the machine backs for %s\n",
                                   Image.c_str(), Service, reinterpret_cast<uintptr_t>(Address),
                                   Write ? "writing" : "reading");
  EndWithMachineException(Line, Length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(Length), sizeof Line - 1));
}

}  // namespace host
