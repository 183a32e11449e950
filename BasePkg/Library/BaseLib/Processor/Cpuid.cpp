// CPUID with and without a sub-leaf.
#include <Library/BaseLib.h>

EFIAPI UINT32 ReadCpuidSubleaf(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                               UINT32 *Edx) {
  UINT32 A, B, C, D;
  MachineCpuid(Leaf, SubLeaf, &A, &B, &C, &D);
  if (Eax != nullptr) {
    *Eax = A;
  }
  if (Ebx != nullptr) {
    *Ebx = B;
  }
  if (Ecx != nullptr) {
    *Ecx = C;
  }
  if (Edx != nullptr) {
    *Edx = D;
  }
  return Leaf;
}

// Leaves without sub-leaves ignore ECX; it is given as 0 so that every run
// asks the same question.
EFIAPI UINT32 ReadCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return ReadCpuidSubleaf(Leaf, 0, Eax, Ebx, Ecx, Edx);
}
