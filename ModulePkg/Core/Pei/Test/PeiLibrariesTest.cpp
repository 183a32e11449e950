// The PEI support libraries on the foundation's own services: the services
// pointer below the IDT, HOB building and search, aligned pages, status
// codes, configuration values and an image's machine type.
#include "PeiFixture.h"

#include <Library/ImageEntryLib.h>
#include <Library/PeCoffGetEntryPointLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiPcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/StatusCode.h>

#include <algorithm>
#include <vector>

// The image's own file GUID, which uefi_image() defines for an image.
constinit const EFI_GUID gImageFileGuid = {0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}};

namespace kindra_test {
namespace {

using PeiLibraries = PeiFixture;

// SetUp places the IDT base at Idt + 8, so the first 8 bytes of Idt are the slot that
// StorePeiServicesPointer filled. Reading them raw checks where the pointer lies; the call to
// LoadPeiServicesPointer then checks that the library reads the same slot.
TEST_F(PeiLibraries, TheServicesPointerLivesBelowTheIdt) {
  const EFI_PEI_SERVICES **Stored;
  std::memcpy(&Stored, Idt, sizeof Stored);
  EXPECT_EQ(Services(), Stored);
  EXPECT_EQ(Services(), LoadPeiServicesPointer());
}

TEST_F(PeiLibraries, HobSearchesStartAtTheGivenHob) {
  VOID *List = FetchHobList();
  EXPECT_EQ(Phit(), List);
  // A search examines the HOB it is given before moving on, so the handoff HOB is found at List
  // itself and a search from the end marker finds nothing.
  EXPECT_EQ(List, FindHobOfType(EFI_HOB_TYPE_HANDOFF, List));
  VOID *End = reinterpret_cast<VOID *>(Phit()->EfiEndOfHobList);
  EXPECT_EQ(nullptr, FindHobOfType(EFI_HOB_TYPE_HANDOFF, End));

  EFI_GUID A = TestGuid(1), B = TestGuid(2);
  UINT8 Bytes[3] = {7, 8, 9};
  auto *DataA = static_cast<UINT8 *>(AddGuidHobWithData(&A, Bytes, sizeof Bytes));
  auto *DataB = static_cast<UINT8 *>(AddGuidHob(&B, 0));
  ASSERT_NE(nullptr, DataA);
  ASSERT_NE(nullptr, DataB);
  EXPECT_EQ(0, std::memcmp(DataA, Bytes, 3));
  auto *HobB = static_cast<EFI_HOB_GUID_TYPE *>(FindGuidHob(&B, List));
  ASSERT_NE(nullptr, HobB);
  // The data begins right behind the GUID HOB's header, so HobB + 1 must equal the pointer that
  // AddGuidHob returned, even with a data length of 0.
  EXPECT_EQ(DataB, reinterpret_cast<UINT8 *>(HobB + 1));
  // A was added before B, and a search only goes forward, so starting at B's HOB misses it.
  EXPECT_EQ(nullptr, FindGuidHob(&A, HobB));
}

TEST_F(PeiLibraries, GuidHobDataIsLimitedToOneHob) {
  EFI_GUID A = TestGuid(1);
  // 0xFFE0 is the largest data length that fits: with the 24-byte (0x18) GUID HOB header it makes
  // 0xFFF8, the highest multiple of 8 that the 16-bit HobLength can hold.
  VOID *Data = AddGuidHob(&A, 0xFFE0);
  ASSERT_NE(nullptr, Data);
  EXPECT_EQ(0xFFF8u, (static_cast<EFI_HOB_GUID_TYPE *>(Data) - 1)->Header.HobLength);
  EXPECT_EQ(0u, Vm.DebuggerWaits);
  // One byte more trips the library's assertion, which the machine model counts as a debugger
  // wait, and the call still returns null to its caller.
  EXPECT_EQ(nullptr, AddGuidHob(&A, 0xFFE1));
  EXPECT_EQ(1u, Vm.DebuggerWaits);
  EXPECT_NE(std::string::npos, Debug().find("DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))"));
}

// The memory allocation HOBs that cover [Base, Base + Length), in order.
std::vector<EFI_HOB_MEMORY_ALLOCATION_HEADER> AllocationsIn(VOID *List, UINT64 Base, UINT64 Length) {
  // The descriptors are copied out, so sorting them leaves the HOB list as it is.
  std::vector<EFI_HOB_MEMORY_ALLOCATION_HEADER> Found;
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = static_cast<UINT8 *>(List);
  while ((Hob.Raw = static_cast<UINT8 *>(FindHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw))) != nullptr) {
    const auto &D = Hob.MemoryAllocation->AllocDescriptor;
    // Only the base address is tested against the half-open range. A HOB that starts below Base
    // and reaches into the range is not returned.
    if (D.MemoryBaseAddress >= Base && D.MemoryBaseAddress < Base + Length) {
      Found.push_back(D);
    }
    // The search would return the same HOB again, so step past it first; without this the loop
    // would not end.
    Hob.Raw = static_cast<UINT8 *>(GET_NEXT_HOB(Hob));
  }
  // The HOB list need not be in address order, and the callers compare neighbours by index.
  std::sort(Found.begin(), Found.end(), [](const auto &L, const auto &R) {
    return L.MemoryBaseAddress < R.MemoryBaseAddress;
  });
  return Found;
}

TEST_F(PeiLibraries, AlignedPagesSplitTheirAllocationHob) {
  // 64 pages of permanent memory whose top is 4 KiB but not 64 KiB aligned,
  // somewhere in a buffer big enough to hold any placement.
  auto *Memory = static_cast<UINT8 *>(std::aligned_alloc(0x10000, 0x80000));
  // Memory is 64 KiB aligned, so the region runs from Memory + 0x1000 to Memory + 0x61000, inside
  // the 0x80000-byte buffer.
  EFI_PHYSICAL_ADDRESS Begin = reinterpret_cast<UINT64>(Memory) + 0x1000;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPeiMemory(Services(), Begin, 0x60000));
  auto *Aligned = static_cast<UINT8 *>(AllocateAlignedPeiPages(EfiBootServicesData, 32, 0x10000));
  ASSERT_NE(nullptr, Aligned);
  EXPECT_EQ(0u, reinterpret_cast<UINT64>(Aligned) % 0x10000);
  // 48 pages were taken from the top, described by three HOBs: conventional
  // memory, the 32 pages, conventional memory.
  EFI_PHYSICAL_ADDRESS Start = Begin + 0x60000 - 48 * 0x1000;
  // Taking 32 pages plus 16 for a 64 KiB alignment gives 48, from Memory + 0x31000 to the top at
  // Memory + 0x61000. The only fitting aligned block starts at Memory + 0x40000, which leaves 15
  // pages below it and 1 above.
  auto Hobs = AllocationsIn(FetchHobList(), Start, 48 * 0x1000);
  ASSERT_EQ(3u, Hobs.size());
  EXPECT_EQ(Start, Hobs[0].MemoryBaseAddress);
  EXPECT_EQ(EfiConventionalMemory, Hobs[0].MemoryType);
  EXPECT_EQ(reinterpret_cast<UINT64>(Aligned), Hobs[1].MemoryBaseAddress);
  EXPECT_EQ(32u * 0x1000, Hobs[1].MemoryLength);
  EXPECT_EQ(EfiBootServicesData, Hobs[1].MemoryType);
  EXPECT_EQ(EfiConventionalMemory, Hobs[2].MemoryType);
  EXPECT_EQ(Start + 48 * 0x1000, Hobs[2].MemoryBaseAddress + Hobs[2].MemoryLength);
  // The three pieces must touch without gap or overlap, or pages would be lost or described twice.
  EXPECT_EQ(Hobs[0].MemoryBaseAddress + Hobs[0].MemoryLength, Hobs[1].MemoryBaseAddress);
  EXPECT_EQ(Hobs[1].MemoryBaseAddress + Hobs[1].MemoryLength, Hobs[2].MemoryBaseAddress);

  // A request for no pages gives null.
  EXPECT_EQ(nullptr, AllocateAlignedPeiPages(EfiBootServicesData, 0, 0x10000));
  std::free(Memory);
}

// A status code PPI that keeps what it was given.
struct ReportedCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  EFI_GUID CallerId;
  std::vector<UINT8> Data;
};
// The PPI function gets no pointer to the test, so the reports go to a global. It outlives a test,
// and each test that uses it clears it first.
std::vector<ReportedCode> gReported;

EFIAPI EFI_STATUS RecordStatusCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32, const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  // CallerId is copied through the pointer unconditionally, so a report must come with one.
  ReportedCode Code{Type, Value, *CallerId, {}};
  if (Data != nullptr) {
    auto *Bytes = reinterpret_cast<const UINT8 *>(Data);
    // HeaderSize counts the header alone and Size what follows it, so the copy spans both.
    Code.Data.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
  }
  gReported.push_back(Code);
  return EFI_SUCCESS;
}

TEST_F(PeiLibraries, StatusCodesBeforeTheRouterAreDroppedQuietly) {
  gReported.clear();
  // No status code PPI is installed yet: both reports succeed and go nowhere. The count of 1
  // further down shows that they were not kept for later delivery either.
  EXPECT_EQ(EFI_SUCCESS, ReportPeimStatusCode(EFI_PROGRESS_CODE, 0x03020000));
  EXPECT_EQ(EFI_SUCCESS, ReportStatusCodeWithDataPei(EFI_PROGRESS_CODE, 0x03020002, 0x820078));

  EFI_PEI_PROGRESS_CODE_PPI Router = {RecordStatusCode};
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gEfiPeiStatusCodePpiGuid, &Router};
  ASSERT_EQ(EFI_SUCCESS, PeiCallInstallPpi(&Descriptor));
  EXPECT_EQ(EFI_SUCCESS, ReportStatusCodeWithDataPei(EFI_PROGRESS_CODE, 0x03020002, 0x820078));
  ASSERT_EQ(1u, gReported.size());
  EXPECT_TRUE(CompareGuid(&gImageFileGuid, &gReported[0].CallerId));
  const UINT8 Expected[28] = {0x14, 0, 8, 0, 0xBD, 0x84, 0x59, 0x33, 0x05, 0xE8, 0x9A, 0x40, 0xB8, 0xF8,
                              0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6, 0x78, 0x00, 0x82, 0, 0, 0, 0, 0};
  // The length is HeaderSize 20 plus Size 8; the last 8 bytes are the argument 0x820078 with its
  // low byte first.
  EXPECT_EQ(std::vector<UINT8>(Expected, Expected + 28), gReported[0].Data);
  // RecordStatusCode returns success for whatever reaches it, so this refusal is not the
  // recorder's.
  EXPECT_EQ(EFI_UNSUPPORTED, ReportPeimStatusCode(0x7F, 1));
}

TEST_F(PeiLibraries, ResetWithoutAResetPpiReportsAndReturns) {
  gReported.clear();
  EFI_PEI_PROGRESS_CODE_PPI Router = {RecordStatusCode};
  EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gEfiPeiStatusCodePpiGuid, &Router};
  ASSERT_EQ(EFI_SUCCESS, PeiCallInstallPpi(&Descriptor));
  // With no reset PPI installed the service has to come back with an error. ResetSystem2 has no
  // status to return, so its recorded report is what shows that it ran.
  EXPECT_EQ(EFI_NOT_AVAILABLE_YET, (*Services())->ResetSystem(Services()));
  (*Services())->ResetSystem2(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  ASSERT_EQ(2u, gReported.size());
  EXPECT_EQ(EFI_ERROR_CODE, gReported[0].Type);
  EXPECT_EQ(0x03021000u, gReported[1].Value);
}

TEST_F(PeiLibraries, MachineTypeComesFromThePeOrTeHeader) {
  UINT8 Pe[0x100] = {'M', 'Z'};
  // Offset 0x3C of the DOS header holds the offset of the PE signature; the machine type follows
  // the 4 signature bytes, low byte first.
  Pe[0x3C] = 0x80;
  std::memcpy(Pe + 0x80, "PE\0\0\x64\x86", 6);
  EXPECT_EQ(0x8664, PeCoffLoaderGetMachineType(Pe));
  // A TE header has its machine type directly behind the 2-byte signature.
  UINT8 Te[40] = {'V', 'Z', 0x4C, 0x01};
  EXPECT_EQ(0x014C, PeCoffLoaderGetMachineType(Te));
  // 64 bytes make a whole DOS header, so a reader that looks at offset 0x3C stays inside the
  // array.
  UINT8 Neither[64] = {'X'};
  EXPECT_EQ(0, PeCoffLoaderGetMachineType(Neither));
}

}  // namespace
}  // namespace kindra_test
