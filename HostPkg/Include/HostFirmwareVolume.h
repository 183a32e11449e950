// A firmware volume in the DXE phase: the firmware volume protocol over the
// bytes of a volume file (such as build/host/Volumes/DXE.fv), which a driver
// loaded from that volume finds on its device to read its own file's
// sections. Only ReadSection and ReadFile read the volume; the rest of the
// protocol reports EFI_UNSUPPORTED (nothing is ever written). Every walk
// stays within the volume, its files within their sizes.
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
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  // Puts the protocol on Handle as well (once per handle); false when it
  // cannot be installed there.
  bool InstallOn(EFI_HANDLE Handle);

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
};

}  // namespace host
