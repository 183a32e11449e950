// Loading a module's image from its file through the load-file PPIs; the
// foundation's own one loads TE and PE32 images with the PE/COFF loader.
#include "PeiMain.h"

#include <Library/PeCoffGetEntryPointLib.h>
#include <Library/PeCoffLib.h>
#include <Library/PeiServicesTablePointerLib.h>

namespace {

// Turns a module's file into a runnable image and reports its base, size and entry point. The
// loader picks the executable section, decides whether the image runs where it lies or from newly
// allocated pages, then loads and relocates it. The dispatcher's side does not call that loader
// directly: it asks the installed load-file PPIs in turn and takes the first that succeeds, then
// checks that the result can run. The boot mode and whether permanent memory is installed steer
// the placement.
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kMachineEbc = 0x0EBC;
constexpr UINT16 kMachineIa32 = 0x014C;
constexpr UINTN kMaxModuleName = 508;

// "Name.efi" from the PDB path: the characters after the last separator, up
// to the first dot.
VOID PrintModuleName(const CHAR8 *PdbPath) {
  // The load message is printed without a line end, so an image with no PDB path still has to
  // finish the line here.
  if (PdbPath == nullptr) {
    DEBUG((DEBUG_LOAD | DEBUG_INFO, "\n"));
    return;
  }
  const CHAR8 *Start = PdbPath;
  for (const CHAR8 *Cursor = PdbPath; *Cursor != '\0'; Cursor++) {
    if (*Cursor == '\\' || *Cursor == '/') {
      Start = Cursor + 1;
    }
  }
  CHAR8 Name[kMaxModuleName + 5];
  UINTN Length = 0;
  // For "build/X64/Foo.dll.pdb" Start is at "Foo" and the copy stops after three characters,
  // giving "Foo.efi". The cap of 508 leaves five bytes of the buffer for ".efi" and its
  // terminating zero.
  while (Start[Length] != '\0' && Start[Length] != '.' && Length < kMaxModuleName) {
    Name[Length] = Start[Length];
    Length++;
  }
  CopyBytes(Name + Length, ".efi", 5);
  DEBUG((DEBUG_LOAD | DEBUG_INFO, "%a\n", Name));
}

}  // namespace

EFI_STATUS LoadPeimImage(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE FileHandle,
                         EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                         UINT32 *AuthenticationState) {
  *ImageAddress = 0;
  *AuthenticationState = 0;
  VOID *Image = nullptr;
  UINT64 Size = 0;
  EFI_STATUS Status = FindFirstSection(Private, FileHandle, EFI_SECTION_TE, &Image, &Size, AuthenticationState);
  if (EFI_ERROR(Status)) {
    Status = FindFirstSection(Private, FileHandle, EFI_SECTION_PE32, &Image, &Size, AuthenticationState);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  // Every read of the image stays inside its section. The read routine is
  // called where it lies in this image.
  PE_COFF_LOADER_IMAGE_CONTEXT Context;
  ZeroBytes(&Context, sizeof Context);
  // The loader hands Handle back to the read routine, so pointing it at the context puts the
  // section's address and size within that routine's reach.
  Context.Handle = &Context;
  Context.ImageRead = PeCoffLoaderImageReadFromMemory;
  Context.SourceAddress = (UINTN)Image;
  Context.SourceSize = (UINTN)Size;
  Status = PeCoffLoaderGetImageInfo(&Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_FV_FILE_INFO FileInfo;
  Status = PeiFfsGetFileInfo(FileHandle, &FileInfo);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN PeiFile = FileInfo.FileType == EFI_FV_FILETYPE_PEI_CORE || FileInfo.FileType == EFI_FV_FILETYPE_PEIM ||
                    FileInfo.FileType == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
  // On an S3 resume PEI modules run where they lie, even with memory installed; files of other
  // types are still copied.
  BOOLEAN S3PeiFile = Private->HobList.HandoffInformationTable->BootMode == BOOT_ON_S3_RESUME && PeiFile;

  // A TE image lost TeStrippedSize bytes of its original headers and gained a 40-byte one. With
  // 0x1C8 stripped the offset is 0x1A0, and placing the image that far into its pages keeps its
  // sections at their linked page offsets.
  UINT64 TeOffset = Context.IsTeImage ? Context.TeStrippedSize - 40 : 0;
  if (Context.RelocationsStripped || !Private->PeiMemoryInstalled || S3PeiFile) {
    if (Context.RelocationsStripped && Private->PeiMemoryInstalled && !S3PeiFile) {
      DEBUG((DEBUG_LOAD | DEBUG_INFO, "The image at 0x%08x without reloc section can't be loaded into memory\n",
             (UINTN)Image));
    }
    Context.DestinationAddress = (UINTN)Image;
  } else {
    // An alignment above the page size needs slack for rounding the base up. With alignment
    // 0x10000, pages at 0x7E345000 round to 0x7E350000, a skip of 0xB000, which the extra 0x10000
    // covers.
    UINT64 Bytes = Context.ImageSize + TeOffset;
    if (Context.SectionAlignment > EFI_PAGE_SIZE) {
      Bytes += Context.SectionAlignment;
    }
    EFI_PHYSICAL_ADDRESS Pages = 0;
    Status = PeiAllocatePages(ServicesOf(Private), EfiBootServicesCode, (UINTN)EFI_SIZE_TO_PAGES(Bytes), &Pages);
    if (EFI_ERROR(Status)) {
      // An image that is not at its link address cannot run where it lies
      // without the relocations that only a copy may take.
      if (Context.ImageAddress != (UINTN)Image) {
        ASSERT_EFI_ERROR(Status);
        return EFI_OUT_OF_RESOURCES;
      }
      Context.DestinationAddress = (UINTN)Image;
    } else {
      if (Context.SectionAlignment > EFI_PAGE_SIZE) {
        Pages = ALIGN_VALUE(Pages, (UINT64)Context.SectionAlignment);
      }
      Context.DestinationAddress = Pages + TeOffset;
    }
  }

  Status = PeCoffLoaderLoadImage(&Context);
  // Relocation patches the bytes at the destination, so the load has to have put them there first.
  if (!EFI_ERROR(Status)) {
    Status = PeCoffLoaderRelocateImage(&Context);
  }
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  // IA32 passes here but is refused later by LoadImageForDispatch. A refusal leaves *ImageAddress
  // at zero, as the outputs are filled in below.
  if (Context.Machine != kMachineX64 && Context.Machine != kMachineEbc && Context.Machine != kMachineIa32) {
    return EFI_UNSUPPORTED;
  }
  *ImageAddress = Context.DestinationAddress;
  *ImageSize = Context.ImageSize;
  *EntryPoint = Context.EntryPoint;
  DEBUG((DEBUG_LOAD | DEBUG_INFO, "Loading PEIM at 0x%11p EntryPoint=0x%11p ", (VOID *)(UINTN)*ImageAddress,
         (VOID *)(UINTN)*EntryPoint));
  PrintModuleName(Context.PdbPointer);
  return EFI_SUCCESS;
}

namespace {

EFIAPI EFI_STATUS PeiLoadFile(const EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE FileHandle,
                              EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                              UINT32 *AuthenticationState) {
  // LoadPeimImage writes two of these outputs before doing anything else, so null is refused here.
  if (ImageAddress == nullptr || ImageSize == nullptr || EntryPoint == nullptr || AuthenticationState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return LoadPeimImage(InstanceFromServices(LoadPeiServicesPointer()), FileHandle, ImageAddress, ImageSize,
                       EntryPoint, AuthenticationState);
}

// Whether the loaded image at Address cannot be moved: a PE image marked
// relocations-stripped, or a TE image without a relocation directory.
BOOLEAN RelocationsStripped(EFI_PHYSICAL_ADDRESS Address) {
  const UINT8 *Image = (const UINT8 *)(UINTN)Address;
  UINT16 Signature;
  CopyBytes(&Signature, Image, 2);
  if (Signature == 0x5A56) {  // TE
    UINT32 RelocationRva;
    // Offset 24 in the TE header is the address field of the base relocation directory; zero means
    // there is none.
    CopyBytes(&RelocationRva, Image + 24, 4);
    return RelocationRva == 0;
  }
  UINT32 Offset = 0;
  if (Signature == 0x5A4D) {  // DOS header
    CopyBytes(&Offset, Image + 0x3C, 4);
  }
  UINT16 Characteristics;
  // The file header follows the 4-byte PE signature and holds Characteristics at byte 18. With the
  // PE header at 0x80 this reads 0x96; without a DOS header Offset stays 0.
  CopyBytes(&Characteristics, Image + Offset + 4 + 18, 2);
  return (Characteristics & 0x0001) != 0;
}

}  // namespace

constinit EFI_PEI_LOAD_FILE_PPI gPeiLoadFilePpi = {PeiLoadFile};
constinit EFI_PEI_PPI_DESCRIPTOR gPeiLoadFileDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiLoadFilePpiGuid, &gPeiLoadFilePpi};

EFI_STATUS LoadImageForDispatch(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                                EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  // The loop has no bound of its own: it ends with the locate error once Instance passes the last
  // load-file PPI, so that error is what the caller sees when each loader failed.
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = nullptr;
    EFI_STATUS Status = PeiLocatePpiService(ServicesOf(Private), &gEfiPeiLoadFilePpiGuid, Instance, nullptr,
                                            (VOID **)&LoadFile);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_PHYSICAL_ADDRESS ImageAddress = 0;
    UINT64 ImageSize = 0;
    Status = LoadFile->LoadFile(LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint, AuthenticationState);
    if (EFI_ERROR(Status)) {
      continue;
    }
    // A module that is to run again from memory must be movable, or the copy would still use its
    // old addresses.
    if (PeimState == PEIM_STATE_REGISTER_FOR_SHADOW) {
      BOOLEAN IsStrip = RelocationsStripped(ImageAddress);
      ASSERT(!IsStrip);
      if (IsStrip) {
        return EFI_UNSUPPORTED;
      }
    }
    UINT16 Machine = PeCoffLoaderGetMachineType((VOID *)(UINTN)ImageAddress);
    if (Machine != kMachineX64 && Machine != kMachineEbc) {
      ASSERT(Machine == kMachineX64 || Machine == kMachineEbc);
      return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
  }
}
