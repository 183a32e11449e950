// The host platform's image loader: turns the bytes of an image into code the
// host can call. Two kinds of image are accepted:
//   - host images (ELF shared objects built by uefi_image()): every load is a
//     fresh copy with its own globals, bound to the machine model through the
//     image's HostMachineBind before its entry point is handed out;
//   - PE32+ images from any toolchain: mapped at a base other than their link
//     base, relocated, each section protected, entered with the UEFI calling
//     convention. A port access, cli, sti or hlt inside such an image faults in
//     user mode; the loader's trap sends it to the machine model instead.
// Unloading is the destruction of the LoadedImage.
#pragma once

#include <HostMachineException.h>
#include <HostMachineOps.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

// An image's entry point: (ImageHandle, SystemTable) -> EFI_STATUS, with the
// UEFI calling convention.
using ImageEntryPoint = uint64_t(__attribute__((ms_abi)) *)(void *ImageHandle, void *SystemTable);

enum class ImageKind {
  HostSharedObject,
  Pe32Plus,
};

// A loaded image; its code and data stay mapped for the object's lifetime.
class LoadedImage {
 public:
  LoadedImage(const LoadedImage &) = delete;
  LoadedImage &operator=(const LoadedImage &) = delete;
  virtual ~LoadedImage() = default;

  ImageKind Kind() const { return Kind_; }
  // The entry point, ready to call.
  ImageEntryPoint EntryPoint() const { return EntryPoint_; }
  // Where the image lies in memory: for a PE32+ image its mapped headers and
  // sections; for a host image the span of its loaded segments.
  void *ImageBase() const { return ImageBase_; }
  uint64_t ImageSize() const { return ImageSize_; }
  // The PE32+ header's subsystem (10 application, 11 boot-service driver,
  // 12 runtime driver); for a host image the one uefi_image() declared, or 0
  // for a module built without it.
  uint16_t Subsystem() const { return Subsystem_; }
  // Names the image in the report of a machine exception of its code (a
  // PE32+ image's faults; a host image's go to the sanitizers).
  virtual void SetName(const std::string &Name) { (void)Name; }

 protected:
  LoadedImage() = default;

  ImageKind Kind_ = ImageKind::HostSharedObject;
  ImageEntryPoint EntryPoint_ = nullptr;
  void *ImageBase_ = nullptr;
  uint64_t ImageSize_ = 0;
  uint16_t Subsystem_ = 0;
};

// A fault of a PE32+ image's own code is a machine exception
// (HostMachineException.h): reported on standard error with the image's
// name, the offset of the instruction, the exception and the address.

// Code that images run outside their own sections (a loader that copies
// code into pages it allocated): its port accesses go to Ops and its faults
// are machine exceptions reported as Name's, as for a PE32+ image. The guard
// gives the range up when it goes.
class MachineCodeRange {
 public:
  MachineCodeRange(uintptr_t Base, size_t Size, const HOST_MACHINE_OPS *Ops, const std::string &Name);
  ~MachineCodeRange();
  MachineCodeRange(const MachineCodeRange &) = delete;
  MachineCodeRange &operator=(const MachineCodeRange &) = delete;

 private:
  int Slot_;
};

// Loads an image held in memory; its kind is told by its first bytes. Ops is
// the machine the image runs on (bound into a host image; the target of a
// PE32+ image's trapped port accesses); it must outlive the image. Returns
// nullptr and sets *Error (when given) to a one-line reason on failure.
// EntrySymbol names a host image's entry point (the PEI foundation's is not
// _ModuleEntryPoint).
std::unique_ptr<LoadedImage> LoadImageFromBuffer(const uint8_t *Data, size_t Size, const HOST_MACHINE_OPS *Ops,
                                                 std::string *Error, const char *EntrySymbol = "_ModuleEntryPoint");

// Whether the first bytes of an image (Size of them) are those of a host
// image, a shared object.
bool IsHostImage(const void *Data, size_t Size);

// Loads the host image in the host file Path: the dynamic loader maps the
// file itself when no instance of it is loaded, else a copy of it, so that
// every load has globals of its own. Returns nullptr and sets *Error (when
// given) on failure, as LoadImageFromBuffer does.
std::unique_ptr<LoadedImage> LoadHostImageFile(const std::string &Path, const HOST_MACHINE_OPS *Ops,
                                               std::string *Error, const char *EntrySymbol = "_ModuleEntryPoint");

// Reads a file and loads it as LoadImageFromBuffer does.
std::unique_ptr<LoadedImage> LoadImageFromFile(const std::string &Path, const HOST_MACHINE_OPS *Ops,
                                               std::string *Error);

}  // namespace host
