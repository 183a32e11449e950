// One number to UCS-2 text: radix, zero fill, width and the buffer checks.
#include <HostMachineTest.h>

#include <Library/PrintLib.h>

#include <string>

namespace {

// Runs NumberToStrS over a table of conversions that succeed and a table of buffers it turns down,
// checking status, text and debug output. The assertion reports land in the fixture's Vm: a
// success must leave none, a refusal must leave its own.
class NumberToStr : public host::MachineTest {};

TEST_F(NumberToStr, ConvertsWithinTheWidth) {
  struct Case {
    UINTN Flags;
    INT64 Value;
    // Width caps the characters, sign included: -12345 at 3 gives "-12". Only FMT_ZERO_FILL pads
    // up to it, so 42 at 5 stays "42" without the flag; 0 sets no cap.
    UINTN Width;
    const char16_t *Expected;
  } Cases[] = {
      {FMT_HEX | FMT_ZERO_FILL, 255, 4, u"00FF"},
      {FMT_HEX | FMT_ZERO_FILL, 255, 0, u"FF"},
      {FMT_HEX, -1, 0, u"FFFFFFFFFFFFFFFF"},
      {0, 0, 0, u"0"},
      {0, -42, 0, u"-42"},
      {FMT_ZERO_FILL, -42, 5, u"-0042"},
      {FMT_ZERO_FILL, 42, 5, u"00042"},
      {0, 42, 5, u"42"},
      {0, 12345, 3, u"123"},
      {FMT_ZERO_FILL, 12345, 3, u"123"},
      {0, -12345, 3, u"-12"},
      {0, INT64_MIN, 0, u"-9223372036854775808"},
      {FMT_ZERO_FILL, 7, 1, u"7"},
  };
  for (const Case &C : Cases) {
    char16_t Buffer[48];
    EXPECT_EQ(NumberToStrS(Buffer, sizeof(Buffer), C.Flags, C.Value, C.Width), RETURN_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), C.Expected) << C.Value << " width " << C.Width;
  }
  EXPECT_TRUE(Vm.DebugOutput().empty());
}

TEST_F(NumberToStr, RefusesBadBuffers) {
  char16_t Buffer[8] = u"keep";
  struct Case {
    CHAR16 *Buffer;
    // The size is in bytes, terminator included: 12345 needs (5 + 1) * 2 = 12, so 11 is refused
    // here and 12 passes below. With MAX_UINTN, Width + 1 wraps to 0, and the call must still be
    // refused.
    UINTN BufferSize;
    UINTN Flags;
    INT64 Value;
    UINTN Width;
    RETURN_STATUS Status;
    const char *Report;
  } Cases[] = {
      {nullptr, 16, 0, 1, 0, RETURN_INVALID_PARAMETER, "(Buffer != ((void *) 0))"},
      {Buffer, 2000002, 0, 1, 0, RETURN_INVALID_PARAMETER,
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1)"},
      {Buffer, 11, 0, 12345, 0, RETURN_BUFFER_TOO_SMALL, "(BufferSize >= (Width + 1) * Increment)"},
      {Buffer, 16, FMT_ZERO_FILL, 1, 8, RETURN_BUFFER_TOO_SMALL, "(BufferSize >= (Width + 1) * Increment)"},
      {Buffer, 16, FMT_ZERO_FILL, 1, MAX_UINTN, RETURN_BUFFER_TOO_SMALL, "(BufferSize >= (Width + 1) * Increment)"},
  };
  for (const Case &C : Cases) {
    Vm.ClearDebugOutput();
    EXPECT_EQ(NumberToStrS(C.Buffer, C.BufferSize, C.Flags, C.Value, C.Width), C.Status);
    EXPECT_NE(Vm.DebugOutput().find(std::string("): ") + C.Report + "\r\n"), std::string::npos) << C.Report;
    // The rows share this buffer, so a refused call must not write even a terminator.
    EXPECT_EQ(std::u16string(Buffer), u"keep");
  }
  Vm.ClearDebugOutput();
  EXPECT_EQ(NumberToStrS(Buffer, 12, 0, 12345, 0), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"12345");
  EXPECT_EQ(NumberToStrS(Buffer, 16, FMT_ZERO_FILL, 1, 7), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"0000001");
  EXPECT_TRUE(Vm.DebugOutput().empty());
}

}  // namespace
