// Status codes as the status code protocol receives them: kinds, the
// caller's identity, and extended data from pool or, above TPL_NOTIFY, from
// the stack buffer on both sides of its limit.
#include "SupportLibFixture.h"

#include <Guid/StatusCodeDataTypeId.h>
#include <Library/ImageEntryLib.h>
#include <Library/ReportStatusCodeLib.h>

#include <cstring>
#include <vector>

namespace {

// Checks what a status code handler receives from the report functions. A recording handler copies
// each report into a global list, and the tests compare that list with what they sent. The fixture
// empties the list and prepares the protocol but leaves its installation to each test, so that one
// test can report before the protocol exists. Data patterns of chosen sizes go through pool and
// through the stack buffer, on both sides of its limit.
struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  bool HasData;
  UINT16 HeaderSize, Size;
  EFI_GUID DataType;
  std::vector<UINT8> Data;
};

// Global because the handler is a plain function without a context argument; the fixture's
// constructor empties it for each test.
std::vector<Report> gReports;

EFI_STATUS EFIAPI RecordStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  // The initializers follow the order of Report's fields, so a new field must be added in both
  // places. CallerId is read unchecked and must not be null.
  Report R{Type, Value, Instance, *CallerId, Data != nullptr, 0, 0, {}, {}};
  if (Data != nullptr) {
    R.HeaderSize = Data->HeaderSize;
    R.Size = Data->Size;
    R.DataType = Data->Type;
    // The bytes are copied because the record is gone once the report function returns.
    R.Data.assign((UINT8 *)(Data + 1), (UINT8 *)(Data + 1) + Data->Size);
  }
  gReports.push_back(R);
  return EFI_SUCCESS;
}

bool operator==(const EFI_GUID &A, const EFI_GUID &B) { return memcmp(&A, &B, sizeof(A)) == 0; }

constexpr EFI_STATUS_CODE_VALUE kValue = 0x01040003;

class StatusCodes : public test::SupportLibTest {
 protected:
  StatusCodes() {
    gReports.clear();
    Protocol.ReportStatusCode = RecordStatusCode;
  }
  // Kept out of the constructor so that a test can decide when the protocol appears.
  void InstallProtocol() { Install(gEfiStatusCodeRuntimeProtocolGuid, &Protocol); }
  static std::vector<UINT8> Pattern(size_t Size) {
    std::vector<UINT8> Data(Size);
    for (size_t Index = 0; Index < Size; Index++) {
      // Values run 5, 18, 31 and so on modulo 256, so neighbouring bytes differ and data copied
      // from a shifted position would not compare equal.
      Data[Index] = static_cast<UINT8>(Index * 13 + 5);
    }
    return Data;
  }
  EFI_STATUS_CODE_PROTOCOL Protocol{};
};

// The table holds the three reported kinds, one of them with a severity bit, and three types whose
// low byte is none of them. Both report functions must agree on each.
TEST_F(StatusCodes, OnlyProgressErrorAndDebugCodesAreReported) {
  InstallProtocol();
  struct Case {
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS Status;
  } Cases[] = {{EFI_PROGRESS_CODE, EFI_SUCCESS},
               {EFI_ERROR_CODE | EFI_ERROR_MAJOR, EFI_SUCCESS},
               {EFI_DEBUG_CODE, EFI_SUCCESS},
               {0, EFI_UNSUPPORTED},
               {4, EFI_UNSUPPORTED},
               {0x80000004, EFI_UNSUPPORTED}};
  size_t Reported = 0;
  for (const Case &C : Cases) {
    EXPECT_EQ(ReportStatusCodeSimple(C.Type, kValue), C.Status) << C.Type;
    UINT8 Byte = 1;
    EXPECT_EQ(ReportStatusCodeWithData(C.Type, kValue, &Byte, 1), C.Status) << C.Type;
    // An accepted type is reported twice, once by each function, so three accepted rows give six
    // reports.
    Reported += C.Status == EFI_SUCCESS ? 2 : 0;
  }
  ASSERT_EQ(gReports.size(), Reported);
  EXPECT_EQ(gReports[0].Type, EFI_PROGRESS_CODE);
  EXPECT_EQ(gReports[0].Value, kValue);
  EXPECT_EQ(gReports[0].Instance, 0u);
  EXPECT_TRUE(gReports[0].CallerId == gImageFileGuid);
  EXPECT_FALSE(gReports[0].HasData);
  // Reports 0 and 1 belong to the progress row, so index 2 is the first one for the error row; its
  // severity bit must have passed through unchanged.
  EXPECT_EQ(gReports[2].Type, EFI_ERROR_CODE | EFI_ERROR_MAJOR);
  EXPECT_TRUE(ReportProgressEnabled() && ReportErrorEnabled() && ReportDebugEnabled());
}

TEST_F(StatusCodes, ProtocolInstalledLaterIsFound) {
  // These two calls fail in the lookup, and the failure must not be remembered once the protocol
  // is installed.
  EXPECT_EQ(ReportStatusCodeSimple(EFI_PROGRESS_CODE, kValue), EFI_UNSUPPORTED);
  UINT8 Byte = 1;
  EXPECT_EQ(ReportStatusCodeWithData(EFI_PROGRESS_CODE, kValue, &Byte, 1), EFI_UNSUPPORTED);
  InstallProtocol();
  EXPECT_EQ(ReportStatusCodeSimple(EFI_PROGRESS_CODE, kValue), EFI_SUCCESS);
  EXPECT_EQ(gReports.size(), 1u);
}

TEST_F(StatusCodes, DataFromPoolAtLowLevelsWhateverItsSize) {
  InstallProtocol();
  // 492 and 493 lie on either side of the stack buffer's limit and 65,535 is the largest size the
  // record can state; from pool they all work alike.
  for (size_t Size : {0u, 1u, 492u, 493u, 4000u, 65535u}) {
    gReports.clear();
    std::vector<UINT8> Data = Pattern(Size);
    // Size 0 needs a null pointer, since data without a size is refused.
    EXPECT_EQ(ReportStatusCodeWithData(EFI_ERROR_CODE, kValue, Size ? Data.data() : nullptr, Size), EFI_SUCCESS)
        << Size;
    ASSERT_EQ(gReports.size(), 1u) << Size;
    const Report &R = gReports[0];
    EXPECT_TRUE(R.HasData);
    EXPECT_EQ(R.HeaderSize, 20u);
    EXPECT_EQ(R.Size, Size);
    EXPECT_TRUE(R.DataType == gEfiStatusCodeSpecificDataGuid);
    EXPECT_EQ(R.Data, Data);
  }
  EXPECT_EQ(Vm.DebugOutput(), "");
}

// Reaches the stack buffer in two ways: at a level where pool is not asked for, and at a low level
// where the allocation fails.
TEST_F(StatusCodes, AboveNotifyTheStackBufferHolds492DataBytes) {
  InstallProtocol();
  struct Case {
    const char *When;
    EFI_TPL Tpl;
    uint64_t MemoryLimit;
  } Cases[] = {{"at TPL_HIGH_LEVEL", TPL_HIGH_LEVEL, UINT64_MAX}, {"without pool", TPL_APPLICATION, 0}};
  for (const Case &C : Cases) {
    Vm.ClearDebugOutput();
    gReports.clear();
    Boot.SetMemoryLimit(C.MemoryLimit);
    EFI_TPL Old = Boot.Table()->RaiseTPL(C.Tpl);
    // One byte more than the limit, so that the 493-byte call has that many bytes to read.
    std::vector<UINT8> Data = Pattern(kStatusCodeStackDataLimit + 1);
    EFI_STATUS Fits = ReportStatusCodeWithData(EFI_DEBUG_CODE, kValue, Data.data(), 492);
    EFI_STATUS TooLarge = ReportStatusCodeWithData(EFI_DEBUG_CODE, kValue, Data.data(), 493);
    // The level goes back before the checks, so a failed ASSERT cannot leave it raised.
    Boot.Table()->RestoreTPL(Old);
    EXPECT_EQ(Fits, EFI_SUCCESS) << C.When;
    EXPECT_EQ(TooLarge, EFI_OUT_OF_RESOURCES) << C.When;
    // Only the 492-byte call reaches the handler; the larger one returns first and leaves the
    // debug message checked below.
    ASSERT_EQ(gReports.size(), 1u) << C.When;
    EXPECT_EQ(gReports[0].Data, std::vector<UINT8>(Data.begin(), Data.begin() + 492));
    EXPECT_EQ(Vm.DebugOutput(), "Status code extended data is too large to be reported!\r\n") << C.When;
  }
  // The last row set the limit to 0; it is lifted again for whatever runs after this.
  Boot.SetMemoryLimit(UINT64_MAX);
}

TEST_F(StatusCodes, DataAndItsSizeMustAgree) {
  InstallProtocol();
  UINT8 Byte = 1;
  EXPECT_EQ(ReportStatusCodeWithData(EFI_ERROR_CODE, kValue, nullptr, 5), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReportStatusCodeWithData(EFI_ERROR_CODE, kValue, &Byte, 0), EFI_INVALID_PARAMETER);
  // Each mismatch trips exactly one of the two asserts, and the calls still return their error
  // because asserts here are recorded and do not stop the test.
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))",
                                                 "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))"}));
  // The record's 16-bit size field cannot tell a larger size.
  std::vector<UINT8> Huge(65536);
  // 65,536 is 0x10000, whose low 16 bits are 0, so a cut size would claim an empty record.
  EXPECT_EQ(ReportStatusCodeWithData(EFI_ERROR_CODE, kValue, Huge.data(), Huge.size()), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gReports.empty());
}

TEST_F(StatusCodes, CallerGivesInstanceIdentityAndDataType) {
  InstallProtocol();
  constexpr EFI_GUID kCaller = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
  constexpr EFI_GUID kType = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
  UINT32 Data = 0xCAFE;
  // The long form must hand on the instance, caller and data type as given, where the short form
  // would fill in its own.
  EXPECT_EQ(ReportStatusCodeWithData(EFI_ERROR_CODE, kValue, 7, &kCaller, &kType, &Data, sizeof(Data)), EFI_SUCCESS);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].Instance, 7u);
  EXPECT_TRUE(gReports[0].CallerId == kCaller);
  EXPECT_TRUE(gReports[0].DataType == kType);
}

}  // namespace
