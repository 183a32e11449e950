// Reading PE32+ images: the headers, the section table, the data directories
// and the base relocations, each checked against the bounds of the file and of
// the image. Shared by the host loader and the firmware image checker, so both
// agree on what a well-formed image is.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace host::pe {

inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;

// File header characteristics.
inline constexpr uint16_t kFileRelocsStripped = 0x0001;

// Section characteristics.
inline constexpr uint32_t kSectionCode = 0x00000020;
// DllCharacteristics: the image keeps code and data apart (NX compatible).
inline constexpr uint16_t kDllNxCompatible = 0x0100;
inline constexpr uint32_t kSectionInitializedData = 0x00000040;
inline constexpr uint32_t kSectionUninitializedData = 0x00000080;
inline constexpr uint32_t kSectionExecute = 0x20000000;
inline constexpr uint32_t kSectionRead = 0x40000000;
inline constexpr uint32_t kSectionWrite = 0x80000000;

// Data directory indices.
inline constexpr unsigned kDirectoryImport = 1;
inline constexpr unsigned kDirectoryCertificate = 4;
inline constexpr unsigned kDirectoryBaseRelocation = 5;
inline constexpr unsigned kDirectoryDelayImport = 13;

// Base relocation types.
inline constexpr uint16_t kRelocationAbsolute = 0;
inline constexpr uint16_t kRelocationDir64 = 10;

// The largest image accepted; keeps a hostile header from asking for a huge
// mapping.
inline constexpr uint32_t kMaxImageSize = 1u << 30;

struct Directory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

struct Section {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;

  // Bytes the section occupies in the image (a virtual size of zero means
  // the raw size, as some toolchains write it).
  uint32_t Extent() const { return VirtualSize != 0 ? VirtualSize : RawSize; }
  // Bytes copied from the file; the rest of the extent is zero.
  uint32_t LoadedRawSize() const { return RawSize < Extent() ? RawSize : Extent(); }
};

struct Headers {
  uint16_t Machine = 0;
  uint16_t FileCharacteristics = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  uint64_t ImageBase = 0;
  uint32_t EntryPoint = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  std::vector<Directory> Directories;
  std::vector<Section> Sections;

  // A data directory, or an empty one when the header has fewer entries.
  Directory DirectoryAt(unsigned Index) const { return Index < Directories.size() ? Directories[Index] : Directory{}; }
};

// Checks that File is a well-formed PE32+ image for x64 and reads its headers:
// headers and section table within the file, sections ordered, aligned and
// inside the image, raw data inside the file, directories inside the image,
// an entry point in an executable section. Returns false with a one-line
// reason otherwise.
bool ParseHeaders(std::span<const uint8_t> File, Headers *Out, std::string *Error);

// Lays the image out as a loader maps it: headers, then each section at its
// address, zero-filled past its raw data. File must have passed ParseHeaders;
// Memory holds SizeOfImage bytes, already zero.
void LayOutInto(std::span<const uint8_t> File, const Headers &Image, uint8_t *Memory);
std::vector<uint8_t> LayOut(std::span<const uint8_t> File, const Headers &Image);

// Walks the base relocations of a laid-out image and calls Visit with the
// address of each DIR64 relocation (padding entries are skipped). Returns
// false with a one-line reason for a malformed block, a type other than
// DIR64, or a relocation that reaches past the image.
bool ForEachRelocation(std::span<const uint8_t> Image, const Headers &Headers,
                       const std::function<void(uint32_t Rva)> &Visit, std::string *Error);

// "0x1A2B": how the loader and the checker print addresses.
std::string Hex(uint64_t Value);

}  // namespace host::pe
