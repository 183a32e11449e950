// The load-file PPI for host images.
#include "HostPeiInternal.h"

#include <cstring>

namespace host {
namespace {

// The file's whole size and header size, or false when the header does not
// fit in Available bytes.
bool FileSize(const uint8_t *File, uint64_t Available, uint64_t &Size, uint32_t &HeaderSize) {
  // The size fields lie inside the header, so the room for it is checked before they are read, and
  // again for the longer header of a large file.
  if (Available < sizeof(EFI_FFS_FILE_HEADER)) {
    return false;
  }
  Size = FFS_FILE_SIZE(File);
  HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
  if (IS_FFS_FILE2(File)) {
    if (Available < sizeof(EFI_FFS_FILE_HEADER2)) {
      return false;
    }
    Size = FFS_FILE2_SIZE(File);
    HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
  }
  // Callers subtract the header size from Size and read up to Size, so both bounds must hold
  // before they use it.
  return Size >= HeaderSize && Size <= Available;
}

}  // namespace

// The length is tested first because a section may hold fewer than four bytes. The literal is
// split because E is a hex digit and would otherwise become part of the \x7F escape.
bool IsSharedObject(std::span<const uint8_t> Data) {
  return Data.size() >= 4 && std::memcmp(Data.data(), "\x7F" "ELF", 4) == 0;
}

std::span<const uint8_t> FileSection(const uint8_t *File, uint64_t Available, uint8_t Type,
                                     bool (*Accept)(std::span<const uint8_t>)) {
  uint64_t Size;
  uint32_t HeaderSize;
  if (!FileSize(File, Available, Size, HeaderSize)) {
    return {};
  }
  for (uint64_t Offset = HeaderSize; Size - Offset >= sizeof(EFI_COMMON_SECTION_HEADER);) {
    const uint8_t *Section = File + Offset;
    uint64_t SectionSize = SECTION_SIZE(Section);
    uint32_t SectionHeader = sizeof(EFI_COMMON_SECTION_HEADER);
    if (IS_SECTION2(Section)) {
      if (Size - Offset < sizeof(EFI_COMMON_SECTION_HEADER2)) {
        return {};
      }
      SectionSize = SECTION2_SIZE(Section);
      SectionHeader = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    // A size smaller than its own header would make the data length below wrap, and a size of 0
    // would keep the search on the same section.
    if (SectionSize < SectionHeader || SectionSize > Size - Offset) {
      return {};
    }
    std::span<const uint8_t> Data{Section + SectionHeader, static_cast<size_t>(SectionSize - SectionHeader)};
    // Accept is asked only about sections of the right type; when it refuses one, the search goes
    // on to the next.
    if (Section[3] == Type && (Accept == nullptr || Accept(Data))) {
      return Data;
    }
    Offset += (SectionSize + 3) & ~3ULL;
  }
  return {};
}

// The record and the descriptor hold pointers into this object, so it must stay in place and
// outlive the foundation's use of the PPI.
PeiLoadFile::PeiLoadFile(Machine &Vm) : Vm_(Vm) {
  Record_.Ppi.LoadFile = LoadFile;
  Record_.Self = this;
  Descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiLoadFilePpiGuid, &Record_.Ppi};
  // "MZ", the PE header at 0x40, machine x64, relocations kept.
  Header_[0] = 'M';
  Header_[1] = 'Z';
  Header_[0x3C] = 0x40;
  // The last two bytes are the machine field, 0x8664 in little-endian order. The rest of the
  // header stays zero, so the flag for stripped relocations is clear.
  std::memcpy(&Header_[0x40], "PE\0\0\x64\x86", 6);
}

std::unique_ptr<LoadedImage> PeiLoadFile::LoadFoundation(const uint8_t *Volume, size_t Size, std::string &Error) {
  EFI_FIRMWARE_VOLUME_HEADER Header;
  std::memcpy(&Header, Volume, sizeof Header);
  // In a volume whose erased bits read as 1, file state bits are stored inverted, so they are
  // flipped before the test below.
  bool Inverted = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  uint64_t Offset = Header.HeaderLength;
  if (Header.ExtHeaderOffset != 0 && Header.ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= Size) {
    EFI_FIRMWARE_VOLUME_EXT_HEADER Ext;
    std::memcpy(&Ext, Volume + Header.ExtHeaderOffset, sizeof Ext);
    // Files start on 8-byte boundaries after the extended header: one at 0x48 of 0x14 bytes ends
    // at 0x5C, and the first file is at 0x60.
    Offset = (Header.ExtHeaderOffset + uint64_t(Ext.ExtHeaderSize) + 7) & ~7ULL;
  }
  while (Offset + sizeof(EFI_FFS_FILE_HEADER) <= Size) {
    const uint8_t *File = Volume + Offset;
    uint8_t State = Inverted ? static_cast<uint8_t>(~File[23]) : File[23];
    uint64_t FileBytes;
    uint32_t HeaderSize;
    // Free space ends the walk here: its erased state byte has no valid-data bit once the polarity
    // is accounted for.
    if ((State & (EFI_FILE_DATA_VALID | EFI_FILE_DELETED)) != EFI_FILE_DATA_VALID ||
        !FileSize(File, Size - Offset, FileBytes, HeaderSize)) {
      break;
    }
    if (File[18] == EFI_FV_FILETYPE_PEI_CORE) {
      // The first PEI core file decides the result; if it has no shared object, no later file is
      // tried.
      std::span<const uint8_t> Image = FileSection(File, Size - Offset, EFI_SECTION_RAW, IsSharedObject);
      if (Image.empty()) {
        Error = "the PEI core file holds no image";
        return nullptr;
      }
      std::string Reason;
      auto Loaded = LoadImageFromBuffer(Image.data(), Image.size(), Vm_.Ops(), &Reason, "KindraEntry");
      if (Loaded == nullptr) {
        Error = "the PEI foundation does not load: " + Reason;
      }
      return Loaded;
    }
    Offset += (FileBytes + 7) & ~7ULL;
  }
  Error = "the boot firmware volume has no PEI core file";
  return nullptr;
}

EFIAPI EFI_STATUS PeiLoadFile::LoadFile(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                        EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                        EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  if (This == nullptr || FileHandle == nullptr || ImageAddress == nullptr || ImageSize == nullptr ||
      EntryPoint == nullptr || AuthenticationState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // This cast relies on Ppi being the first member of Record, so that the PPI's address is also
  // the record's.
  PeiLoadFile *Self = reinterpret_cast<const Record *>(This)->Self;
  const auto *File = static_cast<const uint8_t *>(FileHandle);
  // The file lies in the boot volume (the foundation found it there); its
  // sections are read within its own size.
  uint64_t Available = FFS_FILE_SIZE(File);
  if (IS_FFS_FILE2(File)) {
    Available = FFS_FILE2_SIZE(File);
  }
  std::span<const uint8_t> Image = FileSection(File, Available, EFI_SECTION_RAW, IsSharedObject);
  if (Image.empty()) {
    return EFI_NOT_FOUND;
  }
  // The foundation may ask for its own core file through this PPI as well, and that image has a
  // different entry symbol from a module's.
  const char *Entry = File[18] == EFI_FV_FILETYPE_PEI_CORE ? "KindraEntry" : "_ModuleEntryPoint";
  std::string Reason;
  auto Loaded = LoadImageFromBuffer(Image.data(), Image.size(), Self->Vm_.Ops(), &Reason, Entry);
  if (Loaded == nullptr) {
    Self->Vm_.Fault("host image of file at " + std::to_string(reinterpret_cast<uintptr_t>(File)) +
                    " does not load: " + Reason);
    return EFI_LOAD_ERROR;
  }
  *ImageAddress = reinterpret_cast<uintptr_t>(Self->Header_);
  *ImageSize = Loaded->ImageSize();
  *EntryPoint = reinterpret_cast<uintptr_t>(Loaded->EntryPoint());
  *AuthenticationState = 0;
  // Images_ takes ownership because the foundation gets only raw addresses; otherwise the image
  // object would be destroyed on return, before its entry point is called.
  Self->Images_.push_back(std::move(Loaded));
  return EFI_SUCCESS;
}

}  // namespace host
