// A firmware volume of image files behind the firmware volume 2 protocol.
#include <HostDevicePath.h>
#include <HostImageVolume.h>

#include <cstring>

namespace host {
namespace {

// The boot services table takes non-const GUID pointers, while the GUIDs are declared const.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The raw file: its image in one PE32 section (a 4-byte header of the
// 24-bit size and the type).
std::vector<uint8_t> FileBytes(const std::vector<uint8_t> &Image) {
  const size_t Size = Image.size() + 4;
  // The size includes the header itself and is stored lowest byte first: an image of 1000 bytes
  // gives 1004, or 0x3EC, written as EC 03 00.
  std::vector<uint8_t> Out = {static_cast<uint8_t>(Size), static_cast<uint8_t>(Size >> 8),
                              static_cast<uint8_t>(Size >> 16), EFI_SECTION_PE32};
  Out.insert(Out.end(), Image.begin(), Image.end());
  return Out;
}

// The answer is the same for each volume, so the protocol pointer is not looked at.
EFI_STATUS EFIAPI GetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Readable, read status enabled, memory mapped.
  *Attributes = 0x0000000000000004ull | 0x0000000000000002ull | 0x0000000000000800ull;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
// A plain function with the firmware calling convention, as the table requires. It finds the
// object behind This and leaves the checks of the other arguments to the member; the two entries
// below work alike.
EFI_STATUS EFIAPI ReadFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name, VOID **Buffer,
                                UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *Attributes,
                                UINT32 *AuthenticationStatus) {
  return ImageVolume::From(This)->ReadFile(Name, Buffer, BufferSize, FoundType, Attributes, AuthenticationStatus);
}
EFI_STATUS EFIAPI ReadSectionEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                   EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *BufferSize,
                                   UINT32 *AuthenticationStatus) {
  return ImageVolume::From(This)->ReadSection(Name, Type, Instance, Buffer, BufferSize, AuthenticationStatus);
}
// The images are fixed once the volume is built, so a write is refused as write protected.
EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI GetNextFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                   EFI_GUID *Name, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  return ImageVolume::From(This)->GetNextFile(Key, FileType, Name, Attributes, Size);
}
EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Takes over the files, fills the table by position and publishes the volume on a handle. Owner
// and the installed addresses point into this object, so it must not be moved.
ImageVolume::ImageVolume(BootServices &Boot, const EFI_GUID &VolumeName, std::vector<File> Files)
    : Boot_(Boot), Files_(std::move(Files)) {
  Instance_.Protocol = {GetAttributes, SetAttributes, ReadFileEntry, ReadSectionEntry, WriteFile,
                        GetNextFileEntry, sizeof(UINTN), nullptr, GetInfo, SetInfo};
  Instance_.Owner = this;
  const auto *Name = reinterpret_cast<const uint8_t *>(&VolumeName);
  // The path is one firmware volume node carrying the 16-byte volume name, followed by the end
  // node.
  Path_ = AppendToPath(EndDevicePath(), DeviceNode(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {Name, sizeof(EFI_GUID)}));
  // One call puts both protocols on the same handle, and the null ends its argument list. Path_
  // must not change from here on, because its buffer is the installed interface.
  Boot_.Table()->InstallMultipleProtocolInterfaces(&Handle_, G(gEfiDevicePathProtocolGuid), Path_.data(),
                                                   G(gEfiFirmwareVolume2ProtocolGuid), &Instance_.Protocol, nullptr);
}

ImageVolume::~ImageVolume() {
  // Without a handle there is nothing to take off. The interfaces passed must be the same
  // addresses that were installed, as the boot services match on them.
  if (Handle_ != nullptr) {
    Boot_.Table()->UninstallMultipleProtocolInterfaces(Handle_, G(gEfiDevicePathProtocolGuid), Path_.data(),
                                                       G(gEfiFirmwareVolume2ProtocolGuid), &Instance_.Protocol,
                                                       nullptr);
  }
}

ImageVolume *ImageVolume::From(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  // Relies on Protocol being at the start of Instance, so This must be the pointer that the
  // constructor installed.
  return reinterpret_cast<const Instance *>(This)->Owner;
}

// Returns the first file of that name, as a pointer into Files_. A null name counts as not found,
// so ReadFile and ReadSection answer it with EFI_NOT_FOUND.
const ImageVolume::File *ImageVolume::Find(const EFI_GUID *Name) const {
  if (Name == nullptr) {
    return nullptr;
  }
  for (const File &Each : Files_) {
    if (std::memcmp(&Each.Name, Name, sizeof(EFI_GUID)) == 0) {
      return &Each;
    }
  }
  return nullptr;
}

// Allocates pool memory for the caller when *Buffer is null, else fills the caller's buffer as far
// as it goes. *BufferSize ends as the full size even after a cut: 1004 bytes into room for 100
// copies 100, reports 1004 and returns the warning.
EFI_STATUS ImageVolume::Deliver(const std::vector<uint8_t> &Bytes, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    // Allocated through a local, so that *Buffer stays null when the allocation fails.
    VOID *Pool = nullptr;
    if (Boot_.Table()->AllocatePool(EfiBootServicesData, Bytes.size(), &Pool) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Pool, Bytes.data(), Bytes.size());
    *Buffer = Pool;
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }
  // The room must be read here, before *BufferSize is overwritten with the full size.
  const size_t Copied = std::min<size_t>(*BufferSize, Bytes.size());
  std::memcpy(*Buffer, Bytes.data(), Copied);
  const bool Whole = Copied == Bytes.size();
  *BufferSize = Bytes.size();
  return Whole ? EFI_SUCCESS : EFI_WARN_BUFFER_TOO_SMALL;
}

EFI_STATUS ImageVolume::ReadFile(const EFI_GUID *Name, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                 EFI_FV_FILE_ATTRIBUTES *Attributes, UINT32 *AuthenticationStatus) {
  if (BufferSize == nullptr || FoundType == nullptr || Attributes == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const File *Found = Find(Name);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The section is built anew for this call and dies with it, so Deliver has to copy the bytes
  // out.
  const std::vector<uint8_t> Bytes = FileBytes(Found->Image);
  *FoundType = Found->Type;
  *Attributes = 0;
  *AuthenticationStatus = 0;
  // A null Buffer asks for the size alone; the type and attributes are already set by then.
  if (Buffer == nullptr) {
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }
  return Deliver(Bytes, Buffer, BufferSize);
}

EFI_STATUS ImageVolume::ReadSection(const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                                    UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const File *Found = Find(Name);
  // A file has a single section, so any other type or instance is not found. The image is
  // delivered without its section header, 4 bytes less than ReadFile gives for the same file.
  if (Found == nullptr || Type != EFI_SECTION_PE32 || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  return Deliver(Found->Image, Buffer, BufferSize);
}

// Returns the next file of the wanted type and moves the key past it. FileType is both the filter
// and the result, so a caller listing all types sets it again before each call. Size counts the
// section header, in agreement with ReadFile.
EFI_STATUS ImageVolume::GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *Name,
                                    EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (Key == nullptr || FileType == nullptr || Name == nullptr || Attributes == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key is the index of the next file to look at.
  UINTN Next;
  std::memcpy(&Next, Key, sizeof(Next));
  for (; Next < Files_.size(); Next++) {
    const File &Each = Files_[Next];
    if (*FileType != EFI_FV_FILETYPE_ALL && *FileType != Each.Type) {
      continue;
    }
    *FileType = Each.Type;
    *Name = Each.Name;
    *Attributes = 0;
    *Size = FileBytes(Each.Image).size();
    Next++;
    std::memcpy(Key, &Next, sizeof(Next));
    return EFI_SUCCESS;
  }
  // At the end the key is at or beyond the file count, so using it again finds nothing.
  std::memcpy(Key, &Next, sizeof(Next));
  return EFI_NOT_FOUND;
}

}  // namespace host
