// Load options against a host variable store: the records that reading
// refuses, the bytes a write stores, and the order arithmetic of free
// numbers, insertion, removal and collection.
#include "SupportLibFixture.h"

#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/VariableLock.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// Set stores every variable with these attributes, and a written boot option must carry exactly
// them. A recovery option is expected without the non-volatile bit.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A PCI node (device 2, function 1) and the end of the path.
const Bytes kPciPath = {0x01, 0x01, 0x06, 0x00, 0x01, 0x02, 0x7F, 0xFF, 0x04, 0x00};
// The same node in a longer path: a second PCI node before the end.
const Bytes kLongerPath = {0x01, 0x01, 0x06, 0x00, 0x01, 0x02, 0x01, 0x01, 0x06, 0x00,
                           0x00, 0x03, 0x7F, 0xFF, 0x04, 0x00};

// Out and More must be different vectors, because insert may not take its range from the vector it
// grows.
void Append(Bytes &Out, const Bytes &More) { Out.insert(Out.end(), More.begin(), More.end()); }

// Characters go out low byte first, so u"Ab" gives 41 00 62 00 and then 00 00 for the NUL. Without
// Terminator the NUL is left off, which is how the malformed records get a description that does
// not end.
Bytes Utf16(const std::u16string &Text, bool Terminator = true) {
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back(static_cast<UINT8>(C));
    Out.push_back(static_cast<UINT8>(C >> 8));
  }
  if (Terminator) {
    Out.insert(Out.end(), {0, 0});
  }
  return Out;
}

// An EFI_LOAD_OPTION: attributes, the path length given, the description
// bytes, the path, the optional data.
Bytes LoadOption(UINT32 Attributes, UINT16 PathLength, const Bytes &Description, const Bytes &Path,
                 const Bytes &Optional = {}) {
  // The header is 6 little-endian bytes: attributes 0x109 and path length 12 give 09 01 00 00 0C
  // 00. PathLength is written as given and not compared with Path, so a test can store a length
  // that disagrees with the bytes behind it.
  Bytes Out = {static_cast<UINT8>(Attributes), static_cast<UINT8>(Attributes >> 8),
               static_cast<UINT8>(Attributes >> 16), static_cast<UINT8>(Attributes >> 24),
               static_cast<UINT8>(PathLength), static_cast<UINT8>(PathLength >> 8)};
  Append(Out, Description);
  Append(Out, Path);
  Append(Out, Optional);
  return Out;
}

// Each number takes two bytes, low byte first, so {0, 2, 1} becomes 00 00 02 00 01 00. A list of
// one number also serves as the value of BootNext.
Bytes Order(const std::vector<UINT16> &Numbers) {
  Bytes Out;
  for (UINT16 N : Numbers) {
    Out.push_back(static_cast<UINT8>(N));
    Out.push_back(static_cast<UINT8>(N >> 8));
  }
  return Out;
}

// Set and Get go straight to the runtime services, past the library, so a test can plant bytes the
// library would not write and compare what it stored byte for byte. Fill makes its records through
// the library, and the test that calls it must release them.
class LoadOptions : public test::SupportLibTest {
 protected:
  void Set(const std::u16string &Name, const Bytes &Data) {
    // A failed ASSERT leaves only this helper, not the test that called it; the macro also
    // requires the void return type.
    ASSERT_EQ(St.RuntimeServices->SetVariable(const_cast<CHAR16 *>(Name.c_str()),
                                              const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt,
                                              Data.size(), const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
  // The variable's bytes, or "missing" as an empty optional.
  bool Get(const std::u16string &Name, Bytes &Out, UINT32 *Attributes = nullptr) {
    // The first call offers 0 bytes, so an existing variable answers EFI_BUFFER_TOO_SMALL and puts
    // its length in Size. Any other status counts as missing and leaves Out as it was.
    UINTN Size = 0;
    EFI_STATUS Status = St.RuntimeServices->GetVariable(const_cast<CHAR16 *>(Name.c_str()),
                                                        const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr,
                                                        &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return false;
    }
    // The old contents of Out are replaced, so a test can reuse one vector for several reads.
    // Attributes is filled by the second call only.
    Out.assign(Size, 0);
    return St.RuntimeServices->GetVariable(const_cast<CHAR16 *>(Name.c_str()),
                                           const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), Attributes, &Size,
                                           Out.data()) == EFI_SUCCESS;
  }
  // The result of Get is dropped: a missing variable comes back as an empty vector, which cannot
  // equal the non-empty bytes the tests expect.
  Bytes Value(const std::u16string &Name) {
    Bytes Out;
    Get(Name, Out);
    return Out;
  }
  bool Exists(const std::u16string &Name) {
    Bytes Out;
    return Get(Name, Out);
  }
  // The returned structure carries the record's pointers to the caller, who passes it to
  // ReleaseLoadOption once. The check inside is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  LOAD_OPTION_RECORD Fill(UINTN Number, LOAD_OPTION_TYPE Type, const char16_t *Description, const Bytes &Path,
                          const Bytes &Optional = {}) {
    LOAD_OPTION_RECORD Option;
    // Empty optional data is passed as a null pointer with size 0, since FillLoadOption refuses a
    // pointer without a size and a size without a pointer.
    EXPECT_EQ(FillLoadOption(&Option, Number, Type, LOAD_OPTION_ACTIVE, Description,
                             reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                             Optional.empty() ? nullptr : Optional.data(), static_cast<UINT32>(Optional.size())),
              EFI_SUCCESS);
    return Option;
  }
};

TEST_F(LoadOptions, NamesAreAPrefixAndFourUpperCaseHexadecimalDigits) {
  struct Case {
    const char16_t *Name;
    bool Valid;
    LOAD_OPTION_TYPE Type;
    UINT16 Number;
  };
  // The refused names each break one part of the form: a lower-case digit, three or five digits, a
  // lower-case prefix, no number, or a letter past F. "BootOrder" has a good prefix but five
  // letters after it. Their type and number are left out because they are not compared.
  const Case kCases[] = {
      {u"Boot000A", true, LoadOptionTypeBoot, 10},
      {u"Driver00FF", true, LoadOptionTypeDriver, 0xFF},
      {u"SysPrep1234", true, LoadOptionTypeSysPrep, 0x1234},
      {u"PlatformRecovery0000", true, LoadOptionTypePlatformRecovery, 0},
      {u"Boot000a", false}, {u"Boot00A", false}, {u"boot000A", false}, {u"Boot", false},
      {u"Boot00001", false}, {u"Boot00G0", false}, {u"BootOrder", false}, {u"", false},
  };
  for (const Case &C : kCases) {
    // Neither starting value occurs in a valid row, so a parse that returned true without setting
    // its outputs would fail the checks below.
    LOAD_OPTION_TYPE Type = LoadOptionTypeMax;
    UINT16 Number = 0xBEEF;
    EXPECT_EQ(ParseLoadOptionName(C.Name, &Type, &Number), C.Valid) << std::string(C.Name, C.Name + 4);
    if (C.Valid) {
      EXPECT_EQ(Type, C.Type);
      EXPECT_EQ(Number, C.Number);
    }
  }
}

// Every way an option variable's bytes can lie about themselves is refused
// with EFI_INVALID_PARAMETER and gives no record.
TEST_F(LoadOptions, MalformedRecordsAreRefused) {
  Bytes NoEnd = {0x01, 0x01, 0x06, 0x00, 0x01, 0x02};
  // The first node claims 2 bytes, less than its own 4-byte header. The array is 8 bytes long and
  // the case gives a path length of 8, so the node length is the only thing wrong.
  Bytes ShortNode = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // A walk that steps by the node length would never move past this node.
  Bytes ZeroNode = {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // The result is 11 bytes: the header, four for "Ab", and the single zero pushed below, which is
  // half of a NUL.
  Bytes OddDescription = LoadOption(1, 10, Utf16(u"Ab", false), {});
  OddDescription.push_back(0);  // one byte of a character only
  struct Case {
    const char *What;
    Bytes Data;
  };
  // With u"A" and kPciPath a record has 6 + 4 + 10 = 20 bytes, so 10 remain for the path. A length
  // of 11 passes the data by one byte, 4 cuts through the 6-byte PCI node, and 2 cannot hold a
  // 4-byte node header.
  const Case kCases[] = {
      {"exactly the 6 header bytes", LoadOption(1, 10, {}, {})},
      {"a path length of 0", LoadOption(1, 0, Utf16(u"A"), kPciPath)},
      {"a description without its NUL", LoadOption(1, 10, Utf16(u"Abc", false), {})},
      {"a description that ends in an odd byte", OddDescription},
      {"a path length past the data", LoadOption(1, 11, Utf16(u"A"), kPciPath)},
      {"a path length far past the data", LoadOption(1, 0xFFFF, Utf16(u"A"), kPciPath)},
      {"a path without its end node", LoadOption(1, 6, Utf16(u"A"), NoEnd)},
      {"a node longer than the path length", LoadOption(1, 4, Utf16(u"A"), kPciPath)},
      {"a node shorter than a node header", LoadOption(1, 8, Utf16(u"A"), ShortNode)},
      {"a node of length 0", LoadOption(1, 8, Utf16(u"A"), ZeroNode)},
      {"a path length too short for a node header", LoadOption(1, 2, Utf16(u"A"), {0x7F, 0xFF})},
  };
  for (const Case &C : kCases) {
    Set(u"Boot0001", C.Data);
    LOAD_OPTION_RECORD Option;
    // With the record zeroed, the null checks hold whether the reader clears the pointers or never
    // touches them, and fail if it leaves one set on a refusal.
    std::memset(&Option, 0, sizeof(Option));
    EXPECT_EQ(ReadLoadOptionVariable(u"Boot0001", &gEfiGlobalVariableGuid, &Option), EFI_INVALID_PARAMETER)
        << C.What;
    EXPECT_EQ(Option.Description, nullptr) << C.What;
    EXPECT_EQ(Option.FilePath, nullptr) << C.What;
  }
  // Well-formed bytes under a name that is not an option's, and a name
  // that names nothing.
  Set(u"Boot000b", LoadOption(1, 10, Utf16(u"A"), kPciPath));
  LOAD_OPTION_RECORD Option;
  EXPECT_EQ(ReadLoadOptionVariable(u"Boot000b", &gEfiGlobalVariableGuid, &Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadLoadOptionVariable(u"Boot0009", &gEfiGlobalVariableGuid, &Option), EFI_NOT_FOUND);
  EXPECT_EQ(ReadLoadOptionVariable(nullptr, &gEfiGlobalVariableGuid, &Option), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptions, ARecordReadsBackWithItsPartsAndOptionalDataAfterThePathLength) {
  // A path shorter than FilePathListLength: the optional data begins after
  // the length, not after the path.
  Bytes Path = kPciPath;
  // The path proper is 10 bytes and these two fill it up to the stored length of 12. Optional data
  // taken from right after the end node would be EE EE AA BB CC, 5 bytes instead of 3.
  Path.insert(Path.end(), {0xEE, 0xEE});
  Set(u"Driver0007", LoadOption(0x109, 12, Utf16(u"Disk"), Path, {0xAA, 0xBB, 0xCC}));
  LOAD_OPTION_RECORD Option;
  ASSERT_EQ(ReadLoadOptionVariable(u"Driver0007", &gEfiGlobalVariableGuid, &Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 7u);
  EXPECT_EQ(Option.OptionType, LoadOptionTypeDriver);
  EXPECT_EQ(Option.Attributes, 0x109u);
  EXPECT_EQ(std::u16string(Option.Description), u"Disk");
  // Only the 10 bytes up to the end node are compared; the filler behind them is not checked.
  EXPECT_EQ(Bytes((UINT8 *)Option.FilePath, (UINT8 *)Option.FilePath + 10), kPciPath);
  ASSERT_EQ(Option.OptionalDataSize, 3u);
  EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + 3), Bytes({0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(std::memcmp(&Option.VendorGuid, &gEfiGlobalVariableGuid, sizeof(EFI_GUID)), 0);
  // The record is released here because the next read fills the same variable with new pointers.
  ReleaseLoadOption(&Option);

  // No optional data: NULL and 0. A multi-instance path is walked through.
  Bytes TwoInstances = {0x01, 0x01, 0x06, 0x00, 0x01, 0x02, 0x7F, 0x01, 0x04, 0x00};
  // The 7F 01 node closes one instance, not the path, so the walk has to go on to 7F FF. That
  // makes 10 + 10 = 20 bytes, the path length stored below, and nothing is left for optional data.
  Append(TwoInstances, kPciPath);
  Set(u"Boot0000", LoadOption(1, 20, Utf16(u""), TwoInstances));
  ASSERT_EQ(ReadLoadOptionVariable(u"Boot0000", &gEfiGlobalVariableGuid, &Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionalData, nullptr);
  EXPECT_EQ(Option.OptionalDataSize, 0u);
  EXPECT_EQ(std::u16string(Option.Description), u"");
  ReleaseLoadOption(&Option);
}

TEST_F(LoadOptions, AWriteStoresTheStandardLayoutUnderTheUpperCaseName) {
  LOAD_OPTION_RECORD Option = Fill(0xAB, LoadOptionTypeBoot, u"Shell", kPciPath, {1, 2, 3});
  ASSERT_EQ(WriteLoadOptionVariable(&Option), EFI_SUCCESS);
  Bytes Stored;
  UINT32 Attributes = 0;
  ASSERT_TRUE(Get(u"Boot00AB", Stored, &Attributes));
  // The length 10 is not part of the record: the writer has to measure the path, end node
  // included.
  EXPECT_EQ(Stored, LoadOption(LOAD_OPTION_ACTIVE, 10, Utf16(u"Shell"), kPciPath, {1, 2, 3}));
  EXPECT_EQ(Attributes, kNvBsRt);

  // A record without a description is written with an empty one; a
  // recovery option is volatile.
  ReleasePool(Option.Description);
  // The description was just freed, so the pointer must be null before ReleaseLoadOption sees the
  // record, or the same pool would be freed twice.
  Option.Description = nullptr;
  Option.OptionType = LoadOptionTypePlatformRecovery;
  ASSERT_EQ(WriteLoadOptionVariable(&Option), EFI_SUCCESS);
  ASSERT_TRUE(Get(u"PlatformRecovery00AB", Stored, &Attributes));
  EXPECT_EQ(Stored, LoadOption(LOAD_OPTION_ACTIVE, 10, Utf16(u""), kPciPath, {1, 2, 3}));
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);

  // InsertLoadOptionVariable replaces this value with a free number, but a direct write needs a
  // real number to form the variable name.
  Option.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  EXPECT_EQ(WriteLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  Option.OptionNumber = 1;
  Option.OptionType = LoadOptionTypeMax;
  EXPECT_EQ(WriteLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  ReleaseLoadOption(&Option);
}

// The names the variable lock was asked to lock.
std::vector<std::u16string> gLocked;
// The callback gets no context of the test's, so the names go to a global list. Each is copied
// into a string, one entry per request, so the list also shows how many requests came.
EFI_STATUS EFIAPI RecordLock(const VARIABLE_LOCK_REQUEST_PROTOCOL *, const CHAR16 *Name, const EFI_GUID *) {
  gLocked.push_back(Name);
  return EFI_SUCCESS;
}

TEST_F(LoadOptions, ARecoveryOptionIsLockedBeforeItIsWritten) {
  VARIABLE_LOCK_REQUEST_PROTOCOL Lock = {RecordLock};
  EFI_HANDLE Handle = Install(gVariableLockRequestProtocolGuid, &Lock);
  // The list outlives a single test, so names from an earlier use must go before the writes below
  // are judged.
  gLocked.clear();
  LOAD_OPTION_RECORD Option = Fill(2, LoadOptionTypePlatformRecovery, u"R", kPciPath);
  EXPECT_EQ(WriteLoadOptionVariable(&Option), EFI_SUCCESS);
  // The same record written as Boot0002 must add no request, so the list still holds just the
  // recovery name.
  Option.OptionType = LoadOptionTypeBoot;
  EXPECT_EQ(WriteLoadOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(gLocked, std::vector<std::u16string>({u"PlatformRecovery0002"}));
  ReleaseLoadOption(&Option);
  // The protocol structure lives on this function's stack and has to be uninstalled before it goes
  // out of scope.
  Uninstall(Handle, gVariableLockRequestProtocolGuid, &Lock);
}

// FilePathListLength is 16 bits wide: a longer path is refused rather than
// stored with a length that does not fit it.
TEST_F(LoadOptions, APathLongerThanTheLengthFieldIsRefused) {
  Bytes Long;
  for (int Node = 0; Node < 2; Node++) {
    Long.insert(Long.end(), {0x04, 0x04, 0x00, 0x80});  // a file node of 0x8000 bytes
    // The 4 header bytes count toward the node's 0x8000, so only the rest is filled. Two nodes and
    // the end node come to 0x10004 bytes, which cut to 16 bits would be a length of 4.
    Long.resize(Long.size() + 0x8000 - 4, 0x41);
  }
  Long.insert(Long.end(), {0x7F, 0xFF, 0x04, 0x00});
  LOAD_OPTION_RECORD Option;
  std::memset(&Option, 0, sizeof(Option));
  // The record is set up by hand because FillLoadOption refuses this path. Its pointers lead to a
  // literal and to a vector, not to pool memory, so it must not go to ReleaseLoadOption.
  Option.OptionNumber = 1;
  Option.OptionType = LoadOptionTypeBoot;
  Option.Description = const_cast<CHAR16 *>(u"Long");
  Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Long.data());
  EXPECT_EQ(WriteLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Exists(u"Boot0001"));
  // Nor does a record take a copy of a path it cannot measure.
  LOAD_OPTION_RECORD Copy;
  EXPECT_EQ(FillLoadOption(&Copy, 1, LoadOptionTypeBoot, 1, u"Long", Option.FilePath, nullptr, 0),
            EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptions, FillRefusesOptionalDataWithoutItsSizeAndTheReverse) {
  LOAD_OPTION_RECORD Option;
  // The path is well formed, so each refusal below comes from the one argument that is wrong.
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kPciPath.data());
  const UINT8 Data = 1;
  EXPECT_EQ(FillLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"x", Path, &Data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(&Option, 1, LoadOptionTypeBoot, 1, u"x", Path, nullptr, 1), EFI_INVALID_PARAMETER);
  // Here a null description is an error, although WriteLoadOptionVariable accepts a record without
  // one and stores an empty string.
  EXPECT_EQ(FillLoadOption(&Option, 1, LoadOptionTypeBoot, 1, nullptr, Path, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(&Option, 1, LoadOptionTypeMax, 1, u"x", Path, nullptr, 0), EFI_INVALID_PARAMETER);
}

// A key whose path begins like a shorter path of the array is not that
// option, and the comparison reads neither path past its end.
TEST_F(LoadOptions, FindComparesWholePathsOfEqualSize) {
  // The two paths share their first 6 bytes and part at the next, 7F against 01. A comparison of
  // the common node alone would take one for the other.
  LOAD_OPTION_RECORD Array[2] = {Fill(1, LoadOptionTypeBoot, u"A", kPciPath),
                                 Fill(2, LoadOptionTypeBoot, u"A", kLongerPath)};
  LOAD_OPTION_RECORD Key = Fill(9, LoadOptionTypeBoot, u"A", kLongerPath);
  // The key has number 9, which no entry has, so numbers play no part in the match. The result is
  // an index into the array, not an option number.
  EXPECT_EQ(FindLoadOptionIndex(&Key, Array, 2), 1);
  // With a count of 1 only the shorter path is searched, and the longer key must not match it.
  EXPECT_EQ(FindLoadOptionIndex(&Key, Array, 1), -1);
  LOAD_OPTION_RECORD Short = Fill(9, LoadOptionTypeBoot, u"A", kPciPath);
  EXPECT_EQ(FindLoadOptionIndex(&Short, Array, 2), 0);
  // Optional data is compared too: path and description equal those of entry 0, and one extra byte
  // is enough to make them different options.
  LOAD_OPTION_RECORD WithData = Fill(9, LoadOptionTypeBoot, u"A", kPciPath, {7});
  EXPECT_EQ(FindLoadOptionIndex(&WithData, Array, 2), -1);
  LOAD_OPTION_RECORD OtherText = Fill(9, LoadOptionTypeBoot, u"B", kPciPath);
  EXPECT_EQ(FindLoadOptionIndex(&OtherText, Array, 2), -1);
  for (auto *Option : {&Array[0], &Array[1], &Key, &Short, &WithData, &OtherText}) {
    ReleaseLoadOption(Option);
  }
}

TEST_F(LoadOptions, TheFreeNumberSkipsTheOrderListAndBootNext) {
  UINTN Number = 0;
  EXPECT_EQ(FindFreeOrderNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0u);
  Set(u"BootOrder", Order({1, 2}));
  EXPECT_EQ(FindFreeOrderNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  // The lowest gap is taken, not one past the largest number listed.
  EXPECT_EQ(Number, 0u);
  Set(u"BootOrder", Order({0, 1, 2}));
  Set(u"BootNext", Order({3}));
  EXPECT_EQ(FindFreeOrderNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  // 0 to 2 are in the order and 3 is held by BootNext, which leaves 4.
  EXPECT_EQ(Number, 4u);
  // BootNext counts for boot options only.
  Set(u"DriverOrder", Order({0, 1, 2}));
  EXPECT_EQ(FindFreeOrderNumber(LoadOptionTypeDriver, &Number), EFI_SUCCESS);
  // BootNext still holds 3 at this point, yet 3 is free for a driver option.
  EXPECT_EQ(Number, 3u);
  EXPECT_EQ(FindFreeOrderNumber(LoadOptionTypePlatformRecovery, &Number), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptions, InsertAppendsToTheOrderAndRefusesANumberAlreadyListed) {
  Set(u"BootOrder", Order({0, 2}));
  LOAD_OPTION_RECORD Option = Fill(LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, u"New", kPciPath);
  ASSERT_EQ(InsertLoadOptionVariable(&Option), EFI_SUCCESS);
  // The gap between 0 and 2 is chosen and written back into the caller's record. The order then
  // gains it at the end, so the list is not sorted.
  EXPECT_EQ(Option.OptionNumber, 1u);
  EXPECT_EQ(Value(u"BootOrder"), Order({0, 2, 1}));
  EXPECT_EQ(Value(u"Boot0001"), LoadOption(1, 10, Utf16(u"New"), kPciPath));

  // These bytes are no valid option and serve as a marker: a refused insertion must leave both the
  // order and this variable unchanged.
  Set(u"Boot0002", Bytes({9, 9, 9}));
  Option.OptionNumber = 2;
  EXPECT_EQ(InsertLoadOptionVariable(&Option), EFI_ALREADY_STARTED);
  EXPECT_EQ(Value(u"BootOrder"), Order({0, 2, 1}));
  EXPECT_EQ(Value(u"Boot0002"), Bytes({9, 9, 9}));
  Option.OptionType = LoadOptionTypePlatformRecovery;
  EXPECT_EQ(InsertLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  ReleaseLoadOption(&Option);
}

TEST_F(LoadOptions, RemoveTakesOutTheFirstOccurrenceAndDeletesTheVariable) {
  Set(u"DriverOrder", Order({5, 3, 5, 1}));
  Set(u"Driver0005", LoadOption(1, 10, Utf16(u"A"), kPciPath));
  EXPECT_EQ(RemoveLoadOptionVariable(5, LoadOptionTypeDriver), EFI_SUCCESS);
  // Only the first 5 goes and the rest keep their sequence. The variable is deleted even though
  // the order still lists the number once.
  EXPECT_EQ(Value(u"DriverOrder"), Order({3, 5, 1}));
  EXPECT_FALSE(Exists(u"Driver0005"));
  // A number the order does not hold: the order stays, the deletion is tried.
  EXPECT_EQ(RemoveLoadOptionVariable(9, LoadOptionTypeDriver), EFI_NOT_FOUND);
  EXPECT_EQ(Value(u"DriverOrder"), Order({3, 5, 1}));
  // This is one past the largest 16-bit number; cut to 16 bits it would name Driver0000.
  EXPECT_EQ(RemoveLoadOptionVariable(0x10000, LoadOptionTypeDriver), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptions, CollectReturnsTheBootOrderAndDropsMissingOrMalformedEntries) {
  // The odd starting value shows that Count is set to 0 even when there is no order to read.
  UINTN Count = 99;
  EXPECT_EQ(CollectBootOptions(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  // 7 has no variable and 4 gets a path length one byte past its data, so 3 and 2 are what
  // remains, in list order rather than by number.
  Set(u"BootOrder", Order({3, 7, 4, 2}));
  Set(u"Boot0003", LoadOption(1, 10, Utf16(u"Three"), kPciPath));
  Set(u"Boot0004", LoadOption(1, 11, Utf16(u"Bad"), kPciPath));
  Set(u"Boot0002", LoadOption(1, 10, Utf16(u"Two"), kPciPath));
  LOAD_OPTION_RECORD *Options = CollectBootOptions(&Count);
  ASSERT_NE(Options, nullptr);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Options[0].OptionNumber, 3u);
  EXPECT_EQ(std::u16string(Options[1].Description), u"Two");
  // Collecting also writes: the order is stored again without the dropped entries, and the
  // malformed variable itself is deleted.
  EXPECT_EQ(Value(u"BootOrder"), Order({3, 2}));
  EXPECT_FALSE(Exists(u"Boot0004"));
  EXPECT_EQ(ReleaseLoadOptionArray(Options, Count), EFI_SUCCESS);
}

TEST_F(LoadOptions, TheUnusedNumberSkipsOrderEntriesAndOrphanVariables) {
  Set(u"BootOrder", Order({0, 2}));
  Set(u"Boot0001", LoadOption(1, 10, Utf16(u"Orphan"), kPciPath));
  // 0 and 2 are taken by the order although they have no variables, and 1 by a variable the order
  // does not list, so the first number free in both respects is 3.
  EXPECT_EQ(FindUnusedOptionNumber(u"Boot"), 3);
  EXPECT_EQ(FindUnusedOptionNumber(u"Driver"), 0);
}

}  // namespace
