// The runtime services table, the DXE services table and the HOB list as an
// image sees them: headers with their CRC, members that reach the services,
// and a reset that ends the run with its request recorded.
#include <HostCrc32.h>
#include <HostDxeServices.h>
#include <HostHobList.h>
#include <HostRuntimeServices.h>
#include <gtest/gtest.h>

#include "TableHeaderCrc.h"

#include <HostCallerMemoryTest.h>
#include <HostMachineException.h>
#include <sys/mman.h>

#include <cstdlib>
#include <functional>
#include <cstring>

namespace host {
namespace {

// Drives the runtime services table, the DXE services table and the HOB list through their raw
// structures and function pointers. A reset is not meant to return, so the reset test has its
// callback throw ResetEnded, which carries the request back to the test. The DXE tests build on a
// fake boot services table whose memory map comes from gMemoryMap, which must be filled before a
// map is asked for. Calls with bad pointers are expected to end the process, so they run as death
// tests with addresses from ForbiddenPages.
struct ResetEnded {
  ResetRequest Request;
};

// Sends a value through the table's members and back for variables, time and the high monotonic
// count. The store, variables and clock are declared before Runtime, so they outlive it.
TEST(RuntimeServicesTable, MembersReachTheVariablesAndTheClock) {
  MemoryVariableStore Store;
  Variables Vars(Store);
  EFI_TIME Start{};
  ASSERT_TRUE(RealTimeClock::Parse("2017-05-03T14:07:00", Start));
  RealTimeClock Clock(Start);
  RuntimeServices Runtime(Vars, Clock);
  EFI_RUNTIME_SERVICES *Rt = Runtime.Table();
  EXPECT_EQ(Rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(Rt->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EXPECT_TRUE(HeaderCrcHolds(Rt));

  EFI_GUID Guid = {1, 2, 3, {4}};
  char16_t Name[] = u"Answer";
  UINT32 Value = 42, Read = 0;
  // Size is both input and output: the room in Read going in, the bytes of the value coming out.
  // It is set again before the name walk because that counts the bytes of Walk.
  UINTN Size = sizeof Read;
  EXPECT_EQ(Rt->SetVariable(Name, &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Value, &Value), EFI_SUCCESS);
  EXPECT_EQ(Rt->GetVariable(Name, &Guid, nullptr, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 42u);
  // An empty name asks for the first variable. The 32-byte buffer has room for "Answer", which
  // takes 14 bytes with its terminator.
  char16_t Walk[16] = u"";
  Size = sizeof Walk;
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Walk, &Guid), EFI_SUCCESS);
  UINT64 Maximum, Remaining, Largest;
  EXPECT_EQ(Rt->QueryVariableInfo(EFI_VARIABLE_BOOTSERVICE_ACCESS, &Maximum, &Remaining, &Largest), EFI_SUCCESS);

  EFI_TIME Now{};
  EXPECT_EQ(Rt->GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2017);
  // Only the year is changed in a time the clock itself returned, so the other fields stay
  // acceptable to SetTime.
  Now.Year = 2018;
  EXPECT_EQ(Rt->SetTime(&Now), EFI_SUCCESS);
  EXPECT_EQ(Rt->GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2018);
  BOOLEAN Enabled, Pending;
  EXPECT_EQ(Rt->GetWakeupTime(&Enabled, &Pending, &Now), EFI_UNSUPPORTED);

  UINT32 High = 0;
  EXPECT_EQ(Rt->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  UINT32 Higher = 0;
  EXPECT_EQ(Rt->GetNextHighMonotonicCount(&Higher), EFI_SUCCESS);
  // Compared with the previous answer, so the test does not depend on the value the count starts
  // from.
  EXPECT_EQ(Higher, High + 1);
  EXPECT_EQ(Rt->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);

  EXPECT_EQ(Rt->SetVirtualAddressMap(0, 0, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->ConvertPointer(0, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->UpdateCapsule(nullptr, 0, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->QueryCapsuleCapabilities(nullptr, 0, nullptr, nullptr), EFI_UNSUPPORTED);
}

TEST(RuntimeServicesTable, ResetEndsTheRunWithItsRequest) {
  MemoryVariableStore Store;
  Variables Vars(Store);
  RealTimeClock Clock;
  RuntimeServices Runtime(Vars, Clock);
  // Throwing leaves ResetSystem without a return, which lets one process try several resets.
  Runtime.OnReset = [](const ResetRequest &Request) { throw ResetEnded{Request}; };
  struct Case {
    // A plain integer, so that a value outside the known reset types can be held; 7 is reported as
    // "cold".
    UINT32 Type;
    EFI_STATUS Status;
    // Counted strings keep their terminator and what follows it: "going down" with its terminator
    // is 11 units.
    std::u16string Data;
    const char *TypeName;
    std::string Text;
  } Cases[] = {
      {EfiResetCold, EFI_SUCCESS, u"", "cold", ""},
      {EfiResetWarm, EFI_ABORTED, std::u16string(u"going down\0", 11), "warm", "going down"},
      {EfiResetShutdown, 5, std::u16string(u"\u00E9t\u00E9\0", 4), "shutdown", "\xC3\xA9t\xC3\xA9"},
      {EfiResetPlatformSpecific, EFI_SUCCESS, std::u16string(u"x\0GUIDGUIDGUIDGU", 16), "platform-specific", "x"},
      {7, EFI_SUCCESS, u"unterminated", "cold", ""},
  };
  for (const auto &Case : Cases) {
    try {
      // The size is in bytes, two for each char16_t, so the 11 units of "going down" are passed as
      // 22. Empty data goes with a null pointer.
      Runtime.Table()->ResetSystem(static_cast<EFI_RESET_TYPE>(Case.Type), Case.Status, Case.Data.size() * 2,
                                   Case.Data.empty() ? nullptr : const_cast<char16_t *>(Case.Data.data()));
      ADD_FAILURE() << "ResetSystem returned";
    } catch (const ResetEnded &Ended) {
      EXPECT_STREQ(Ended.Request.TypeName(), Case.TypeName);
      EXPECT_EQ(Ended.Request.Status, Case.Status);
      // Text is UTF-8 and ends at the terminator, so U+00E9 becomes C3 A9 and the units after "x"
      // are left out. Data without a terminator gives an empty text.
      EXPECT_EQ(Ended.Request.Text(), Case.Text);
      // The raw data is kept whole, including what follows the terminator: 16 units make 32 bytes.
      EXPECT_EQ(Ended.Request.Data.size(), Case.Data.size() * 2);
    }
    // The callback has thrown by now, so the request must have been recorded before the callback
    // was called.
    ASSERT_TRUE(Runtime.LastReset().has_value());
    EXPECT_EQ(Runtime.LastReset()->Status, Case.Status);
  }
}

TEST(HobList, StartsWithTheHandOffAndEndsWithTheEndHob) {
  HobList Hobs(BOOT_ON_S5_RESUME);
  auto *HandOff = Hobs.HandOff();
  EXPECT_EQ(HandOff->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(HandOff->Header.HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(HandOff->Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(HandOff->BootMode, BOOT_ON_S5_RESUME);
  EXPECT_EQ(HandOff->EfiMemoryTop - HandOff->EfiMemoryBottom, HobList::kCapacity);

  const EFI_GUID Name = {0xAABBCCDD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const char Data[] = "hob!!";
  // The returned pointer leads to the copy inside the list. The size includes the terminator,
  // which the string comparison below relies on.
  auto *Copy = static_cast<char *>(Hobs.AddGuidHob(Name, Data, sizeof Data));
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(Copy, "hob!!");

  // Walk the list as an image's HOB library does.
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = static_cast<UINT8 *>(Hobs.Address());
  std::vector<UINT16> Types;
  while (!END_OF_HOB_LIST(Hob)) {
    Types.push_back(GET_HOB_TYPE(Hob));
    // Lengths are rounded up to 8: an 8-byte header, a 16-byte GUID and 6 bytes of data make 30,
    // stored as 32. The walk steps by this length, so the next header stays aligned.
    EXPECT_EQ(GET_HOB_LENGTH(Hob) % 8, 0);
    Hob.Raw = static_cast<UINT8 *>(GET_NEXT_HOB(Hob));
  }
  // The loop stops on the end HOB before adding its type, so only two types are listed.
  EXPECT_EQ(Types, (std::vector<UINT16>{EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION}));
  EXPECT_EQ(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Hob.Raw), HandOff->EfiEndOfHobList);
  // The end HOB is a bare 8-byte header and free memory starts right after it.
  EXPECT_EQ(HandOff->EfiFreeMemoryBottom, HandOff->EfiEndOfHobList + 8);

  // A list that is full refuses more.
  std::vector<char> Big(60000);
  // 60000 fits the 16-bit length. The first block is taken and the second no longer fits, which
  // must give null and not a cut-off entry.
  EXPECT_NE(Hobs.AddGuidHob(Name, Big.data(), static_cast<UINT16>(Big.size())), nullptr);
  EXPECT_EQ(Hobs.AddGuidHob(Name, Big.data(), static_cast<UINT16>(Big.size())), nullptr);
}

// Boot services with only the memory map and the pool, for the DXE services.
std::vector<EFI_MEMORY_DESCRIPTOR> gMemoryMap;

// Stands in for the firmware's memory map call and serves gMemoryMap. The stride, version and key
// are set before the size is checked, so a caller whose buffer is too small still learns the
// descriptor size.
EFI_STATUS EFIAPI FakeGetMemoryMap(UINTN *Size, EFI_MEMORY_DESCRIPTOR *Map, UINTN *Key, UINTN *DescriptorSize,
                                   UINT32 *Version) {
  // Descriptors larger than the structure, as firmware may report them.
  constexpr UINTN kStride = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
  *DescriptorSize = kStride;
  *Version = EFI_MEMORY_DESCRIPTOR_VERSION;
  *Key = 1;
  // With three descriptors of 40 + 8 bytes the caller needs 144; a smaller size is answered with
  // that number and nothing is copied.
  if (*Size < gMemoryMap.size() * kStride) {
    *Size = gMemoryMap.size() * kStride;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (size_t Index = 0; Index < gMemoryMap.size(); Index++) {
    // Entries are placed by the stride, not by the structure size, so a reader that steps by
    // sizeof goes astray from the second entry on. The 8 bytes of padding are not written.
    std::memcpy(reinterpret_cast<uint8_t *>(Map) + Index * kStride, &gMemoryMap[Index], sizeof gMemoryMap[Index]);
  }
  *Size = gMemoryMap.size() * kStride;
  return EFI_SUCCESS;
}

// Uses malloc, which is why the tests release the returned maps with std::free.
EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size);
  return EFI_SUCCESS;
}

// Checks that the memory map is turned into gapless ranges from 0 to 2^48, with unlisted space
// reported as nonexistent, and that calls which would change the spaces are refused.
TEST(DxeServicesTable, MapsCoverTheSpacesAndChangesAreUnsupported) {
  gMemoryMap = {
      {EfiConventionalMemory, 0x100000, 0, 16, EFI_MEMORY_WB},
      {EfiReservedMemoryType, 0x2000, 0, 1, EFI_MEMORY_UC},
      {EfiMemoryMappedIO, 0xFEC00000, 0, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
  };
  // The other members stay null, so DxeServices can use only the two fakes set below.
  EFI_BOOT_SERVICES Boot{};
  Boot.GetMemoryMap = FakeGetMemoryMap;
  Boot.AllocatePool = FakeAllocatePool;
  DxeServices Dxe(&Boot);
  EFI_DXE_SERVICES *Ds = Dxe.Table();
  EXPECT_EQ(Ds->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_TRUE(HeaderCrcHolds(Ds));

  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  ASSERT_EQ(Ds->GetMemorySpaceMap(&Count, &Map), EFI_SUCCESS);
  // Rows is in address order although gMemoryMap is not. Lengths come from 4 KiB pages: 16 pages
  // at 0x100000 make 0x10000, so the next gap starts at 0x110000.
  struct Expected {
    uint64_t Base, Length;
    EFI_GCD_MEMORY_TYPE Type;
  } Rows[] = {
      {0, 0x2000, EfiGcdMemoryTypeNonExistent},
      {0x2000, 0x1000, EfiGcdMemoryTypeReserved},
      {0x3000, 0xFD000, EfiGcdMemoryTypeNonExistent},
      {0x100000, 0x10000, EfiGcdMemoryTypeSystemMemory},
      {0x110000, 0xFEC00000 - 0x110000, EfiGcdMemoryTypeNonExistent},
      {0xFEC00000, 0x1000, EfiGcdMemoryTypeMemoryMappedIo},
      {0xFEC01000, (1ULL << 48) - 0xFEC01000, EfiGcdMemoryTypeNonExistent},
  };
  // An assertion, because the loop uses Count to index Rows.
  ASSERT_EQ(Count, ARRAY_SIZE(Rows));
  for (size_t Index = 0; Index < Count; Index++) {
    EXPECT_EQ(Map[Index].BaseAddress, Rows[Index].Base) << Index;
    EXPECT_EQ(Map[Index].Length, Rows[Index].Length) << Index;
    EXPECT_EQ(Map[Index].GcdMemoryType, Rows[Index].Type) << Index;
  }
  // The runtime bit of the source descriptor does not appear here; only the cache attribute does.
  EXPECT_EQ(Map[5].Attributes, EFI_MEMORY_UC);
  std::free(Map);

  EFI_GCD_MEMORY_SPACE_DESCRIPTOR One{};
  // The last byte of the system memory range, 0x100000 + 0x10000 - 1, still belongs to it.
  EXPECT_EQ(Ds->GetMemorySpaceDescriptor(0x10FFFF, &One), EFI_SUCCESS);
  EXPECT_EQ(One.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  // The first address past the covered space, so no descriptor contains it.
  EXPECT_EQ(Ds->GetMemorySpaceDescriptor(1ULL << 48, &One), EFI_NOT_FOUND);
  EXPECT_EQ(Ds->GetMemorySpaceDescriptor(0, nullptr), EFI_INVALID_PARAMETER);

  EFI_GCD_IO_SPACE_DESCRIPTOR *Io = nullptr;
  ASSERT_EQ(Ds->GetIoSpaceMap(&Count, &Io), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Io[0].Length, 0x10000u);
  EXPECT_EQ(Io[0].GcdIoType, EfiGcdIoTypeIo);
  std::free(Io);
  EFI_GCD_IO_SPACE_DESCRIPTOR Port{};
  EXPECT_EQ(Ds->GetIoSpaceDescriptor(0x402, &Port), EFI_SUCCESS);
  // Ports run from 0 to 0xFFFF, so 0x10000 is the first one outside.
  EXPECT_EQ(Ds->GetIoSpaceDescriptor(0x10000, &Port), EFI_NOT_FOUND);

  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(Ds->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, 0x1000, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Ds->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 0, 0x1000,
                                    &Address, nullptr, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Ds->SetMemorySpaceAttributes(0, 0x1000, EFI_MEMORY_WB), EFI_UNSUPPORTED);
  EXPECT_EQ(Ds->AllocateIoSpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdIoTypeIo, 0, 1, &Address, nullptr, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Ds->Dispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(Ds->Schedule(nullptr, nullptr), EFI_NOT_FOUND);
}

// Memory no access reaches (reserved, so that no later mapping of the test
// can land there), and a page that is mapped read-only and holds a name.
struct ForbiddenPages {
  // The page has to be writable while the name is copied in and is made read-only afterwards. It
  // can then serve as a valid source but not as a destination.
  ForbiddenPages() {
    ReadOnly = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memcpy(ReadOnly, u"Answer", sizeof u"Answer");
    mprotect(ReadOnly, 4096, PROT_READ);
  }
  // Unmaps only the page this object mapped; the Unmapped address comes from a shared helper.
  ~ForbiddenPages() { munmap(ReadOnly, 4096); }
  uint8_t *Unmapped = test::CallerMemoryForDeathTests().Unmapped;
  uint8_t *ReadOnly;
};

// A wild or read-only pointer handed to a variable service ends the run as a
// machine exception that names the service and the address, instead of a
// crash of the platform; a caller's misaligned buffers are served.
TEST(RuntimeServicesTable, PointersNoMemoryBacksEndTheRunAsAMachineException) {
  MemoryVariableStore Store;
  Variables Vars(Store);
  RealTimeClock Clock;
  RuntimeServices Runtime(Vars, Clock);
  EFI_RUNTIME_SERVICES *Rt = Runtime.Table();
  EFI_GUID Guid = {1, 2, 3, {4}};
  char16_t Name[] = u"Answer";
  UINT32 Value = 42;
  // The variable exists, so the reads below cannot end early because the name is not found.
  ASSERT_EQ(Rt->SetVariable(Name, &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Value, &Value), EFI_SUCCESS);
  ForbiddenPages Pages;
  UINTN Size = sizeof Value;
  UINT32 Read = 0;
  auto *WildName = reinterpret_cast<CHAR16 *>(Pages.Unmapped + 0x10);
  // Lies past the name in a zero-filled page, so the size can be read as 0 but a new one cannot be
  // written back.
  auto *ReadOnlySize = reinterpret_cast<UINTN *>(Pages.ReadOnly + 0x40);
  struct Case {
    const char *Name;
    // Wrapped in a function so that the faulty call runs only inside the death test.
    std::function<void()> Call;
    // A regular expression that needs to match only part of the output. The comma after 0x8 keeps
    // a longer address that begins the same from matching.
    std::string Report;
  } Cases[] = {
      {"wild name", [&] { Rt->GetVariable(WildName, &Guid, nullptr, &Size, &Read); },
       "GetVariable was given the address 0x[0-9A-F]+, which no memory of the machine backs for reading"},
      {"name in the first page", [&] { Rt->GetVariable(reinterpret_cast<CHAR16 *>(8), &Guid, nullptr, &Size, &Read); },
       "GetVariable was given the address 0x8,"},
      {"read-only size",
       [&] {
         Rt->GetVariable(Name, &Guid, nullptr, ReadOnlySize, &Read);
       },
       "GetVariable was given the address 0x[0-9A-F]+, which no memory of the machine backs for writing"},
      {"wild data", [&] { Rt->SetVariable(Name, &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 4, Pages.Unmapped); },
       "SetVariable was given the address"},
      {"wild name buffer",
       [&] {
         UINTN NameSize = 64;
         Rt->GetNextVariableName(&NameSize, WildName, &Guid);
       },
       "GetNextVariableName was given the address"},
      {"read-only time", [&] { Rt->GetTime(reinterpret_cast<EFI_TIME *>(Pages.ReadOnly), nullptr); },
       "GetTime was given the address 0x[0-9A-F]+, which no memory of the machine backs for writing"},
      {"wild time", [&] { Rt->SetTime(reinterpret_cast<EFI_TIME *>(Pages.Unmapped + 8)); }, "SetTime was given the address 0x[0-9A-F]+,"},
      {"wild wake-up flags",
       [&] {
         EFI_TIME When;
         Rt->GetWakeupTime(reinterpret_cast<BOOLEAN *>(Pages.ReadOnly), nullptr, &When);
       },
       "GetWakeupTime was given the address"},
      {"wild reset data", [&] { Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 16, Pages.Unmapped + 0x10); },
       "ResetSystem was given the address"},
  };
  for (const Case &Each : Cases) {
    // The call runs in a child process, so the services and variables here are unchanged for the
    // next case and for the checks after the loop.
    EXPECT_EXIT(Each.Call(), testing::ExitedWithCode(kMachineExceptionStatus),
                "hostvm: machine exception in an image: " + Each.Report)
        << Each.Name;
  }

  // Every buffer at an odd address.
  alignas(8) uint8_t Odd[64] = {};
  // The name takes bytes 1 to 14, the size 17 to 24, the attributes 27 to 30 and the data 33 to
  // 36, so the buffers are misaligned but do not overlap.
  auto *OddName = reinterpret_cast<CHAR16 *>(Odd + 1);
  std::memcpy(OddName, Name, sizeof Name);
  auto *OddSize = reinterpret_cast<UINTN *>(Odd + 17);
  auto *OddAttributes = reinterpret_cast<UINT32 *>(Odd + 27);
  auto *OddData = Odd + 33;
  const UINTN Four = 4;
  std::memcpy(OddSize, &Four, sizeof Four);
  ASSERT_EQ(Rt->GetVariable(OddName, &Guid, OddAttributes, OddSize, OddData), EFI_SUCCESS);
  UINT32 Attributes = 0;
  // Results are copied out because reading them through the misaligned pointers would be undefined
  // behaviour.
  std::memcpy(&Attributes, OddAttributes, sizeof Attributes);
  std::memcpy(&Read, OddData, sizeof Read);
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Read, 42u);
  // Reuses bytes 3 to 18, over the old name and size, which are no longer needed.
  auto *OddTime = reinterpret_cast<EFI_TIME *>(Odd + 3);
  ASSERT_EQ(Rt->GetTime(OddTime, nullptr), EFI_SUCCESS);
  EFI_TIME Now;
  std::memcpy(&Now, Odd + 3, sizeof Now);
  // This clock was given no start time, so only a lower bound can be checked.
  EXPECT_GE(Now.Year, 1998);
}

TEST(DxeServicesTable, DescriptorsGoToMisalignedBuffersAndWildOnesEndTheRun) {
  gMemoryMap = {{EfiConventionalMemory, 0x100000, 0, 16, EFI_MEMORY_WB}};
  EFI_BOOT_SERVICES Boot{};
  Boot.GetMemoryMap = FakeGetMemoryMap;
  Boot.AllocatePool = FakeAllocatePool;
  DxeServices Dxe(&Boot);
  EFI_DXE_SERVICES *Ds = Dxe.Table();
  // The 8 spare bytes leave room for the descriptor when it starts at offset 3.
  alignas(8) uint8_t Buffer[sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) + 8] = {};
  auto *Odd = reinterpret_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(Buffer + 3);
  ASSERT_EQ(Ds->GetMemorySpaceDescriptor(0x100000, Odd), EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR One;
  std::memcpy(&One, Buffer + 3, sizeof One);
  EXPECT_EQ(One.BaseAddress, 0x100000u);
  EXPECT_EQ(One.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);

  ForbiddenPages Pages;
  // The address asked for is the one that was just found, so only writing the result can fail.
  EXPECT_EXIT(Ds->GetMemorySpaceDescriptor(0x100000, reinterpret_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(Pages.ReadOnly)),
              testing::ExitedWithCode(kMachineExceptionStatus), "GetMemorySpaceDescriptor was given the address");
}

}  // namespace
}  // namespace host
