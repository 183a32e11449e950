// A firmware volume in the DXE phase: the firmware volume protocol over the
// bytes of a volume file (such as build/host/Volumes/DXE.fv) or of a volume
// that the PEI phase left in memory, which a driver loaded from that volume
// finds on its device to read its own file's sections. ReadSection,
// ReadFile and GetNextFile read the volume; the rest of the protocol
// reports EFI_UNSUPPORTED (nothing is ever written). Every walk stays
// within the volume, its files within their sizes. A host volume's files
// hold their images (shared objects) in raw sections: ReadSection gives
// such a section for an image section (PE32) when the file has none.
#pragma once

#include <Protocol/FirmwareVolume2.h>
#include <Uefi.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host {

class BootServices;

class FirmwareVolume {
 public:
  // A volume image; false with a one-line reason when it is none.
  static std::unique_ptr<FirmwareVolume> Open(const std::string &Path, BootServices &Boot, std::string &Error);
  // A volume in memory (its bytes are copied).
  static std::unique_ptr<FirmwareVolume> FromMemory(std::span<const uint8_t> Bytes, BootServices &Boot,
                                                    std::string &Error);
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  // Puts the protocol on Handle as well (once per handle); false when it
  // cannot be installed there.
  bool InstallOn(EFI_HANDLE Handle);
  // Puts the protocol on a handle of its own whose device path is the
  // volume's node Fv(NAME) (the name of its extended header, else a name
  // of the platform's); null when it cannot be installed.
  EFI_HANDLE InstallOnOwnHandle();

  // A file of the volume as a dispatcher sees it.
  struct FileInfo {
    EFI_GUID Name;
    uint8_t Type;
  };
  // The files, in the order the volume holds them.
  std::vector<FileInfo> Files() const;
  // The image of a file: its PE32 section, else (a host volume) the raw
  // section that holds a shared object.
  bool FindImage(const EFI_GUID &Name, std::span<const uint8_t> &Image) const;

  // The data of the Instance-th section of Type in the file Name; false
  // when there is no such file or section.
  bool FindSection(const EFI_GUID &Name, uint8_t Type, size_t Instance, std::span<const uint8_t> &Data) const;
  // The sections of the file Name, and its type.
  bool FindFile(const EFI_GUID &Name, std::span<const uint8_t> &Sections, uint8_t &Type) const;

 private:
  FirmwareVolume(std::vector<uint8_t> Bytes, BootServices &Boot);
  struct Record {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
    FirmwareVolume *Self;
  };
  static FirmwareVolume *Of(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This);
  static EFIAPI EFI_STATUS ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus);
  static EFIAPI EFI_STATUS GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                       EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                       EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  static EFIAPI EFI_STATUS ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                    VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  // Hands Data to the caller as the protocol does: a new pool buffer when
  // *Buffer is NULL, else as much as *BufferSize holds.
  EFI_STATUS Give(std::span<const uint8_t> Data, VOID **Buffer, UINTN *BufferSize);

  std::vector<uint8_t> Bytes_;
  BootServices &Boot_;
  Record Record_;
  std::vector<EFI_HANDLE> Handles_;
  // The device path of the handle of its own, and that handle.
  std::vector<uint8_t> Path_;
  EFI_HANDLE Own_ = nullptr;
};

}  // namespace host
