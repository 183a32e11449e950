// The checks of a firmware image, on top of the structural ones the PE32+
// reader makes.
#include "ImageCheck.h"

#include <PeImage.h>

#include <cstring>

namespace imagecheck {
namespace {

using namespace host::pe;

constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kMinFileAlignment = 0x200;

void CheckSubsystem(const Headers &Image, const Options &Options, std::vector<std::string> *Problems) {
  if (Image.Subsystem < 10 || Image.Subsystem > 12) {
    Problems->push_back("subsystem " + std::to_string(Image.Subsystem) +
                        " is not a UEFI one (10 application, 11 boot-service driver, 12 runtime driver)");
  } else if (Options.Subsystem != 0 && Image.Subsystem != Options.Subsystem) {
    Problems->push_back("subsystem " + std::to_string(Image.Subsystem) + ", expected " +
                        std::to_string(Options.Subsystem));
  }
}

void CheckAlignment(const Headers &Image, std::vector<std::string> *Problems) {
  if (Image.SectionAlignment != kSectionAlignment) {
    Problems->push_back("section alignment " + Hex(Image.SectionAlignment) + ", expected 0x1000");
  }
  if (Image.FileAlignment < kMinFileAlignment || Image.FileAlignment > Image.SectionAlignment) {
    Problems->push_back("file alignment " + Hex(Image.FileAlignment) + " is outside 0x200 to the section alignment");
  }
  for (const Section &S : Image.Sections) {
    if (Image.SectionAlignment != 0 && S.VirtualAddress % Image.SectionAlignment != 0) {
      Problems->push_back("section " + S.Name + " address " + Hex(S.VirtualAddress) +
                          " is not a multiple of the section alignment " + Hex(Image.SectionAlignment));
    }
  }
}

void CheckImports(const Headers &Image, std::vector<std::string> *Problems) {
  for (auto [Index, What] : {std::pair{kDirectoryImport, "an import"}, std::pair{kDirectoryDelayImport, "a delay-import"}}) {
    Directory D = Image.DirectoryAt(Index);
    if (D.Size != 0 || D.Rva != 0) {
      Problems->push_back(std::string("has ") + What + " directory (at " + Hex(D.Rva) + ", " + Hex(D.Size) +
                          " bytes): a UEFI image cannot import from other images");
    }
  }
}

// Without relocation records an image holds no absolute address a loader
// could fix, so it must not hold any. An absolute address of the image's own
// code or data is its link base plus an offset within the image, stored as
// 8 bytes (or 4 when the image lies below 4 GiB): any such value anywhere in
// the image's contents, at any byte offset, is taken for one. Numbers that
// only look like addresses are refused too, which errs on the safe side.
void CheckAbsoluteAddresses(std::span<const uint8_t> Memory, const Headers &Image,
                            std::vector<std::string> *Problems) {
  uint64_t Low = Image.ImageBase;
  uint64_t High = Image.ImageBase + Image.SizeOfImage;
  bool Narrow = High <= 0xFFFFFFFFu;
  size_t Found = 0;
  uint64_t First = 0;
  for (const Section &S : Image.Sections) {
    for (uint64_t At = S.VirtualAddress; At < S.VirtualAddress + S.LoadedRawSize(); At++) {
      uint64_t Value = 0;
      bool Hit = false;
      if (At + 8 <= Memory.size()) {
        std::memcpy(&Value, Memory.data() + At, 8);
        Hit = Value >= Low && Value <= High;
      }
      if (!Hit && Narrow && At + 4 <= Memory.size()) {
        uint32_t Value32;
        std::memcpy(&Value32, Memory.data() + At, 4);
        Hit = Value32 >= Low && Value32 <= High;
      }
      if (Hit && Found++ == 0) {
        First = At;
      }
    }
  }
  if (Found != 0) {
    Problems->push_back("has no base relocations but holds what look like absolute addresses within the image (" +
                        std::to_string(Found) + ", the first at " + Hex(First) +
                        "): link it with relocations");
  }
}

void CheckRelocations(std::span<const uint8_t> File, const Headers &Image, std::vector<std::string> *Problems) {
  std::vector<uint8_t> Memory = LayOut(File, Image);
  if (Image.DirectoryAt(kDirectoryBaseRelocation).Size != 0) {
    std::string Reason;
    if (!ForEachRelocation(Memory, Image, [](uint32_t) {}, &Reason)) {
      Problems->push_back(Reason);
    }
    return;
  }
  // An image marked as fixed at its link base needs none.
  if ((Image.FileCharacteristics & kFileRelocsStripped) != 0) {
    return;
  }
  CheckAbsoluteAddresses(Memory, Image, Problems);
}

}  // namespace

std::vector<std::string> CheckImage(std::span<const uint8_t> File, const Options &Options) {
  Headers Image;
  std::string Reason;
  if (!ParseHeaders(File, &Image, &Reason)) {
    return {Reason};
  }
  std::vector<std::string> Problems;
  CheckSubsystem(Image, Options, &Problems);
  CheckAlignment(Image, &Problems);
  CheckImports(Image, &Problems);
  CheckRelocations(File, Image, &Problems);
  return Problems;
}

}  // namespace imagecheck
