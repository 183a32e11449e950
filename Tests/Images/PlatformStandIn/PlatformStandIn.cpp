// A stand-in of the platform module's memory steps for the host platform's
// whole boot, until the platform module itself is in the boot volume: from
// the layout the reset-vector stage hands over it publishes permanent
// memory, describes the RAM in a resource HOB, keeps the two volumes out of
// the free memory and tells the DXE phase where its volume is.
#include <HostPlatformLayoutPpi.h>

#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>

namespace {

constexpr EFI_GUID kLayoutPpiGuid = HOST_PLATFORM_LAYOUT_PPI_GUID;

// System memory that is present, initialised, tested and cacheable.
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kSystemMemory = 0x3C07;

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  const HOST_PLATFORM_LAYOUT_PPI *Layout = nullptr;
  EFI_STATUS Status = PeiCallLocatePpi(&kLayoutPpiGuid, 0, nullptr, (VOID **)&Layout);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DEBUG((DEBUG_INFO, "PlatformStandIn: RAM 0x%lx-0x%lx, PEI memory 0x%lx-0x%lx, DXE volume 0x%lx-0x%lx\n",
         Layout->RamBase, Layout->RamBase + Layout->RamSize, Layout->PeiMemoryBase,
         Layout->PeiMemoryBase + Layout->PeiMemorySize, Layout->DxeVolumeBase,
         Layout->DxeVolumeBase + Layout->DxeVolumeSize));
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemory, Layout->LowRamBase, Layout->LowRamSize);
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemory, Layout->RamBase, Layout->RamSize);
  AddMemoryAllocationHob(Layout->BootVolumeBase, Layout->BootVolumeSize, EfiBootServicesData);
  AddMemoryAllocationHob(Layout->DxeVolumeBase, Layout->DxeVolumeSize, EfiBootServicesData);
  auto *Fv = (EFI_HOB_FIRMWARE_VOLUME *)AddHob(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME));
  if (Fv == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Fv->BaseAddress = Layout->DxeVolumeBase;
  Fv->Length = Layout->DxeVolumeSize;
  const EFI_PEI_SERVICES **Services = LoadPeiServicesPointer();
  return (*Services)->InstallPeiMemory(Services, Layout->PeiMemoryBase, Layout->PeiMemorySize);
}
