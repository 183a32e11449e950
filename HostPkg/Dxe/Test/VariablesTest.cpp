// The variable services' answers: sizes, walks, refused writes, deletion,
// append, storage room and the runtime view.
#include <HostVariables.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace host {
namespace {

// Checks what the variable services answer, by calling a Variables object laid over a store and
// comparing status, sizes and data. Non-volatile values pass through Variables into the store,
// while volatile ones stay in the object, so some tests look into the store directly or build a
// second object over it. The fixture supplies a store that can be told to fail, and short helpers
// for setting and reading; the storage room test makes its own pair with small limits. Steps
// within a test build on the variables left by earlier ones, but every test starts empty.
constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOther = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 RT = EFI_VARIABLE_RUNTIME_ACCESS, APPEND = EFI_VARIABLE_APPEND_WRITE;

// A store whose writes can be made to fail.
class FlakyStore final : public VariableStore {
 public:
  // Loading ignores the failure switch, so a test can look at what was committed even while writes
  // fail.
  std::vector<StoredVariable> Load() override { return Inner.Load(); }
  // With Fail set, the inner store is not called at all, so a refused write leaves its contents as
  // they were.
  bool Write(const StoredVariable &Variable) override { return !Fail && Inner.Write(Variable); }
  bool Erase(const GUID &Guid, const std::u16string &Name) override { return !Fail && Inner.Erase(Guid, Name); }
  MemoryVariableStore Inner;
  bool Fail = false;
};

// Holds one Variables object over one switchable store, made anew for each test.
class VariablesTest : public ::testing::Test {
 protected:
  EFI_STATUS Set(const char16_t *Name, UINT32 Attributes, const std::string &Data, const EFI_GUID &Guid = kVendor) {
    // An empty string is passed as size 0 with a null pointer. That is a deletion, or with the
    // append flag a write that adds nothing.
    return Vars.SetVariable(Name, &Guid, Attributes, Data.size(), Data.empty() ? nullptr : Data.data());
  }
  // The value, or the status text "status N" when the read fails.
  std::string Get(const char16_t *Name, UINT32 *Attributes = nullptr, const EFI_GUID &Guid = kVendor) {
    char Buffer[256];
    UINTN Size = sizeof Buffer;
    // Values longer than the 256-byte buffer come back as a status text, not cut short.
    EFI_STATUS Status = Vars.GetVariable(Name, &Guid, Attributes, &Size, Buffer);
    // The low byte holds the code without the error bit, so EFI_NOT_FOUND reads "status 14". The
    // string is built from the returned size, as the data carries no terminator.
    return Status == EFI_SUCCESS ? std::string(Buffer, Size) : "status " + std::to_string(Status & 0xFF);
  }

  // Must stay declared before Vars: members are built in this order, and Vars is constructed over
  // the store.
  FlakyStore Store;
  Variables Vars{Store};
};

TEST_F(VariablesTest, GetReportsTheSizeToABufferTooSmallAndThenTheData) {
  ASSERT_EQ(Set(u"Name", NV | BS | RT, "hello"), EFI_SUCCESS);
  UINT32 Attributes = 0;
  UINTN Size = 0;
  // Size 0 with a null buffer is the proper way to ask for the size, and the attributes are filled
  // in even though no data is.
  EXPECT_EQ(Vars.GetVariable(u"Name", &kVendor, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, NV | BS | RT);
  char Buffer[5];
  Size = 4;
  // One byte short counts as too small, and Size is raised from 4 to the 5 that are needed.
  EXPECT_EQ(Vars.GetVariable(u"Name", &kVendor, nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  // A big enough size with no buffer is the caller's mistake.
  Size = 5;
  EXPECT_EQ(Vars.GetVariable(u"Name", &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  // Relies on the refused call before it having left Size at 5.
  EXPECT_EQ(Vars.GetVariable(u"Name", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "hello");
  // Name and GUID both select.
  EXPECT_EQ(Get(u"Name", nullptr, kOther), "status 14");
  // Names are matched with regard to case.
  EXPECT_EQ(Get(u"name"), "status 14");
  EXPECT_EQ(Vars.GetVariable(nullptr, &kVendor, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars.GetVariable(u"Name", nullptr, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars.GetVariable(u"Name", &kVendor, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, RefusedWrites) {
  struct Case {
    const char16_t *Name;
    UINT32 Attributes;
    UINTN Size;
    // Passes a null data pointer together with a size above zero, which is not a deletion but a
    // bad argument.
    bool NullData;
    EFI_STATUS Expected;
  } Cases[] = {
      {nullptr, BS, 1, false, EFI_INVALID_PARAMETER},
      {u"", BS, 1, false, EFI_INVALID_PARAMETER},
      {u"V", BS, 1, true, EFI_INVALID_PARAMETER},
      {u"V", BS | 0x100, 1, false, EFI_INVALID_PARAMETER},
      {u"V", RT, 1, false, EFI_INVALID_PARAMETER},
      {u"V", NV | RT, 1, false, EFI_INVALID_PARAMETER},
      {u"V", NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, 1, false, EFI_UNSUPPORTED},
      {u"V", NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, 1, false, EFI_UNSUPPORTED},
      // A time-based write must start with its authentication header.
      {u"V", NV | BS | RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 1, false, EFI_SECURITY_VIOLATION},
      {u"V", NV | BS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, 1, false, EFI_UNSUPPORTED},
      // Name (4 bytes with its terminator) and data beyond the 64 KiB limit.
      {u"V", BS, 64 * 1024 - 3, false, EFI_INVALID_PARAMETER},
      {u"Missing", BS, 0, false, EFI_NOT_FOUND},
      {u"Missing", 0, 1, false, EFI_NOT_FOUND},
  };
  // Long enough for the largest size in the table, 65,533, so a write that is wrongly accepted
  // still reads inside the buffer.
  std::string Big(64 * 1024, 'x');
  // Every case is refused and so creates nothing, which lets the cases share the name "V" in any
  // order.
  for (const auto &Case : Cases) {
    EXPECT_EQ(Vars.SetVariable(Case.Name, &kVendor, Case.Attributes, Case.Size, Case.NullData ? nullptr : Big.data()),
              Case.Expected)
        << "attributes " << Case.Attributes << " size " << Case.Size;
  }
  EXPECT_EQ(Vars.SetVariable(u"V", nullptr, BS, 1, Big.data()), EFI_INVALID_PARAMETER);
  // The largest variable that fits is taken.
  EXPECT_EQ(Vars.SetVariable(u"V", &kVendor, BS, 64 * 1024 - 4, Big.data()), EFI_SUCCESS);
}

TEST_F(VariablesTest, ReplacingKeepsTheAttributesAndDeletingTakesSizeZeroOrNoAccess) {
  ASSERT_EQ(Set(u"A", NV | BS, "one"), EFI_SUCCESS);
  // Attributes are fixed when a variable is made. Adding one is refused here and dropping one on
  // the next line, and the old value stays.
  EXPECT_EQ(Set(u"A", NV | BS | RT, "two"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"A", BS, "two"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(u"A"), "one");
  EXPECT_EQ(Set(u"A", NV | BS, "two"), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A"), "two");
  // A deletion that names other attributes is refused.
  EXPECT_EQ(Set(u"A", BS, ""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"A", NV | BS, ""), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A"), "status 14");

  // Two separate rules delete: size zero with matching attributes, or attributes without any
  // access bit, whatever the data. NV alone grants no access, so {NV, "data"} deletes and does not
  // write.
  struct Deletion {
    UINT32 Attributes;
    const char *Data;
  } Deletions[] = {{0, ""}, {0, "data"}, {NV, "data"}, {BS, ""}};
  for (const auto &Case : Deletions) {
    // Each round makes the variable again, because the round before removed it.
    ASSERT_EQ(Set(u"B", BS, "x"), EFI_SUCCESS);
    EXPECT_EQ(Set(u"B", Case.Attributes, Case.Data), EFI_SUCCESS) << Case.Attributes;
    EXPECT_EQ(Get(u"B"), "status 14") << Case.Attributes;
  }
}

TEST_F(VariablesTest, AppendWrites) {
  EXPECT_EQ(Set(u"L", NV | BS | APPEND, "ab"), EFI_SUCCESS);  // Creates it.
  EXPECT_EQ(Set(u"L", NV | BS | APPEND, "cd"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"L", NV | BS | APPEND, ""), EFI_SUCCESS);    // Nothing to add.
  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"L", &Attributes), "abcd");
  // The append flag describes the write and is not kept, so the variable reads back with NV and BS
  // only.
  EXPECT_EQ(Attributes, NV | BS);
  // Leaving the append flag aside, BS differs from the stored NV and BS, so an append obeys the
  // same attribute rule as a replacement.
  EXPECT_EQ(Set(u"L", BS | APPEND, "ef"), EFI_INVALID_PARAMETER);
  // The store receives the joined value, not the piece that was appended.
  EXPECT_EQ(Store.Load().at(0).Data, std::vector<uint8_t>({'a', 'b', 'c', 'd'}));
  // An append that would outgrow a variable is refused and changes nothing.
  std::string Chunk(40 * 1024, 'z');
  // The value grows to 4 + 40,960 = 40,964 bytes, which fits below 64 KiB.
  EXPECT_EQ(Set(u"L", NV | BS | APPEND, Chunk), EFI_SUCCESS);
  // This would make 81,924 bytes. The status differs from that of a single oversized write, which
  // is EFI_INVALID_PARAMETER.
  EXPECT_EQ(Set(u"L", NV | BS | APPEND, Chunk), EFI_OUT_OF_RESOURCES);
  UINTN Size = 0;
  EXPECT_EQ(Vars.GetVariable(u"L", &kVendor, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4 + Chunk.size());
}

TEST_F(VariablesTest, GetNextNameWalksInCreationOrder) {
  // The three differ in vendor and in storage, so the walk must follow creation order across both
  // and not list one group after the other.
  ASSERT_EQ(Set(u"First", BS, "1"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Second", NV | BS, "2", kOther), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Third", BS | RT, "3"), EFI_SUCCESS);
  std::vector<std::u16string> Seen;
  char16_t Name[64] = u"";
  EFI_GUID Guid{};
  for (;;) {
    // Set again on each pass, because the call overwrites it with the size of the returned name.
    UINTN Size = sizeof Name;
    EFI_STATUS Status = Vars.GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    // Leaves the test on an unexpected status; the loop has no other way out than EFI_NOT_FOUND.
    ASSERT_EQ(Status, EFI_SUCCESS);
    // The size is in bytes and includes the terminator, so "First" gives 12.
    EXPECT_EQ(Size, (std::char_traits<char16_t>::length(Name) + 1) * 2);
    Seen.push_back(Name);
  }
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"First", u"Second", u"Third"}));

  // Probing the size, then a start from an unknown or unterminated name.
  char16_t Small[6] = u"First";
  // The walk goes on from a name and GUID together, and "First" belongs to this vendor.
  Guid = kVendor;
  UINTN Size = sizeof Small;
  EXPECT_EQ(Vars.GetNextVariableName(&Size, Small, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 14u);  // "Second" and its terminator.
  // The name must survive a call that found too little room, so that the caller can retry from the
  // same place with a larger buffer.
  EXPECT_EQ(std::u16string(Small), u"First");
  char16_t Unknown[] = u"Nobody";
  Size = sizeof Unknown;
  EXPECT_EQ(Vars.GetNextVariableName(&Size, Unknown, &Guid), EFI_INVALID_PARAMETER);
  // Six bytes with no terminator: the search for the end has to stop at Size and refuse the name.
  char16_t Unterminated[3] = {u'F', u'i', u'r'};
  Size = sizeof Unterminated;
  EXPECT_EQ(Vars.GetNextVariableName(&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars.GetNextVariableName(nullptr, Name, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars.GetNextVariableName(&Size, nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars.GetNextVariableName(&Size, Name, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, QueryInfoCountsTheRoomVariablesTake) {
  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(Vars.QueryVariableInfo(NV | BS, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, Remaining);
  // The storage is larger than one variable may be, so the limit per variable decides here.
  EXPECT_EQ(Largest, 64u * 1024);
  ASSERT_EQ(Set(u"Ab", NV | BS, "12345"), EFI_SUCCESS);
  UINT64 After = 0;
  // Adding RT asks about the same non-volatile storage, so the answer can be set against the first
  // one.
  ASSERT_EQ(Vars.QueryVariableInfo(NV | BS | RT, &Maximum, &After, &Largest), EFI_SUCCESS);
  // "Ab" takes 6 bytes with its terminator and the data 5, plus a fixed cost per variable.
  EXPECT_EQ(Remaining - After, 6 + 5 + kVariableOverhead);
  // Volatile storage is counted apart.
  ASSERT_EQ(Vars.QueryVariableInfo(BS, &Maximum, &After, &Largest), EFI_SUCCESS);
  EXPECT_EQ(After, Maximum);

  // Boot access is required, as for writes. The time-based attribute is accepted here without any
  // header, since a query carries no data.
  struct Case {
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {0, EFI_INVALID_PARAMETER},
      {NV, EFI_INVALID_PARAMETER},
      {RT, EFI_INVALID_PARAMETER},
      {BS | 0x1000, EFI_INVALID_PARAMETER},
      {NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, EFI_UNSUPPORTED},
      {NV | BS | RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Vars.QueryVariableInfo(Case.Attributes, &Maximum, &After, &Largest), Case.Expected)
        << Case.Attributes;
  }
  EXPECT_EQ(Vars.QueryVariableInfo(BS, nullptr, &After, &Largest), EFI_INVALID_PARAMETER);
}

TEST(VariableRoom, AFullStorageRefusesWhatDoesNotFit) {
  MemoryVariableStore Store;
  // The small non-volatile room is what counts here: a variable takes 4 bytes of name and 100 of
  // data, so two come to 208 before overhead and cannot share 200.
  Variables Vars(Store, {.MaximumVariableSize = 1024, .NonVolatileStorage = 200, .VolatileStorage = 1000});
  const std::string Data(100, 'd');
  EXPECT_EQ(Vars.SetVariable(u"A", &kVendor, NV | BS, Data.size(), Data.data()), EFI_SUCCESS);
  int Reports = 0;
  // Set after "A" is stored. The callback counts its calls in a local variable, so it must not be
  // called once this test has returned.
  Vars.OnFull = [&](bool NonVolatile, uint64_t Storage) {
    Reports++;
    EXPECT_TRUE(NonVolatile);
    EXPECT_EQ(Storage, 200u);
  };
  EXPECT_EQ(Vars.SetVariable(u"B", &kVendor, NV | BS, Data.size(), Data.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Vars.SetVariable(u"C", &kVendor, NV | BS, Data.size(), Data.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Reports, 1);  // Said once, not on every refused write.
  // Replacing a variable counts only its new size.
  EXPECT_EQ(Vars.SetVariable(u"A", &kVendor, NV | BS, 150, std::string(150, 'e').data()), EFI_SUCCESS);
  // The same write that was refused above succeeds as volatile, because that storage has its own
  // 1000 bytes.
  EXPECT_EQ(Vars.SetVariable(u"B", &kVendor, BS, Data.size(), Data.data()), EFI_SUCCESS);
  UINT64 Maximum, Remaining, Largest;
  ASSERT_EQ(Vars.QueryVariableInfo(NV | BS, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  // Only the new 150 bytes of "A" are charged and its former 100 are released, which leaves 46
  // less the overhead.
  EXPECT_EQ(Remaining, 200 - (4 + 150 + kVariableOverhead));
  EXPECT_EQ(Largest, 0u);
}

TEST_F(VariablesTest, OnlyNonVolatileVariablesReachTheStoreAndAFailedCommitChangesNothing) {
  ASSERT_EQ(Set(u"Kept", NV | BS, "disk"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Lost", BS, "memory"), EFI_SUCCESS);
  ASSERT_EQ(Store.Load().size(), 1u);
  EXPECT_EQ(Store.Load()[0].Name, u"Kept");
  Store.Fail = true;
  // The commit to the store decides the result: when it fails, the caller gets a device error and
  // the value in memory stays "disk", in step with the store.
  EXPECT_EQ(Set(u"Kept", NV | BS, "other"), EFI_DEVICE_ERROR);
  // A deletion has to be committed as well, so it fails in the same way and the variable remains.
  EXPECT_EQ(Set(u"Kept", 0, ""), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get(u"Kept"), "disk");
  // A volatile write does not involve the store, so the failure switch has no effect on it.
  EXPECT_EQ(Set(u"Lost", BS, "still"), EFI_SUCCESS);
  // A new policy over the same store sees the committed variables only.
  Store.Fail = false;
  // Stands for a restart: the new object knows only what it loads from the store.
  Variables Again(Store);
  char Buffer[8];
  UINTN Size = sizeof Buffer;
  EXPECT_EQ(Again.GetVariable(u"Kept", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Again.GetVariable(u"Lost", &kVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND);
}

TEST_F(VariablesTest, AtRuntimeOnlyRuntimeVariablesAreSeenAndVolatileOnesAreReadOnly) {
  ASSERT_EQ(Set(u"Boot", NV | BS, "b"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Run", NV | BS | RT, "r"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Mem", BS | RT, "m"), EFI_SUCCESS);
  // Has to come after the three writes, since "Boot" could not be made once the runtime view is
  // on.
  Vars.EnterRuntime();
  EXPECT_EQ(Get(u"Boot"), "status 14");
  EXPECT_EQ(Get(u"Run"), "r");
  // Non-volatile runtime variables stay writable, in contrast to the volatile ones below.
  EXPECT_EQ(Set(u"Run", NV | BS | RT, "s"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Mem", BS | RT, "n"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Mem", 0, ""), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"New", BS | RT, "n"), EFI_WRITE_PROTECTED);
  // Lacking runtime access makes the attributes themselves invalid here, so this is not reported
  // as write protection.
  EXPECT_EQ(Set(u"New", NV | BS, "n"), EFI_INVALID_PARAMETER);
  // "Boot" still exists with other attributes though it cannot be seen, and its name cannot be
  // taken over. Deleting it, by contrast, answers as if it did not exist.
  EXPECT_EQ(Set(u"Boot", NV | BS | RT, "n"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Boot", 0, ""), EFI_NOT_FOUND);
  char16_t Name[16] = u"";
  EFI_GUID Guid{};
  UINTN Size = sizeof Name;
  ASSERT_EQ(Vars.GetNextVariableName(&Size, Name, &Guid), EFI_SUCCESS);
  // "Boot" was created first, so the walk has to step over it to begin with "Run".
  EXPECT_EQ(std::u16string(Name), u"Run");
  UINT64 Maximum, Remaining, Largest;
  // The same query is valid before runtime; now the attributes must include runtime access.
  EXPECT_EQ(Vars.QueryVariableInfo(NV | BS, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars.QueryVariableInfo(NV | BS | RT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
}

}  // namespace
}  // namespace host
