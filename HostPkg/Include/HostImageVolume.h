// A firmware volume of image files: the firmware volume 2 protocol over a
// list of files, each an application or driver image in one PE32 section,
// on a handle whose device path is the volume's node Fv(NAME). It stands in
// for the volumes a DXE core would publish, so that boot options can point
// into one (the Shell, the front page application).
#pragma once

#include <HostBootServices.h>
#include <Protocol/FirmwareVolume2.h>
#include <Uefi.h>

#include <cstdint>
#include <vector>

namespace host {

class ImageVolume {
 public:
  struct File {
    EFI_GUID Name;
    EFI_FV_FILETYPE Type;  // EFI_FV_FILETYPE_APPLICATION, EFI_FV_FILETYPE_DRIVER ...
    std::vector<uint8_t> Image;
  };

  // Installs the volume on a new handle.
  ImageVolume(BootServices &Boot, const EFI_GUID &VolumeName, std::vector<File> Files);
  ~ImageVolume();
  ImageVolume(const ImageVolume &) = delete;
  ImageVolume &operator=(const ImageVolume &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static ImageVolume *From(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This);

  EFI_STATUS ReadFile(const EFI_GUID *Name, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                      EFI_FV_FILE_ATTRIBUTES *Attributes, UINT32 *AuthenticationStatus);
  EFI_STATUS ReadSection(const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                         UINTN *BufferSize, UINT32 *AuthenticationStatus);
  EFI_STATUS GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *Name, EFI_FV_FILE_ATTRIBUTES *Attributes,
                         UINTN *Size);

 private:
  struct Instance {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
    ImageVolume *Owner;
  };
  const File *Find(const EFI_GUID *Name) const;
  // Copies Bytes to the caller: into *Buffer when it is given (cut at
  // *BufferSize, EFI_WARN_BUFFER_TOO_SMALL), else into new pool.
  EFI_STATUS Deliver(const std::vector<uint8_t> &Bytes, VOID **Buffer, UINTN *BufferSize);

  BootServices &Boot_;
  std::vector<File> Files_;
  std::vector<uint8_t> Path_;
  Instance Instance_;
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace host
