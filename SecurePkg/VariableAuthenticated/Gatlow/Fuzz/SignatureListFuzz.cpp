// Fuzzes the signature-list walkers over a key database's data, whatever its
// sizes say: the walk, the removal of an entry, the addition of one and the
// dbx duplicate check must stay inside the data, and what they write must
// be well-formed lists again.
#include "../Test/PoolPlatform.h"

#include "../SignatureList.h"

#include <Library/MemoryAllocationLib.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  PoolPlatformSetUp();
  if (Size < 2 || Size > 0x10000) {
    return 0;
  }
  // The first byte picks the entry to delete, the second the certificate's
  // length taken from the end.
  const UINTN DeleteIndex = Data[0];
  const UINTN CertificateSize = Data[1] % 64;
  Data += 2;
  Size -= 2;

  SignatureListWalker Walker(Data, Size);
  const EFI_SIGNATURE_LIST *List;
  UINTN Entries = 0;
  while (Walker.Next(&List)) {
    Entries += SignatureCount(List);
    if ((const uint8_t *)List + List->SignatureListSize > Data + Size) {
      std::abort();
    }
  }
  const EFI_GUID *Counted[] = {&gEfiCertSha256Guid, &gEfiCertX509Guid, &gEfiCertRsa2048Guid};
  UINT8 *Out = nullptr;
  UINTN OutSize = 0;
  BOOLEAN Found = FALSE;
  if (RemoveSignatureEntry(Data, Size, Counted, 3, DeleteIndex, &Out, &OutSize, &Found) == EFI_SUCCESS) {
    if (OutSize > Size || !IsWellFormedDatabase(Out, OutSize) || (!Found && OutSize != Size)) {
      std::abort();
    }
    ReleasePool(Out);
  }
  UINT8 Entry[16 + 48] = {};
  if (AddSignatureEntry(Data, Size, &gEfiCertX509Sha256Guid, Entry, sizeof Entry, &Out, &OutSize) == EFI_SUCCESS) {
    if (!IsWellFormedDatabase(Out, OutSize)) {
      std::abort();
    }
    ReleasePool(Out);
  }
  if (CertificateSize != 0 && CertificateSize <= Size) {
    IsCertificateInDbx(Data, Size, Data + Size - CertificateSize, CertificateSize);
  }
  (void)Entries;
  return 0;
}
