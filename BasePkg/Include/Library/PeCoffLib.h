// Loading PE32 and PE32+ images and TE images: their headers read through a
// read routine, sections copied to a destination, base relocations applied.
// Every offset and size an image gives is checked against the image source
// and against the image in memory before it is used.
#pragma once

#include <Base.h>

// Reads *ReadSize bytes at FileOffset of the image behind FileHandle into
// Buffer; fewer bytes than asked (*ReadSize lowered) or an error when the
// image ends first.
typedef RETURN_STATUS(EFIAPI *PE_COFF_LOADER_READ_FILE)(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                                        VOID *Buffer);

// Why the loader refused an image.
enum : UINT32 {
  IMAGE_ERROR_SUCCESS = 0,
  IMAGE_ERROR_IMAGE_READ = 1,
  IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE = 2,
  IMAGE_ERROR_INVALID_MACHINE_TYPE = 3,
  IMAGE_ERROR_INVALID_SUBSYSTEM = 4,
  IMAGE_ERROR_INVALID_IMAGE_ADDRESS = 5,
  IMAGE_ERROR_INVALID_IMAGE_SIZE = 6,
  IMAGE_ERROR_INVALID_SECTION_ALIGNMENT = 7,
  IMAGE_ERROR_SECTION_NOT_LOADED = 8,
  IMAGE_ERROR_FAILED_RELOCATION = 9,
  IMAGE_ERROR_FAILED_ICACHE_FLUSH = 10,
  IMAGE_ERROR_UNSUPPORTED = 11,
};

// One load. The caller fills Handle, ImageRead and (for an image that may
// run where it lies) SourceAddress and SourceSize; PeCoffLoaderGetImageInfo
// fills the facts from the headers; the caller then sets
// DestinationAddress (a buffer of ImageSize bytes) for PeCoffLoaderLoadImage.
struct PE_COFF_LOADER_IMAGE_CONTEXT {
  VOID *Handle;
  PE_COFF_LOADER_READ_FILE ImageRead;
  // The image as it lies in memory, when it does; a load to this very
  // address runs the image in place.
  UINTN SourceAddress;
  UINTN SourceSize;

  // The link address (the headers' ImageBase) and the bytes the image
  // occupies in memory from its destination (for TE, from the TE header).
  UINT64 ImageAddress;
  UINT64 ImageSize;
  // Where the image goes (for TE, where its TE header goes), and its entry
  // point there after the load.
  UINT64 DestinationAddress;
  UINT64 EntryPoint;
  UINT16 Machine;
  UINT16 ImageType;  // the subsystem
  UINT32 SectionAlignment;
  UINTN SizeOfHeaders;
  UINT32 PeCoffHeaderOffset;
  BOOLEAN RelocationsStripped;
  BOOLEAN IsTeImage;
  // For TE: the bytes of PE headers that the TE header stands for.
  UINT32 TeStrippedSize;
  UINT32 DebugDirectoryEntryRva;
  // The PDB path of the image's CodeView entry after the load, or NULL.
  const CHAR8 *PdbPointer;
  UINT32 ImageError;
};

// The read routine over an image in memory: Handle is the context, whose
// SourceAddress and SourceSize bound every read. Equal addresses copy
// nothing (an image that runs in place).
EFIAPI RETURN_STATUS PeCoffLoaderImageReadFromMemory(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                                     VOID *Buffer);

// Reads and checks the headers and fills the context's facts.
EFIAPI RETURN_STATUS PeCoffLoaderGetImageInfo(PE_COFF_LOADER_IMAGE_CONTEXT *Context);
// Copies the headers and sections to DestinationAddress (which must hold
// ImageSize bytes and be aligned as the image requires) and sets EntryPoint
// and PdbPointer. A load at SourceAddress runs the image in place: it is
// refused unless the image already lies there as it must in memory.
EFIAPI RETURN_STATUS PeCoffLoaderLoadImage(PE_COFF_LOADER_IMAGE_CONTEXT *Context);
// Applies the base relocations for the distance between DestinationAddress
// and the link address; then flushes the instruction cache of the image.
EFIAPI RETURN_STATUS PeCoffLoaderRelocateImage(PE_COFF_LOADER_IMAGE_CONTEXT *Context);
