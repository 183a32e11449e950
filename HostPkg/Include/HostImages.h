// The image services of the host platform: LoadImage, StartImage, Exit,
// UnloadImage and ExitBootServices, plugged into the boot services table.
//
// An image is loaded from a buffer or from a device path (through a reader
// that the platform gives for the devices it knows), by the host loader: a
// host shared object as a fresh copy of its own, or a PE32+ image relocated
// into executable memory. Its handle carries the loaded-image protocol and
// the loaded-image device path protocol. StartImage calls the entry point
// with the image handle and the system table; Exit returns to that
// StartImage by unwinding past the image's frames (a long jump, which the
// sanitizers follow). An application, or a driver whose entry failed, is
// unloaded when it ends.
//
// As with the other tables, the last constructed object is the live one.
#pragma once

#include <HostBootServices.h>
#include <HostLoader.h>
#include <HostMachine.h>
#include <Protocol/LoadedImage.h>
#include <Uefi.h>

#include <csetjmp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The bytes of a device path up to and including its end node; 0 when no
// end node comes within Limit bytes or a node is malformed.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit = 64 * 1024);
// A device path of one file-path node with Name, and the end node.
std::vector<uint8_t> FileDevicePath(std::u16string_view Name);

class ImageServices {
 public:
  // Reads the image file that a device path names on a device: Device is
  // the handle whose device path begins the full path (or null), File the
  // rest of it. A host image (a shared object) may instead be named by the
  // host file that holds it (HostFile, Bytes left empty), which the loader
  // maps itself. Returns EFI_NOT_FOUND when the reader does not know the
  // device or the file.
  using FileReader = std::function<EFI_STATUS(EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL *File,
                                              std::vector<uint8_t> &Bytes, std::string &HostFile)>;

  // Plugs the services into Boot's table and makes the firmware's own image
  // handle (the parent of what the platform loads, and the agent of its
  // opens). SystemTable is handed to every image.
  ImageServices(BootServices &Boot, Machine &Vm, EFI_SYSTEM_TABLE *SystemTable);
  // Unloads every image still loaded (without calling their unload
  // functions) and takes the services out of the table.
  ~ImageServices();
  ImageServices(const ImageServices &) = delete;
  ImageServices &operator=(const ImageServices &) = delete;

  EFI_HANDLE FirmwareHandle() const { return FirmwareHandle_; }

  // How device paths become image files; without one, LoadImage from a
  // device path alone finds nothing.
  FileReader ReadFile;
  // Runs when ExitBootServices has succeeded, after its event group.
  std::function<void()> OnExitBootServices;
  // The name of the innermost running image (its file), or empty.
  std::string RunningImageName() const { return Running_.empty() ? std::string() : Running_.back()->Name; }
  // Why the last load failed, for the runner's message.
  const std::string &LastLoadError() const { return LastLoadError_; }
  // Images loaded and not yet unloaded (the firmware's own not counted).
  size_t LoadedCount() const { return Images_.size() - 1; }

  // Forgets the images that were running when a reset unwound past their
  // StartImage; they are unloaded with the rest at destruction.
  void AbandonRunning();

  // Loads an image whose code is part of the host platform (one of its own
  // drivers), as LoadImage loads one from a file: DevicePath says where it
  // came from; StartImage calls Code's entry point.
  EFI_STATUS LoadBuiltinImage(std::unique_ptr<LoadedImage> Code, EFI_HANDLE ParentImageHandle,
                              EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *ImageHandle);

  // The services, as the table's entries call them.
  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                       VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);
  EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);

 private:
  struct Record {
    EFI_HANDLE Handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL Info{};
    // What Info.FilePath and the loaded-image device path point at.
    std::vector<uint8_t> FilePath;
    std::vector<uint8_t> FullPath;
    std::unique_ptr<LoadedImage> Image;
    // The image's name in reports: its file's path.
    std::string Name;
    uint64_t Sequence = 0;
    bool Started = false;
    bool Running = false;
    std::jmp_buf ExitJump;
    EFI_STATUS ExitStatus = EFI_SUCCESS;
    UINTN ExitDataSize = 0;
    CHAR16 *ExitData = nullptr;
  };

  Record *Find(EFI_HANDLE Handle);
  EFI_STATUS Register(std::unique_ptr<LoadedImage> Code, std::string Name, EFI_HANDLE ParentImageHandle,
                      const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Device,
                      const EFI_DEVICE_PATH_PROTOCOL *File, EFI_HANDLE *ImageHandle);
  // Removes an image: its opens, its protocols, its code and data.
  void Unload(Record &Image);
  // Calls the entry point; returns only when it returned.
  void Enter(Record &Image);

  BootServices &Boot_;
  Machine &Vm_;
  EFI_SYSTEM_TABLE *SystemTable_;
  EFI_HANDLE FirmwareHandle_ = nullptr;
  std::map<EFI_HANDLE, std::unique_ptr<Record>> Images_;
  uint64_t NextSequence_ = 0;
  // Records of unloaded images whose protocols could not be uninstalled.
  std::vector<std::unique_ptr<Record>> Kept_;
  // Started images, the innermost last.
  std::vector<Record *> Running_;
  std::string LastLoadError_;
  ImageServices *Previous_ = nullptr;
};

}  // namespace host
