// An independent reader of firmware volumes, files, sections and dependency
// expressions, for the tests. It shares no code with the writers: it reads
// raw bytes by offset and checks every size, checksum and bound it meets,
// refusing a malformed input with a status and a message. Standard-compressed
// sections are decoded by the firmware's decoder, which was written apart
// from the encoder the writers use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fvreader {

enum class Status {
  Ok,
  Truncated,      // a size runs past its container
  BadSignature,
  BadChecksum,
  BadSize,        // a size that no well-formed input has (zero, too small, not a multiple)
  BadState,
  NotSupported,   // a feature the container's format does not allow (a large file in FFS2)
  NotErased,      // free space holds something other than the erase byte
  TooDeep,
  BadCompression, // compressed data that does not decode
};

struct Result {
  Status Code = Status::Ok;
  std::string Message;
  explicit operator bool() const { return Code == Status::Ok; }
};

using GuidBytes = std::array<uint8_t, 16>;
std::string GuidText(const GuidBytes &Guid);

struct VolumeInfo;

struct SectionInfo {
  uint8_t Type = 0;
  uint64_t Offset = 0;  // from the start of the outermost buffer
  uint64_t Size = 0;
  uint32_t HeaderSize = 0;
  std::string Guid;     // GUID-defined sections: the definition GUID
  std::u16string Text;  // user interface and version sections
  // The sections inside; those of a standard-compressed section have their
  // offsets in its decoded data.
  std::vector<SectionInfo> Children;
  std::vector<VolumeInfo> Volume;  // a firmware volume image section: its volume
};

struct FileInfo {
  std::string Name;
  uint8_t Type = 0;
  uint8_t State = 0;  // the highest state bit set, after polarity
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t HeaderSize = 0;
  uint32_t DataAlignment = 0;
  bool Checksummed = false;
  std::vector<SectionInfo> Sections;  // for files that hold sections
};

struct VolumeInfo {
  std::string FileSystem;  // "FFS2" or "FFS3"
  bool ErasePolarity = false;
  uint32_t Attributes = 0;
  uint64_t Offset = 0;
  uint64_t Length = 0;
  std::string Name;        // from the extended header, or empty
  std::vector<FileInfo> Files;  // pad files included
};

// Reads the volume at the start of Image (and, recursively, its nested
// volumes). Offsets are from Image's start plus Base.
Result ReadVolume(std::span<const uint8_t> Image, VolumeInfo &Out, uint64_t Base = 0, unsigned Depth = 0);

// Reads a sequence of sections filling Data; Ffs3 allows extended headers.
Result ReadSections(std::span<const uint8_t> Data, bool Ffs3, std::vector<SectionInfo> &Out, uint64_t Base,
                    unsigned Depth);

// Decodes a PEI or DXE dependency expression into a readable postfix text
// ("PUSH 1234... PUSH ... AND END"), checking opcodes, operands and the
// evaluation stack: a well-formed expression ends in END with one value.
Result ReadDepex(std::span<const uint8_t> Expression, bool Dxe, std::string &Out);

}  // namespace fvreader
