// Variables of any size read into new pool, and configuration-table look-up.
#include "SupportLibFixture.h"

#include <Guid/DxeServices.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

#include <vector>

namespace {

// Tests reading variables into newly allocated pool and finding configuration tables by GUID, on
// the fixture's in-memory platform. Variables are stored through the runtime services table and
// read back through the library, and each successful read is released by the test because the
// caller owns the buffer. Failure cases start with non-null outputs where it matters, so that the
// library's clearing of them can be seen.
constexpr EFI_GUID kVendor = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr UINT32 kAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class Variables : public test::SupportLibTest {
 protected:
  // The casts are needed because the service takes non-const pointers. A failed ASSERT_EQ leaves
  // just this helper; the calling test goes on.
  void Set(const CHAR16 *Name, const EFI_GUID &Guid, const std::vector<UINT8> &Data) {
    ASSERT_EQ(St.RuntimeServices->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&Guid),
                                              kAttributes, Data.size(), const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
};

TEST_F(Variables, ReadsTheWholeValueIntoNewPool) {
  for (size_t Size : {1u, 7u, 4000u}) {
    std::vector<UINT8> Data(Size);
    for (size_t Index = 0; Index < Size; Index++) {
      // Neighbouring bytes differ (1, 8, 15, ...), so a shifted or cut copy would not compare
      // equal.
      Data[Index] = static_cast<UINT8>(Index * 7 + 1);
    }
    Set(u"Probe", kVendor, Data);
    VOID *Value = nullptr;
    UINTN ValueSize = 0;
    ASSERT_EQ(ReadVariableAlloc(u"Probe", &kVendor, &Value, &ValueSize), EFI_SUCCESS) << Size;
    ASSERT_EQ(ValueSize, Size);
    EXPECT_EQ(std::vector<UINT8>((UINT8 *)Value, (UINT8 *)Value + Size), Data);
    ReleasePool(Value);
  }
  Set(u"Lang", gEfiGlobalVariableGuid, {'e', 'n', 'g'});
  VOID *Value = nullptr;
  ASSERT_EQ(ReadGlobalVariableAlloc(u"Lang", &Value, nullptr), EFI_SUCCESS);
  // The value was stored as three bytes without a terminator, so the length has to be given.
  EXPECT_EQ(std::string((char *)Value, 3), "eng");
  ReleasePool(Value);
}

TEST_F(Variables, MissingVariableGivesNotFoundAndNothing) {
  // Any non-null value will do here: it proves that the call resets the pointer, as 99 does for
  // the size.
  VOID *Value = (VOID *)&Value;
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Absent", &kVendor, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
  // The same name under another GUID is another variable.
  Set(u"Absent", gEfiGlobalVariableGuid, {1});
  EXPECT_EQ(ReadVariableAlloc(u"Absent", &kVendor, &Value, nullptr), EFI_NOT_FOUND);
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(Variables, NoPoolForTheValueIsOutOfResources) {
  Set(u"Big", kVendor, std::vector<UINT8>(3000, 0xAB));
  // The value of 3000 bytes is above this limit, so the size query still answers but the
  // allocation that follows it fails.
  Boot.SetMemoryLimit(1000);
  VOID *Value = (VOID *)&Value;
  UINTN Size = 0;
  EXPECT_EQ(ReadVariableAlloc(u"Big", &kVendor, &Value, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"*Value != ((void *) 0)"});
}

TEST_F(Variables, NullArgumentsAreRefused) {
  VOID *Value = nullptr;
  EXPECT_EQ(ReadVariableAlloc(nullptr, &kVendor, &Value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadVariableAlloc(u"X", nullptr, &Value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadVariableAlloc(u"X", &kVendor, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // One text for each of the three calls: a single assertion covers the three pointers, and the
  // call then returns an error.
  EXPECT_EQ(Asserts(), std::vector<std::string>(
                           3, "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)"));
}

TEST_F(Variables, ConfigurationTableByGuid) {
  VOID *Table = nullptr;
  EXPECT_EQ(FindConfigurationTable(&gEfiHobListGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, Hobs.Address());
  EXPECT_EQ(FindConfigurationTable(&gEfiDxeServicesTableGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, Dxe->Table());
  EXPECT_EQ(FindConfigurationTable(&kVendor, &Table), EFI_NOT_FOUND);
  // Table still held the DXE services table from the look-up before, so null shows that a miss
  // clears the output.
  EXPECT_EQ(Table, nullptr);
}

}  // namespace
