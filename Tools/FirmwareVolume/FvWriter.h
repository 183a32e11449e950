// Writers of the PI firmware formats: sections, FFS2 and FFS3 files,
// firmware volumes and the a-priori file. Build-time code (ordinary C++ with
// the standard library), used by FvTool and by tests that need volumes.
//
// How to use it from a test:
//
//   #include <FvWriter.h>
//   using namespace fvwriter;
//   File Peim{.Name = Guid::Parse("..."), .Type = EFI_FV_FILETYPE_PEIM,
//             .Data = JoinSections({PeiDepexSection(Depex), Pe32Section(Image, 4096),
//                                   UserInterfaceSection(u"MyPeim")})};
//   Volume Fv{.Size = 0x10000, .Files = {AprioriFile({Peim.Name}), Peim}};
//   Bytes Image = BuildVolume(Fv);   // throws fvwriter::Error on a bad request
//
// Link the library FvWriterLib (target_link_libraries or host_test's
// LIBRARIES). A section carries the alignment its data needs; JoinSections
// puts raw pad sections in front of it and the file takes the largest such
// alignment, so that in the volume the data lies aligned to it. A volume
// aligns each file's data as the file asks, with pad files between, and fills
// the free space with its erase byte. Files and sections larger than their
// 24-bit size field take the large header (FFS3 volumes only).
#pragma once

#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Pi/PiDependency.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fvwriter {

using Bytes = std::vector<uint8_t>;

// A refused request: the message says what and why.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A GUID as the formats store it (the first three fields little-endian).
struct Guid {
  std::array<uint8_t, 16> Bytes{};

  // Reads the registry form 8-4-4-4-12; throws Error on anything else.
  static Guid Parse(std::string_view Text);
  static bool TryParse(std::string_view Text, Guid &Out);
  static constexpr Guid FromEfi(const EFI_GUID &Value) {
    Guid Out;
    for (int I = 0; I < 4; ++I) {
      Out.Bytes[size_t(I)] = uint8_t(Value.Data1 >> (8 * I));
    }
    for (int I = 0; I < 2; ++I) {
      Out.Bytes[size_t(4 + I)] = uint8_t(Value.Data2 >> (8 * I));
      Out.Bytes[size_t(6 + I)] = uint8_t(Value.Data3 >> (8 * I));
    }
    for (int I = 0; I < 8; ++I) {
      Out.Bytes[size_t(8 + I)] = Value.Data4[I];
    }
    return Out;
  }
  std::string ToString() const;
  auto operator<=>(const Guid &) const = default;
};

inline constexpr Guid kFfs2 = Guid::FromEfi(EFI_FIRMWARE_FILE_SYSTEM2_GUID);
inline constexpr Guid kFfs3 = Guid::FromEfi(EFI_FIRMWARE_FILE_SYSTEM3_GUID);

//
// Sections.
//
struct Section {
  Bytes Encoded;               // header and body
  uint32_t HeaderSize = 4;     // bytes before the data that must be aligned
  uint32_t DataAlignment = 4;  // power of two; the data's alignment in the file
  uint32_t DataOffset = 0;     // the data's offset modulo DataAlignment (a multiple of 4)
};

// A leaf section of any type around Body.
Section LeafSection(uint8_t Type, std::span<const uint8_t> Body, uint32_t DataAlignment = 4);
Section Pe32Section(std::span<const uint8_t> Image, uint32_t DataAlignment = 4);
Section TeSection(std::span<const uint8_t> Image, uint32_t DataAlignment = 4, uint32_t DataOffset = 0);
Section RawSection(std::span<const uint8_t> Data, uint32_t DataAlignment = 4);
Section PeiDepexSection(std::span<const uint8_t> Expression);
Section DxeDepexSection(std::span<const uint8_t> Expression);
Section VersionSection(uint16_t BuildNumber, std::u16string_view Text);
Section UserInterfaceSection(std::u16string_view Name);
Section FreeformSubtypeSection(const Guid &SubType, std::span<const uint8_t> Data);
// A volume image; its data is aligned as the volume's header asks.
Section FirmwareVolumeImageSection(std::span<const uint8_t> VolumeImage);

// A compression section around Inner (joined). EFI_NOT_COMPRESSED stores
// them as they are; EFI_STANDARD_COMPRESSION encodes them in the UEFI
// compression format with the firmware's own encoder.
Section CompressionSection(const std::vector<Section> &Inner, uint8_t CompressionType = EFI_NOT_COMPRESSED);
// Data in the UEFI compression format (header included), decoded again
// before it is returned, so that no volume carries a section its reader
// cannot open.
Bytes StandardCompress(std::span<const uint8_t> Data);
// A GUID-defined section whose data (at DataOffset) is Data as given.
Section GuidDefinedSection(const Guid &Definition, uint16_t Attributes, std::span<const uint8_t> Data);

// The sections one after another, 4-byte aligned, with raw pad sections so
// that each section's data lies at its alignment (relative to the start).
// DataOffsets, when given, receives where each section's data begins.
Bytes JoinSections(const std::vector<Section> &Sections, std::vector<uint64_t> *DataOffsets = nullptr);
// The largest data alignment among Sections.
uint32_t SectionsAlignment(const std::vector<Section> &Sections);

//
// Files.
//
inline constexpr uint8_t kStateValid = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

struct File {
  Guid Name;
  uint8_t Type = EFI_FV_FILETYPE_RAW;
  Bytes Data;                  // the sections (JoinSections) or raw contents
  uint32_t Alignment = 8;      // the data's alignment in the volume: up to 64 KiB
  bool Fixed = false;
  bool Checksum = true;        // the file checksum covers the data (else 0xAA)
  uint8_t State = kStateValid; // state bits as set; stored inverted under erase polarity 1
};

// A file built from sections: the data alignment is the sections' largest.
File SectionFile(const Guid &Name, uint8_t Type, const std::vector<Section> &Sections);

// The smallest FFS alignment (8, 16, 128, 512, 1K, 4K, 32K, 64K) that is at
// least Alignment; throws Error beyond 64 KiB.
uint32_t FileAlignment(uint32_t Alignment);

// The file with its header: the large header when it does not fit 24 bits
// (refused unless Ffs3).
Bytes EncodeFile(const File &F, bool ErasePolarity, bool Ffs3);

// The a-priori file of a PEI volume: a raw section of the names in order.
File AprioriFile(const std::vector<Guid> &Names);

//
// Volumes.
//
inline constexpr EFI_FVB_ATTRIBUTES_2 kDefaultVolumeAttributes =
    EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_DISABLED_CAP |
    EFI_FVB2_WRITE_ENABLED_CAP | EFI_FVB2_WRITE_STATUS | EFI_FVB2_LOCK_CAP | EFI_FVB2_LOCK_STATUS |
    EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_READ_LOCK_CAP | EFI_FVB2_READ_LOCK_STATUS |
    EFI_FVB2_WRITE_LOCK_CAP | EFI_FVB2_WRITE_LOCK_STATUS;

struct Volume {
  Guid FileSystem = kFfs2;
  uint64_t Size = 0;                // a multiple of BlockSize
  uint32_t BlockSize = 0x1000;
  bool ErasePolarity = true;
  EFI_FVB_ATTRIBUTES_2 Attributes = kDefaultVolumeAttributes;  // polarity and alignment bits are set here
  uint32_t Alignment = 8;           // raised to the largest file alignment
  std::optional<Guid> Name;         // an extended header with this name
  std::vector<File> Files;
};

// The volume image. Throws Error when the files do not fit, a file needs
// FFS3, or the size or alignment is not possible. FileDataOffsets, when
// given, receives where each file's data begins in the volume.
Bytes BuildVolume(const Volume &V, std::vector<uint64_t> *FileDataOffsets = nullptr);

// As BuildVolume, with files already encoded (EncodeFile, or FvTool file)
// for this volume's erase polarity; each file's alignment is read from its
// header.
Bytes BuildVolume(const Volume &V, const std::vector<Bytes> &EncodedFiles,
                  std::vector<uint64_t> *FileDataOffsets = nullptr);

// The 8-bit and 16-bit sums the formats use.
uint8_t Sum8(std::span<const uint8_t> Data);
uint16_t Sum16(std::span<const uint8_t> Data);

// A decimal or 0x-hexadecimal number; throws Error "What \"Text\" is not a
// number" otherwise.
uint64_t ParseNumber(std::string_view Text, const std::string &What);

// UTF-8 to UCS-2 (characters outside the basic plane are refused).
std::u16string ToUcs2(std::string_view Text);

}  // namespace fvwriter
