// Loading host images (shared objects built by uefi_image()). Each load is a
// new instance with its own globals, even when the same image is already
// loaded: an image in memory, or a file of which an instance is loaded, gets
// its own copy in a memfd; a file of which none is, is mapped as it is.
#include "LoaderInternal.h"

#include <HostMachineException.h>

#include <dlfcn.h>
// The C library's feature header is written for C, whose _Bool C++ spells
// bool (g++ takes either; clang++ only the latter).
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace host::detail {
namespace {

using BindFunction = void (*)(const HOST_MACHINE_OPS *Ops);
using RuntimeBindFunction = void (*)(const HOST_BLOCK_FUNCTIONS *Functions);

// The C library's feature record, for an image that has no C library.
const void *FeatureLeaf(unsigned int Leaf) { return __x86_get_cpuid_feature_leaf(Leaf); }

struct Span {
  const char *Name;
  uintptr_t Low = UINTPTR_MAX;
  uintptr_t High = 0;
  bool Found = false;
};

// Finds the loaded segments of the object loaded under Span::Name.
int FindSegments(dl_phdr_info *Info, size_t, void *Data) {
  auto *S = static_cast<Span *>(Data);
  if (Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, S->Name) != 0) {
    return 0;
  }
  S->Found = true;
  for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; Index++) {
    const ElfW(Phdr) &Segment = Info->dlpi_phdr[Index];
    if (Segment.p_type == PT_LOAD) {
      S->Low = std::min<uintptr_t>(S->Low, Info->dlpi_addr + Segment.p_vaddr);
      S->High = std::max<uintptr_t>(S->High, Info->dlpi_addr + Segment.p_vaddr + Segment.p_memsz);
    }
  }
  return 1;
}

Span Segments(const std::string &Path) {
  Span S{Path.c_str()};
  dl_iterate_phdr(FindSegments, &S);
  return S;
}

// A file as the dynamic loader tells files apart: its device and inode.
using FileId = std::pair<dev_t, ino_t>;

// The files an instance is mapped from as they are, with how many such
// instances are loaded: a file among them is loaded again from a copy. (The
// dynamic loader would answer that too, at the cost of opening and reading
// the file once more.)
struct MappedFiles {
  std::mutex Lock;
  std::map<FileId, unsigned> Count;
};

MappedFiles &Mapped() {
  static MappedFiles *Files = new MappedFiles;  // never destroyed: images unload during exit
  return *Files;
}

class HostImage final : public LoadedImage {
 public:
  HostImage(int Fd, std::string Path, void *Handle) : Fd_(Fd), Path_(std::move(Path)), Handle_(Handle) {
    Kind_ = ImageKind::HostSharedObject;
  }
  // An instance mapped from its file as it is, counted in Mapped() until the
  // dynamic loader lets go of it.
  HostImage(std::string Path, void *Handle, FileId File) : HostImage(-1, std::move(Path), Handle) {
    File_ = File;
    std::lock_guard<std::mutex> Guard(Mapped().Lock);
    Mapped().Count[File]++;
  }

  // Fd: the memfd of the image's copy, or -1 when it was loaded from its file.
  ~HostImage() override {
    if (ImageSize_ != 0) {
      ForgetKnownMemory(ImageBase_, ImageSize_);
    }
    if (Handle_ != nullptr) {
      dlclose(Handle_);
    }
    // An object the dynamic loader keeps after the close still answers for
    // its file, which is then loaded from a copy from now on.
    if (File_ && !Segments(Path_).Found) {
      std::lock_guard<std::mutex> Guard(Mapped().Lock);
      auto Entry = Mapped().Count.find(*File_);
      if (Entry != Mapped().Count.end() && --Entry->second == 0) {
        Mapped().Count.erase(Entry);
      }
    }
    // The dynamic loader finds a loaded object by its path: while an object
    // it kept (one it may not unload) still answers to /proc/self/fd/N, the
    // descriptor stays open so that N is never reused for another image.
    if (Fd_ >= 0 && (Handle_ == nullptr || !Segments(Path_).Found)) {
      close(Fd_);
    }
  }

  bool Bind(const HOST_MACHINE_OPS *Ops, const char *EntrySymbol, std::string *Error) {
    auto *Bind = reinterpret_cast<BindFunction>(dlsym(Handle_, "HostMachineBind"));
    void *Entry = dlsym(Handle_, EntrySymbol);
    if (Bind == nullptr || Entry == nullptr) {
      LoadFailure(Error, std::string("host image does not export ") +
                             (Bind == nullptr ? "HostMachineBind" : EntrySymbol));
      return false;
    }
    Span S = Segments(Path_);
    if (!S.Found || S.High <= S.Low) {
      LoadFailure(Error, "host image loaded, but its segments were not found");
      return false;
    }
    // An image built without a C library of its own gets the loader's
    // block functions before any of its code runs.
    if (auto *Runtime = reinterpret_cast<RuntimeBindFunction>(dlsym(Handle_, "HostImageRuntimeBind"))) {
      static constexpr HOST_BLOCK_FUNCTIONS kBlock = {std::memcpy, std::memmove, std::memset, FeatureLeaf};
      Runtime(&kBlock);
    }
    Bind(Ops);
    // The subsystem the image was declared with; an image built without one
    // (a test's own module) runs as an application.
    if (const auto *Subsystem = static_cast<const uint16_t *>(dlsym(Handle_, "_gImageSubsystem"))) {
      Subsystem_ = *Subsystem;
    }
    EntryPoint_ = reinterpret_cast<ImageEntryPoint>(Entry);
    ImageBase_ = reinterpret_cast<void *>(S.Low);
    ImageSize_ = S.High - S.Low;
    AddKnownObject(Path_.c_str());
    return true;
  }

 private:
  int Fd_;
  std::string Path_;
  void *Handle_;
  std::optional<FileId> File_;
};

}  // namespace

std::unique_ptr<LoadedImage> LoadHostImage(std::span<const uint8_t> File, const HOST_MACHINE_OPS *Ops,
                                           std::string *Error, const char *EntrySymbol) {
  int Fd = memfd_create("host-image", MFD_CLOEXEC);
  if (Fd < 0) {
    return LoadFailure(Error, std::string("memfd_create: ") + std::strerror(errno));
  }
  for (size_t Done = 0; Done < File.size();) {
    ssize_t Wrote = write(Fd, File.data() + Done, File.size() - Done);
    if (Wrote < 0 && errno == EINTR) {
      continue;
    }
    if (Wrote <= 0) {
      std::string Reason = std::string("writing the image copy: ") + std::strerror(errno);
      close(Fd);
      return LoadFailure(Error, Reason);
    }
    Done += static_cast<size_t>(Wrote);
  }
  std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  // RTLD_LOCAL keeps every image's symbols to itself; RTLD_DEEPBIND is not
  // used (the sanitizer runtimes refuse it), images link with -Bsymbolic.
  void *Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char *Reason = dlerror();
    close(Fd);
    return LoadFailure(Error, std::string("dlopen: ") + (Reason != nullptr ? Reason : "failed"));
  }
  auto Image = std::make_unique<HostImage>(Fd, Path, Handle);
  if (!Image->Bind(Ops, EntrySymbol, Error)) {
    return nullptr;
  }
  return Image;
}

}  // namespace host::detail

namespace host {

std::unique_ptr<LoadedImage> LoadHostImageFile(const std::string &Path, const HOST_MACHINE_OPS *Ops,
                                               std::string *Error, const char *EntrySymbol) {
  // A name without a slash would be searched for along the library path.
  if (Path.find('/') == std::string::npos) {
    return LoadHostImageFile("./" + Path, Ops, Error, EntrySymbol);
  }
  // The dynamic loader hands back an instance it has of the same file (by
  // its device and inode, whatever its name): a file an instance is mapped
  // from is loaded again from a copy.
  struct stat Status {};
  const bool Known = ::stat(Path.c_str(), &Status) == 0;
  const detail::FileId File{Status.st_dev, Status.st_ino};
  bool Loaded = false;
  if (Known) {
    std::lock_guard<std::mutex> Guard(detail::Mapped().Lock);
    Loaded = detail::Mapped().Count.count(File) != 0;
  }
  if (Loaded) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Bytes;
    std::error_code Failed;
    const uintmax_t Size = std::filesystem::file_size(Path, Failed);
    if (!In || Failed) {
      return detail::LoadFailure(Error, Path + ": cannot open");
    }
    Bytes.resize(static_cast<size_t>(Size));
    if (!In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()))) {
      return detail::LoadFailure(Error, Path + ": read error");
    }
    return detail::LoadHostImage(Bytes, Ops, Error, EntrySymbol);
  }
  void *Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char *Reason = dlerror();
    return detail::LoadFailure(Error, std::string("dlopen: ") + (Reason != nullptr ? Reason : "failed"));
  }
  // A file the dynamic loader opened by its name, though stat could not
  // tell it, is counted by the device and inode it has now.
  if (!Known && ::stat(Path.c_str(), &Status) != 0) {
    Status = {};
  }
  auto Image = std::make_unique<detail::HostImage>(Path, Handle, detail::FileId{Status.st_dev, Status.st_ino});
  if (!Image->Bind(Ops, EntrySymbol, Error)) {
    return nullptr;
  }
  return Image;
}

}  // namespace host
