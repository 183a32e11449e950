// The decompress protocol of the host platform, over the decoder of the UEFI
// compression format. It checks what an image hands it before the decoder
// sees it.
#include <HostDecompress.h>

#include <Library/UefiCompressLib.h>

namespace host {
namespace {

EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                          UINT32 *ScratchSize) {
  if (This == nullptr || Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return UefiDecompressGetInfo(Source, SourceSize, DestinationSize, ScratchSize);
}

EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize, VOID *Destination,
                             UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  if (This == nullptr || Source == nullptr || Scratch == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return UefiDecompress(Source, SourceSize, Destination, DestinationSize, Scratch, ScratchSize);
}

constinit EFI_DECOMPRESS_PROTOCOL gProtocol = {GetInfo, Decompress};

}  // namespace

EFI_DECOMPRESS_PROTOCOL *DecompressProtocol() { return &gProtocol; }

}  // namespace host
