// Fundrel under Xen: the hypervisor's CPUID signature, its hypercall pages
// and information HOB, and the RAM map of its information page.
#include "Fundrel.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiPcdLib.h>
#include <Library/PeiResourcePublicationLib.h>

namespace {

// The GUID HOB that tells a later phase where the hypercall pages are and
// which Xen version runs.
constexpr EFI_GUID kXenInfoHobGuid = {0xD3B46F3B, 0xD441, 0x1244, {0x9A, 0x12, 0x00, 0x12, 0x27, 0x3F, 0xC1, 0x4D}};

// A later phase reads this structure straight from the HOB, so field order and sizes are a fixed
// contract. The reserved fields are written as zero.
struct XEN_INFO {
  UINT64 HyperPages;
  UINT64 Reserved;
  UINT16 VersionMajor;
  UINT16 VersionMinor;
  UINT32 Reserved2;
};
static_assert(sizeof(XEN_INFO) == 24, "the Xen information HOB holds 24 bytes");

// The information page Xen leaves at 0x1000, and its E820 map.
constexpr UINTN kInfoPage = 0x1000;
// Ten characters are compared, without the terminating zero.
constexpr CHAR8 kInfoSignature[] = "XenHVMZOLT";
// The map's 8-byte address sits at 0x1C, directly before the count at 0x24. That offset is not
// 8-byte aligned, hence the LoadU64.
constexpr UINTN kE820MapOffset = 0x1C;
constexpr UINTN kE820CountOffset = 0x24;
constexpr UINT32 kE820Ram = 1;

// Packed to 20 bytes; natural alignment would pad it to 24 and every entry after the first would
// be read from the wrong place.
struct E820_ENTRY {
  UINT64 BaseAddr;
  UINT64 Length;
  UINT32 Type;
} __attribute__((packed));
static_assert(sizeof(E820_ENTRY) == 20, "an E820 entry is 20 bytes");

}  // namespace

VOID XenDetect() {
  // Xen's leaves may start at a later multiple of 0x100 when another hypervisor interface occupies
  // the first ones, so each possible base is tried and the first match wins.
  for (UINT32 Leaf = 0x40000000; Leaf < 0x40010000; Leaf += 0x100) {
    UINT32 Eax, Ebx, Ecx, Edx;
    MachineCpuid(Leaf, 0, &Eax, &Ebx, &Ecx, &Edx);
    CHAR8 Signature[12];
    // The signature is spread over EBX, ECX and EDX in that order, four characters each, with no
    // terminator.
    StoreU32(Signature, Ebx);
    StoreU32(Signature + 4, Ecx);
    StoreU32(Signature + 8, Edx);
    if (CompareBytes(Signature, "XenVMMXenVMM", 12) == 0) {
      mPlatform.XenPresent = TRUE;
      mPlatform.XenCpuidBase = Leaf;
      return;
    }
  }
}

// Allocates pages, so it needs the PEI memory installed first. If the allocation fails, the
// information HOB is left out, but the reserved range and the Xen flag are still published.
VOID InitializeXen(const EFI_PEI_SERVICES **PeiServices) {
  if (!mPlatform.XenPresent) {
    return;
  }
  DEBUG((DEBUG_INFO, "Xen was detected\n"));
  if (mPlatform.XenCpuidBase == 0) {
    return;
  }
  UINT32 Pages, Msr, Ecx, Edx;
  // This leaf returns the number of hypercall pages in EAX and the MSR that takes their addresses
  // in EBX.
  MachineCpuid(mPlatform.XenCpuidBase + 2, 0, &Pages, &Msr, &Ecx, &Edx);
  EFI_PHYSICAL_ADDRESS HyperPages = 0;
  if (Pages != 0) {
    if (EFI_ERROR((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Pages, &HyperPages))) {
      HyperPages = 0;
    }
    for (UINT32 Index = 0; HyperPages != 0 && Index < Pages; Index++) {
      // Page addresses have their low 12 bits clear, so these carry the page index: with pages at
      // 0x7F000000, index 1 writes 0x7F001001. Xen fills the page in response.
      MachineWriteMsr(Msr, HyperPages + Index * EFI_PAGE_SIZE + Index);
    }
  }
  UINT32 Version, Ebx;
  MachineCpuid(mPlatform.XenCpuidBase + 1, 0, &Version, &Ebx, &Ecx, &Edx);
  // The major version is in the upper 16 bits: 0x00040011 is 4.17.
  DEBUG((DEBUG_ERROR, "Detected Xen version %d.%d\n", Version >> 16, Version & 0xFFFF));
  if (HyperPages != 0) {
    const XEN_INFO Info = {HyperPages, 0, (UINT16)(Version >> 16), (UINT16)(Version & 0xFFFF), 0};
    AddGuidHobWithData(&kXenInfoHobGuid, &Info, sizeof Info);
  }
  AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_RESERVED, kMmioAttributes, 0xFC000000, 16 * kSizeMiB);
  RETURN_STATUS PcdStatus = PcdSetBoolByToken(kPcdRunningOnXen, TRUE);
  ASSERT(!RETURN_ERROR (PcdStatus));
}

// Takes the place of the CMOS-based RAM set-up when Xen is present. Without the signature or a map
// address it returns having described no RAM.
VOID XenPublishRamRegions() {
  DEBUG((DEBUG_INFO, "Using memory map provided by Xen\n"));
  const auto *Page = (const UINT8 *)kInfoPage;
  if (CompareBytes(Page, kInfoSignature, 10) != 0) {
    EFI_STATUS Status = EFI_NOT_FOUND;
    ASSERT_EFI_ERROR(Status);
    return;
  }
  const UINT64 MapAddress = LoadU64(Page + kE820MapOffset);
  const UINT32 Count = LoadU32(Page + kE820CountOffset);
  ASSERT(MapAddress != ~0ull);
  if (MapAddress == ~0ull) {
    return;
  }
  const auto *Map = (const E820_ENTRY *)(UINTN)MapAddress;
  for (UINT32 Index = 0; Index < Count; Index++) {
    E820_ENTRY Entry;
    // Copied out because entries are 20 bytes apart and their 64-bit fields need not be aligned.
    CopyBytes(&Entry, &Map[Index], sizeof Entry);
    // Only RAM entries become HOBs; other types in the map are passed over.
    if (Entry.Type != kE820Ram) {
      continue;
    }
    AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemoryAttributes, Entry.BaseAddr, Entry.Length);
    MtrrSetMemoryAttribute(Entry.BaseAddr, Entry.Length, CacheWriteBack);
  }
}
