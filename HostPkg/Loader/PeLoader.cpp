// Loading PE32+ images from any toolchain: sections mapped at a base other
// than the link base, DIR64 relocations applied, each page protected as its
// sections ask, privileged instructions trapped into the machine model.
#include "LoaderInternal.h"
#include "PeImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// The leak checker does not look into anonymous mappings by itself: a heap
// pointer that only a PE32+ image's data holds would look leaked. Present
// when the process runs with the sanitizers.
extern "C" void __lsan_register_root_region(const void *Begin, size_t Size) __attribute__((weak));
extern "C" void __lsan_unregister_root_region(const void *Begin, size_t Size) __attribute__((weak));

namespace host::detail {
namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// The protection a section asks for; code is readable even when a toolchain
// leaves the read flag off.
int SectionProtection(uint32_t Characteristics) {
  int Protection = PROT_READ;
  if ((Characteristics & pe::kSectionWrite) != 0) {
    Protection |= PROT_WRITE;
  }
  if ((Characteristics & (pe::kSectionExecute | pe::kSectionCode)) != 0) {
    Protection |= PROT_EXEC;
  }
  return Protection;
}

class PeImage final : public LoadedImage {
 public:
  PeImage(uint8_t *Memory, size_t Mapped) : Memory_(Memory), Mapped_(Mapped) { Kind_ = ImageKind::Pe32Plus; }

  void SetName(const std::string &Name) override {
    if (Slot_ >= 0) {
      NameTrap(Slot_, Name);
    }
  }

  ~PeImage() override {
    if (Slot_ >= 0) {
      ReleaseTrap(Slot_);
    }
    if (Rooted_ && __lsan_unregister_root_region != nullptr) {
      __lsan_unregister_root_region(Memory_, Mapped_);
    }
    munmap(Memory_, Mapped_);
  }

  bool Load(std::span<const uint8_t> File, const pe::Headers &Headers, const HOST_MACHINE_OPS *Ops,
            std::string *Error) {
    pe::LayOutInto(File, Headers, Memory_);
    uint64_t Delta = reinterpret_cast<uint64_t>(Memory_) - Headers.ImageBase;
    std::string Reason;
    std::string Outside;
    bool Relocated = pe::ForEachRelocation(
        std::span<const uint8_t>(Memory_, Headers.SizeOfImage), Headers,
        [&](uint32_t Rva) {
          uint64_t Value;
          std::memcpy(&Value, Memory_ + Rva, sizeof Value);
          // An address that a relocation fixes points into the image at its
          // link base (or just past its end); any other means a damaged
          // image base or relocation, and the code would run on wild pointers.
          if (Outside.empty() && (Value < Headers.ImageBase || Value - Headers.ImageBase > Headers.SizeOfImage)) {
            Outside = "the address " + pe::Hex(Value) + " that the relocation at " + pe::Hex(Rva) +
                      " fixes lies outside the image at its link base " + pe::Hex(Headers.ImageBase);
          }
          Value += Delta;
          std::memcpy(Memory_ + Rva, &Value, sizeof Value);
        },
        &Reason);
    if (Relocated && !Outside.empty()) {
      Relocated = false;
      Reason = Outside;
    }
    if (!Relocated) {
      LoadFailure(Error, Reason);
      return false;
    }
    if (!Protect(Headers, Error)) {
      return false;
    }
    Slot_ = TrapPrivilegedInstructions(reinterpret_cast<uintptr_t>(Memory_), Headers.SizeOfImage, Ops);
    if (Slot_ < 0) {
      LoadFailure(Error, "too many PE32+ images loaded at once");
      return false;
    }
    if (__lsan_register_root_region != nullptr) {
      __lsan_register_root_region(Memory_, Mapped_);
      Rooted_ = true;
    }
    EntryPoint_ = reinterpret_cast<ImageEntryPoint>(Memory_ + Headers.EntryPoint);
    ImageBase_ = Memory_;
    ImageSize_ = Headers.SizeOfImage;
    Subsystem_ = Headers.Subsystem;
    return true;
  }

 private:
  // Gives every page the union of what the sections on it ask for (sections
  // may share pages when an image's section alignment is below the page
  // size); the headers are read-only, pages of no section inaccessible. An
  // image that does not declare itself NX compatible is mapped writable and
  // executable throughout, as firmware maps it (such images write into their
  // own code).
  bool Protect(const pe::Headers &Headers, std::string *Error) {
    size_t Page = PageSize();
    std::vector<int> Protection(Mapped_ / Page, PROT_NONE);
    auto Mark = [&](uint64_t Start, uint64_t Size, int Flags) {
      for (uint64_t At = Start / Page; Size != 0 && At <= (Start + Size - 1) / Page; At++) {
        Protection[At] |= Flags;
      }
    };
    const bool Separate = (Headers.DllCharacteristics & pe::kDllNxCompatible) != 0;
    const int Everything = PROT_READ | PROT_WRITE | PROT_EXEC;
    Mark(0, Headers.SizeOfHeaders, Separate ? PROT_READ : Everything);
    for (const pe::Section &S : Headers.Sections) {
      Mark(S.VirtualAddress, S.Extent(), Separate ? SectionProtection(S.Characteristics) : Everything);
    }
    for (size_t First = 0; First < Protection.size();) {
      size_t Last = First;
      while (Last + 1 < Protection.size() && Protection[Last + 1] == Protection[First]) {
        Last++;
      }
      if (mprotect(Memory_ + First * Page, (Last - First + 1) * Page, Protection[First]) != 0) {
        LoadFailure(Error, std::string("mprotect: ") + std::strerror(errno));
        return false;
      }
      First = Last + 1;
    }
    return true;
  }

  uint8_t *Memory_;
  size_t Mapped_;
  int Slot_ = -1;
  bool Rooted_ = false;
};

// Maps Size bytes of fresh memory anywhere but at Avoid, so that every image
// is relocated and its relocations are exercised.
uint8_t *MapAwayFrom(uint64_t Avoid, size_t Size) {
  void *First = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (First == MAP_FAILED) {
    return nullptr;
  }
  if (reinterpret_cast<uint64_t>(First) != Avoid) {
    return static_cast<uint8_t *>(First);
  }
  void *Second = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(First, Size);
  return Second == MAP_FAILED ? nullptr : static_cast<uint8_t *>(Second);
}

}  // namespace

std::unique_ptr<LoadedImage> LoadPeImage(std::span<const uint8_t> File, const HOST_MACHINE_OPS *Ops,
                                         std::string *Error) {
  pe::Headers Headers;
  std::string Reason;
  if (!pe::ParseHeaders(File, &Headers, &Reason)) {
    return LoadFailure(Error, Reason);
  }
  if (Headers.DirectoryAt(pe::kDirectoryImport).Size != 0 || Headers.DirectoryAt(pe::kDirectoryDelayImport).Size != 0) {
    return LoadFailure(Error, "the image imports from other images, which a UEFI image cannot do");
  }
  if (Headers.DirectoryAt(pe::kDirectoryBaseRelocation).Size == 0 &&
      (Headers.FileCharacteristics & pe::kFileRelocsStripped) != 0) {
    return LoadFailure(Error, "the image's relocations were stripped: it cannot be moved from its link base " +
                                  pe::Hex(Headers.ImageBase));
  }
  size_t Page = PageSize();
  size_t Mapped = (static_cast<size_t>(Headers.SizeOfImage) + Page - 1) / Page * Page;
  uint8_t *Memory = MapAwayFrom(Headers.ImageBase, Mapped);
  if (Memory == nullptr) {
    return LoadFailure(Error, std::string("mmap: ") + std::strerror(errno));
  }
  auto Image = std::make_unique<PeImage>(Memory, Mapped);
  if (!Image->Load(File, Headers, Ops, Error)) {
    return nullptr;
  }
  return Image;
}

}  // namespace host::detail
