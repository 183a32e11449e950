// String lengths, comparisons, search and the bounded copy, append and
// widening operations: results, statuses, assertion texts, and destinations
// left as they were on failure.
#include <HostMachineTest.h>

#include <Library/BaseLib.h>

#include <cstring>
#include <string>
#include <vector>

#include <HostAssertReports.h>

namespace {

// Feeds BaseLib's string functions small inputs and checks the return value, the assertion texts
// and the bytes of the destination. An assertion here only writes text to Vm's debug output and
// the call goes on, so one call can be judged by its status and by its report. The texts pile up
// until ClearDebugOutput, which is why the table loops that expect reports clear them before each
// row. Tests of writing functions fill the buffer with a known pattern and take a copy just before
// the call, so that a stray write shows up as a difference.
constexpr UINTN kOverLimit = 1000001;

class Strings : public host::MachineTest {
 protected:
  // Gives the texts in the order they were written since the last clear, so a test that expects
  // two reports also fixes their order.
  std::vector<std::string> Reports() const { return host::AssertTexts(Vm.DebugOutput()); }
};

TEST_F(Strings, LengthsAndSizes) {
  // Wide and Narrow hold the same text, so one Length serves both families.
  struct Case {
    const char16_t *Wide;
    const char *Narrow;
    UINTN Length;
  };
  const Case Cases[] = {{u"", "", 0}, {u"a", "a", 1}, {u"hello world", "hello world", 11}};
  for (const auto &C : Cases) {
    EXPECT_EQ(StrLen(C.Wide), C.Length) << C.Narrow;
    // Sizes are in bytes and include the terminator: 11 characters give 24 here and 12 in the
    // ASCII form.
    EXPECT_EQ(StrSize(C.Wide), 2 * C.Length + 2) << C.Narrow;
    EXPECT_EQ(AsciiStrLength(C.Narrow), C.Length) << C.Narrow;
    EXPECT_EQ(AsciiStrSize(C.Narrow), C.Length + 1) << C.Narrow;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Strings, BoundedLengthsStopAtMaxSize) {
  // No terminator at all: the bound alone ends the scan (ASan watches it).
  const CHAR16 Wide[3] = {u'a', u'b', u'c'};
  const CHAR8 Narrow[3] = {'a', 'b', 'c'};
  EXPECT_EQ(StrnLenS(Wide, 3), 3u);
  EXPECT_EQ(StrnLenS(Wide, 2), 2u);
  EXPECT_EQ(StrnLenS(u"ab", 10), 2u);
  EXPECT_EQ(StrnLenS(Wide, 0), 0u);
  // NULL counts as an empty string for the bounded forms and is not reported, unlike in StrLen and
  // AsciiStrLength.
  EXPECT_EQ(StrnLenS(nullptr, 10), 0u);
  EXPECT_EQ(AsciiStrnLenS(Narrow, 3), 3u);
  EXPECT_EQ(AsciiStrnLenS("ab", 10), 2u);
  EXPECT_EQ(AsciiStrnLenS(Narrow, 0), 0u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 10), 0u);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Strings, LengthLimitIsReportedOnceAndBoundsTheScan) {
  // Exactly 1000000 characters are still accepted: the terminator comes right where the limit is
  // reached, so nothing is reported.
  std::u16string AtLimit(1000000, u'a');
  EXPECT_EQ(StrLen(AtLimit.c_str()), 1000000u);
  std::string AsciiAtLimit(1000000, 'a');
  EXPECT_EQ(AsciiStrLength(AsciiAtLimit.c_str()), 1000000u);
  EXPECT_TRUE(Reports().empty());

  // Five characters too many. The scan gives up at the limit and returns 1000000, not 1000005.
  std::u16string Over(1000005, u'a');
  EXPECT_EQ(StrLen(Over.c_str()), 1000000u);
  std::string AsciiOver(1000005, 'a');
  EXPECT_EQ(AsciiStrLength(AsciiOver.c_str()), 1000000u);
  // One text per call, although several characters lie beyond the limit.
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength",
                           "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"}));
}

TEST_F(Strings, NullAndMisalignedStringsAreReported) {
  // After the report the functions return 0 and do not read through the pointer.
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(AsciiStrLength(nullptr), 0u);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"String != ((void *) 0)", "String != ((void *) 0)"}));
  Vm.ClearDebugOutput();

  // A misaligned string is reported and still measured.
  alignas(2) UINT8 Bytes[8] = {0, 'a', 0, 'b', 0, 0, 0, 0};
  // From this odd address the little-endian byte pairs read 'a', 'b' and 0, which makes the length
  // 2.
  const CHAR16 *Misaligned = reinterpret_cast<const CHAR16 *>(Bytes + 1);
  EXPECT_EQ(StrLen(Misaligned), 2u);
  EXPECT_EQ(Reports(), std::vector<std::string>{"((UINTN) String & 0x00000001) == 0"});
}

// Reduces a comparison result to -1, 0 or 1, for checks that care about order and not about the
// exact difference.
int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TEST_F(Strings, ComparisonsGiveTheFirstDifference) {
  struct Case {
    const char16_t *First;
    const char16_t *Second;
    INTN Result;
  };
  // Result is the exact difference of the first unequal characters, not just its sign. When one
  // string ends first, its terminator takes part as 0: "ab" against "abc" gives 0 - 'c'.
  const Case Cases[] = {
      {u"", u"", 0},
      {u"abc", u"abc", 0},
      {u"abc", u"abd", 'c' - 'd'},
      {u"ab", u"abc", -'c'},
      {u"abc", u"ab", 'c'},
      // Characters are unsigned: U+0080 sorts after 'A', U+FFFF after all.
      {u"\u0080", u"A", 0x80 - 'A'},
      {u"\uFFFF", u"a", 0xFFFF - 'a'},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(StrCompare(C.First, C.Second), C.Result);
    // 100 is longer than every string in the table, so the terminator ends the comparison and both
    // functions must agree.
    EXPECT_EQ(StrCompareN(C.First, C.Second, 100), C.Result);
  }
  // Three characters stop just before the difference; the next check takes in the fourth and gives
  // 'X' - 'Y', which is -1.
  EXPECT_EQ(StrCompareN(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(StrCompareN(u"abcX", u"abcY", 4), 'X' - 'Y');
  // With a length of 0 no character is compared, so even different strings count as equal.
  EXPECT_EQ(StrCompareN(u"a", u"b", 0), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Strings, AsciiComparisonsUseSignedBytes) {
  struct Case {
    const char *First;
    const char *Second;
    INTN Result;
  };
  // The last row shows the sign at work: 0xFF is -1, so 'A' minus it is 65 + 1 = 66. With unsigned
  // bytes the result would be negative.
  const Case Cases[] = {
      {"", "", 0},
      {"abc", "abc", 0},
      {"abc", "abd", 'c' - 'd'},
      {"ab", "abc", -'c'},
      // 0x80 is -128 as a signed byte: below 'A'.
      {"\x80", "A", -128 - 'A'},
      {"A", "\xFF", 'A' + 1},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(AsciiStrCompare(C.First, C.Second), C.Result) << C.First << " " << C.Second;
    EXPECT_EQ(AsciiStrCompareN(C.First, C.Second, 100), C.Result) << C.First << " " << C.Second;
  }
  EXPECT_EQ(AsciiStrCompareN("abcX", "abcY", 3), 0);
  EXPECT_EQ(AsciiStrCompareN("a", "b", 0), 0);
  // The same code value 0x80 sorts below 'A' in the ASCII functions and above it in the UCS-2
  // ones.
  EXPECT_LT(Sign(AsciiStrCompare("\x80", "A")), 0);
  EXPECT_GT(Sign(StrCompare(u"\u0080", u"A")), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Strings, CompareLengthLimitIsReported) {
  // The bound itself is checked, not the strings, which are one character long. The comparison in
  // the text is <=, so 1000001 is the smallest length that gets reported.
  EXPECT_EQ(StrCompareN(u"a", u"a", kOverLimit), 0);
  EXPECT_EQ(AsciiStrCompareN("a", "a", kOverLimit), 0);
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           "Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength",
                           "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"}));
}

TEST_F(Strings, SearchFindsTheFirstFullOccurrence) {
  struct Case {
    const char16_t *String;
    const char16_t *Search;
    int Offset;  // -1: not found
  };
  // An empty search text matches at the start, even in an empty string. In "aaab" the search for
  // "aab" fails at its third character and must begin again one character on, at offset 1, without
  // skipping what it has already matched.
  const Case Cases[] = {
      {u"abc", u"", 0},    {u"", u"", 0},        {u"", u"a", -1},      {u"abc", u"abc", 0},
      {u"abc", u"c", 2},   {u"aaab", u"aab", 1}, {u"abab", u"ab", 0},  {u"abc", u"abcd", -1},
      {u"abc", u"x", -1},  {u"xabcab", u"cab", 3},
  };
  for (const auto &C : Cases) {
    CHAR16 *Found = StrStr(C.String, C.Search);
    if (C.Offset < 0) {
      EXPECT_EQ(Found, nullptr);
    } else {
      // The result points into the searched string itself, so the addresses are compared and not
      // the text.
      EXPECT_EQ(Found, C.String + C.Offset);
    }
  }
  EXPECT_TRUE(Reports().empty());
}

//
// The bounded UCS-2 operations, run on a 16-character buffer filled with 'X'
// outside the text a case puts into it.
//
enum class Op { Copy, CopyN, Append, AppendN };

// One call and all that is expected of it. The last three fields have defaults, so only rows with
// an overlap or a NULL destination need to give them.
struct BoundedCase {
  const char *Name;
  // Chooses the function in RunBounded; Copy and Append ignore Length.
  Op Operation;
  const char16_t *Initial;  // the destination's text; nullptr: no terminator
  // Counted in characters with the terminator included. It may exceed the real 16-character buffer
  // in the over-limit rows, because those calls must be refused before they write.
  UINTN DestMax;
  const char16_t *Source;   // nullptr: a NULL source
  UINTN Length;             // for the N forms
  RETURN_STATUS Status;
  const char *Report;       // the one assertion text, or nullptr
  // A nullptr here marks a row that must fail and leave the whole buffer as it was.
  const char16_t *Result;   // the destination's text after success
  // When set, Source is first copied to this place in the buffer and the call gets that copy,
  // which makes the distance between the two ranges exact.
  int SourceOffset = -1;    // the source sits in the buffer at this offset
  int DestOffset = 0;       // the destination starts at this offset
  bool NullDest = false;
};

// These texts are the asserted expressions as the library prints them, with NULL expanded to
// ((void *) 0). Rewording an assertion in the library breaks the match.
constexpr const char *kTooSmall = "(DestMax > SourceLen)";
// CopyLen is what DestMax leaves after the destination's text. Appending "cd" to "ab" with DestMax
// 4 leaves 2, and 2 > 2 fails because the terminator needs a place too.
constexpr const char *kCopyTooSmall = "(CopyLen > SourceLen)";
// The source range counts its terminator, hence SourceLen + 1, while the destination range is all
// of DestMax and not just the part that would be written.
constexpr const char *kOverlap = "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)";
constexpr const char *kDestNull = "(Destination != ((void *) 0))";
constexpr const char *kSourceNull = "(Source != ((void *) 0))";
constexpr const char *kDestMaxLimit = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
constexpr const char *kLengthLimit = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
constexpr const char *kDestMaxZero = "(DestMax != 0)";

// Rows that break several rules at once fix the order of the checks: NULL destination, NULL
// source, DestMax over the limit, Length over the limit, DestMax 0, too small, overlap. The
// overlap rows work at the edge: with DestMax 4 the destination covers characters 0 to 3, so a
// source at 4 is accepted, while DestMax 5 takes in character 4 and the same source is denied. For
// the N forms the shorter of Length and the source counts: eight characters with Length 3 fit into
// 4, with Length 4 they do not.
const BoundedCase kBoundedCases[] = {
    {"copy fits", Op::Copy, u"zz", 8, u"abc", 0, RETURN_SUCCESS, nullptr, u"abc"},
    {"copy fills to the last character", Op::Copy, u"", 4, u"abc", 0, RETURN_SUCCESS, nullptr, u"abc"},
    {"copy of the empty string", Op::Copy, u"zz", 1, u"", 0, RETURN_SUCCESS, nullptr, u""},
    {"copy without room for the terminator", Op::Copy, u"zz", 3, u"abc", 0, RETURN_BUFFER_TOO_SMALL, kTooSmall, nullptr},
    {"copy to NULL", Op::Copy, u"", 8, u"abc", 0, RETURN_INVALID_PARAMETER, kDestNull, nullptr, -1, 0, true},
    {"NULL destination is seen before everything", Op::Copy, u"", 0, nullptr, 0, RETURN_INVALID_PARAMETER, kDestNull, nullptr, -1, 0, true},
    {"NULL source is seen before DestMax", Op::Copy, u"zz", 0, nullptr, 0, RETURN_INVALID_PARAMETER, kSourceNull, nullptr},
    {"copy with DestMax over the limit", Op::Copy, u"zz", kOverLimit, u"abc", 0, RETURN_INVALID_PARAMETER, kDestMaxLimit, nullptr},
    {"copy with DestMax 0", Op::Copy, u"zz", 0, u"abc", 0, RETURN_INVALID_PARAMETER, kDestMaxZero, nullptr},
    {"source inside the destination", Op::Copy, u"abcdef", 16, u"cdef", 0, RETURN_ACCESS_DENIED, kOverlap, nullptr, 2},
    {"destination inside the source", Op::Copy, u"abcdef", 8, u"abcdef", 0, RETURN_ACCESS_DENIED, kOverlap, nullptr, 0, 3},
    {"source right after the destination", Op::Copy, u"", 4, u"abc", 0, RETURN_SUCCESS, nullptr, u"abc", 4},
    {"source one character into the destination", Op::Copy, u"", 5, u"abc", 0, RETURN_ACCESS_DENIED, kOverlap, nullptr, 4},
    {"too small is seen before overlap", Op::Copy, u"abcdef", 4, u"cdef", 0, RETURN_BUFFER_TOO_SMALL, kTooSmall, nullptr, 2},

    {"copy of fewer characters than the source has", Op::CopyN, u"zz", 4, u"abcdefgh", 3, RETURN_SUCCESS, nullptr, u"abc"},
    {"copy of a short source with a long Length", Op::CopyN, u"zz", 4, u"ab", 10, RETURN_SUCCESS, nullptr, u"ab"},
    {"copy of no characters", Op::CopyN, u"zz", 4, u"abc", 0, RETURN_SUCCESS, nullptr, u""},
    {"Length and source both too long", Op::CopyN, u"zz", 4, u"abcdefgh", 4, RETURN_BUFFER_TOO_SMALL, kTooSmall, nullptr},
    {"copy with Length over the limit", Op::CopyN, u"zz", 8, u"abc", kOverLimit, RETURN_INVALID_PARAMETER, kLengthLimit, nullptr},
    {"DestMax's limit is seen before Length's", Op::CopyN, u"zz", kOverLimit, u"abc", kOverLimit, RETURN_INVALID_PARAMETER, kDestMaxLimit, nullptr},
    {"Length's limit is seen before DestMax 0", Op::CopyN, u"zz", 0, u"abc", kOverLimit, RETURN_INVALID_PARAMETER, kLengthLimit, nullptr},
    {"bounded source inside the destination", Op::CopyN, u"abcdef", 16, u"cdef", 2, RETURN_ACCESS_DENIED, kOverlap, nullptr, 2},

    {"append fits", Op::Append, u"ab", 6, u"cd", 0, RETURN_SUCCESS, nullptr, u"abcd"},
    {"append fills to the last character", Op::Append, u"ab", 5, u"cd", 0, RETURN_SUCCESS, nullptr, u"abcd"},
    {"append without room for the terminator", Op::Append, u"ab", 4, u"cd", 0, RETURN_BUFFER_TOO_SMALL, kCopyTooSmall, nullptr},
    {"append to a destination without terminator", Op::Append, u"abcdef", 4, u"", 0, RETURN_BAD_BUFFER_SIZE, "(CopyLen != 0)", nullptr},
    {"append to an unterminated buffer", Op::Append, nullptr, 16, u"a", 0, RETURN_BAD_BUFFER_SIZE, "(CopyLen != 0)", nullptr},
    {"append of NULL", Op::Append, u"ab", 6, nullptr, 0, RETURN_INVALID_PARAMETER, kSourceNull, nullptr},
    {"append to NULL", Op::Append, u"ab", 6, u"cd", 0, RETURN_INVALID_PARAMETER, kDestNull, nullptr, -1, 0, true},
    {"append with DestMax 0", Op::Append, u"ab", 0, u"cd", 0, RETURN_INVALID_PARAMETER, kDestMaxZero, nullptr},
    {"append with DestMax over the limit", Op::Append, u"ab", kOverLimit, u"cd", 0, RETURN_INVALID_PARAMETER, kDestMaxLimit, nullptr},
    {"append of a source in the buffer's free part", Op::Append, u"ab", 16, u"cd", 0, RETURN_ACCESS_DENIED, kOverlap, nullptr, 8},
    {"append of the destination's own tail", Op::Append, u"abcd", 16, u"cd", 0, RETURN_ACCESS_DENIED, kOverlap, nullptr, 2},

    {"append of fewer characters than the source has", Op::AppendN, u"ab", 4, u"cdef", 1, RETURN_SUCCESS, nullptr, u"abc"},
    {"append of a short source with a long Length", Op::AppendN, u"ab", 6, u"c", 10, RETURN_SUCCESS, nullptr, u"abc"},
    {"appended Length and source both too long", Op::AppendN, u"ab", 4, u"cdef", 2, RETURN_BUFFER_TOO_SMALL, kCopyTooSmall, nullptr},
    {"bounded append to a destination without terminator", Op::AppendN, u"abcd", 4, u"e", 1, RETURN_BAD_BUFFER_SIZE, "(CopyLen != 0)", nullptr},
    {"append with Length over the limit", Op::AppendN, u"ab", 6, u"c", kOverLimit, RETURN_INVALID_PARAMETER, kLengthLimit, nullptr},
};

// Gives the four functions one signature so that a single loop can run the whole table.
RETURN_STATUS RunBounded(Op Operation, CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  switch (Operation) {
    case Op::Copy:
      return StrCopyS(Destination, DestMax, Source);
    case Op::CopyN:
      return StrCopyNS(Destination, DestMax, Source, Length);
    case Op::Append:
      return StrAppendS(Destination, DestMax, Source);
    case Op::AppendN:
      return StrAppendNS(Destination, DestMax, Source, Length);
  }
  // Each Op returns from its own case, so the table's rows do not get here; the function still
  // needs a value on this path.
  return RETURN_SUCCESS;
}

TEST_F(Strings, BoundedOperationsCheckInOrderAndLeaveFailuresUnwritten) {
  for (const auto &C : kBoundedCases) {
    SCOPED_TRACE(C.Name);
    // Without this, the reports of earlier rows would be counted against this one.
    Vm.ClearDebugOutput();
    CHAR16 Buffer[16];
    // A buffer full of 'X' has no terminator of its own, so one exists only where a row puts it.
    std::fill(std::begin(Buffer), std::end(Buffer), u'X');
    // A row with no Initial keeps all 16 characters as 'X', which is how an unterminated
    // destination is made.
    if (C.Initial != nullptr) {
      std::u16string Initial(C.Initial);
      std::copy(Initial.begin(), Initial.end(), Buffer + C.DestOffset);
      // The iterators of a u16string stop before its terminator, so it is written separately.
      Buffer[C.DestOffset + Initial.size()] = 0;
    }
    const CHAR16 *Source = C.Source;
    // The source goes in after the destination's text and may lie on top of it. In the own-tail
    // row, "cd" at offset 2 rewrites the same two characters of "abcd", and both strings share one
    // terminator.
    if (C.SourceOffset >= 0) {
      std::u16string Text(C.Source);
      std::copy(Text.begin(), Text.end(), Buffer + C.SourceOffset);
      Buffer[C.SourceOffset + Text.size()] = 0;
      Source = Buffer + C.SourceOffset;
    }
    // Taken after both texts are in place and before the call, so any difference later comes from
    // the function under test.
    CHAR16 Before[16];
    std::copy(std::begin(Buffer), std::end(Buffer), Before);
    CHAR16 *Destination = C.NullDest ? nullptr : Buffer + C.DestOffset;

    EXPECT_EQ(RunBounded(C.Operation, Destination, C.DestMax, Source, C.Length), C.Status);
    if (C.Report != nullptr) {
      EXPECT_EQ(Reports(), std::vector<std::string>{C.Report});
    } else {
      EXPECT_TRUE(Reports().empty()) << Vm.DebugOutput();
    }
    if (C.Result == nullptr) {
      // The whole buffer is compared, so a write before a failed check is caught even outside the
      // destination.
      EXPECT_TRUE(std::equal(std::begin(Buffer), std::end(Buffer), Before)) << "destination changed";
      continue;
    }
    std::u16string Result(C.Result);
    EXPECT_EQ(std::u16string(Buffer + C.DestOffset), Result);
    // Nothing beyond the new terminator was touched.
    UINTN End = C.DestOffset + Result.size() + 1;
    // For "abc" at offset 0, End is 4 and the last 12 characters must match the copy. This also
    // covers a source that sits right behind the destination.
    EXPECT_TRUE(std::equal(Buffer + End, std::end(Buffer), Before + End)) << "wrote past the terminator";
  }
}

TEST_F(Strings, BoundedCopyReadsNoFurtherThanLength) {
  // Three characters with no terminator after them: ASan fails the test if
  // the copy looks at a fourth.
  std::vector<CHAR16> Exact = {u'a', u'b', u'c'};
  // Asks the vector to give up spare capacity, since a read into spare room would not leave the
  // allocation.
  Exact.shrink_to_fit();
  CHAR16 Buffer[8];
  // The terminator in Buffer has to come from the function, as the source has none to copy.
  EXPECT_EQ(StrCopyNS(Buffer, 8, Exact.data(), 3), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"abc");
  // Puts a one-character text back, so the append starts at index 1 and gives "xabc".
  StrCopyS(Buffer, 8, u"x");
  EXPECT_EQ(StrAppendNS(Buffer, 8, Exact.data(), 3), RETURN_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"xabc");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Strings, MisalignedStringsAreReportedAndStillCopied) {
  alignas(2) UINT8 Bytes[16] = {};
  // An odd address for the destination; the literal used as source is aligned, so only Destination
  // is named in the report.
  CHAR16 *Misaligned = reinterpret_cast<CHAR16 *>(Bytes + 1);
  EXPECT_EQ(StrCopyS(Misaligned, 4, u"ab"), RETURN_SUCCESS);
  EXPECT_EQ(Reports(), std::vector<std::string>{"((UINTN) Destination & 0x00000001) == 0"});
  // Six bytes are two characters and the terminator. Comparing bytes avoids reading CHAR16 values
  // through the odd pointer.
  EXPECT_EQ(std::memcmp(Bytes + 1, u"ab", 6), 0);
}

TEST_F(Strings, AsciiAppendChecksInOrder) {
  struct Case {
    const char *Name;
    const char *Initial;
    UINTN DestMax;
    const char *Source;
    RETURN_STATUS Status;
    const char *Report;
    const char *Result;
    int SourceOffset = -1;
  };
  // The ASCII form of the append rows above, with the same order of checks and DestMax counted in
  // bytes. In the last row the source at offset 8 lies far behind the result, but still within the
  // 16 bytes that DestMax claims.
  const Case Cases[] = {
      {"fits", "ab", 6, "cd", RETURN_SUCCESS, nullptr, "abcd"},
      {"fills to the last byte", "ab", 5, "cd", RETURN_SUCCESS, nullptr, "abcd"},
      {"no room for the terminator", "ab", 4, "cd", RETURN_BUFFER_TOO_SMALL, "(CopyLen > SourceLen)", nullptr},
      {"no terminator within DestMax", "abcdef", 4, "", RETURN_BAD_BUFFER_SIZE, "(CopyLen != 0)", nullptr},
      {"NULL source", "ab", 6, nullptr, RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))", nullptr},
      {"DestMax over the limit", "ab", kOverLimit, "cd", RETURN_INVALID_PARAMETER,
       "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))", nullptr},
      {"DestMax 0", "ab", 0, "cd", RETURN_INVALID_PARAMETER, "(DestMax != 0)", nullptr},
      {"source in the free part", "ab", 16, "cd", RETURN_ACCESS_DENIED,
       "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)", nullptr, 8},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Vm.ClearDebugOutput();
    CHAR8 Buffer[16];
    std::memset(Buffer, 'X', sizeof(Buffer));
    // Copies the terminator too, so only the bytes behind it stay 'X'.
    std::strcpy(Buffer, C.Initial);
    const CHAR8 *Source = C.Source;
    if (C.SourceOffset >= 0) {
      std::strcpy(Buffer + C.SourceOffset, C.Source);
      Source = Buffer + C.SourceOffset;
    }
    // As in the UCS-2 test, the copy must include a source placed in the buffer.
    CHAR8 Before[16];
    std::memcpy(Before, Buffer, sizeof(Buffer));
    EXPECT_EQ(AsciiStrAppendS(Buffer, C.DestMax, Source), C.Status);
    if (C.Report != nullptr) {
      EXPECT_EQ(Reports(), std::vector<std::string>{C.Report});
    } else {
      EXPECT_TRUE(Reports().empty());
    }
    if (C.Result == nullptr) {
      EXPECT_EQ(std::memcmp(Buffer, Before, sizeof(Buffer)), 0) << "destination changed";
    } else {
      EXPECT_STREQ(Buffer, C.Result);
      size_t End = std::strlen(C.Result) + 1;
      // Bytes after the new terminator must be unchanged: "abcd" ends at index 4, so the check
      // covers 5 to 15.
      EXPECT_EQ(std::memcmp(Buffer + End, Before + End, sizeof(Buffer) - End), 0);
    }
  }
  Vm.ClearDebugOutput();
  CHAR8 Buffer[4] = "ab";
  // The loop above always passes a real buffer, so the NULL destination is tried here.
  EXPECT_EQ(AsciiStrAppendS(nullptr, 4, "c"), RETURN_INVALID_PARAMETER);
  // All three arguments are bad, and the report still names only Destination, since that check
  // comes first and ends the call.
  EXPECT_EQ(AsciiStrAppendS(nullptr, 0, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"(Destination != ((void *) 0))", "(Destination != ((void *) 0))"}));
  EXPECT_STREQ(Buffer, "ab");
}

TEST_F(Strings, WideningKeepsEachByteValue) {
  CHAR16 Wide[8];
  EXPECT_EQ(AsciiStrToStrS("A\x7F\x80\xE9\xFF", Wide, 8), RETURN_SUCCESS);
  // Bytes are widened without their sign: 0x80 becomes 0x0080, where sign extension would give
  // 0xFF80.
  const CHAR16 Expected[] = {u'A', 0x007F, 0x0080, 0x00E9, 0x00FF, 0};
  EXPECT_EQ(std::memcmp(Wide, Expected, sizeof(Expected)), 0);
  // A DestMax of 1 is just enough for an empty string, whose terminator takes the only place.
  EXPECT_EQ(AsciiStrToStrS("", Wide, 1), RETURN_SUCCESS);
  EXPECT_EQ(Wide[0], 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Strings, WideningChecksInOrder) {
  struct Case {
    const char *Name;
    bool NullDest;
    UINTN DestMax;
    const char *Source;
    RETURN_STATUS Status;
    const char *Report;
  };
  // The first two rows have more than one bad argument and show which is seen first. In the last,
  // "abc" needs four places with its terminator, so 3 > 3 fails.
  const Case Cases[] = {
      {"NULL destination", true, 0, nullptr, RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"},
      {"NULL source", false, 0, nullptr, RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))"},
      {"DestMax over the limit", false, kOverLimit, "a", RETURN_INVALID_PARAMETER,
       "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"DestMax 0", false, 0, "a", RETURN_INVALID_PARAMETER, "(DestMax != 0)"},
      {"no room for the terminator", false, 3, "abc", RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Vm.ClearDebugOutput();
    CHAR16 Wide[4] = {u'X', u'X', u'X', u'X'};
    EXPECT_EQ(AsciiStrToStrS(C.Source, C.NullDest ? nullptr : Wide, C.DestMax), C.Status);
    EXPECT_EQ(Reports(), std::vector<std::string>{C.Report});
    // The length is given because a refused call leaves Wide without a terminator.
    EXPECT_EQ(std::u16string(Wide, 4), u"XXXX");
  }

  // ASCII text inside the UCS-2 buffer it is to be widened into.
  Vm.ClearDebugOutput();
  CHAR16 Buffer[8] = {};
  // Six bytes in, the text and its terminator take bytes 6 to 8. The destination claims 8
  // characters, which are bytes 0 to 15, so the ranges must collide once DestMax is turned into
  // bytes.
  CHAR8 *Inside = reinterpret_cast<CHAR8 *>(Buffer) + 6;
  std::strcpy(Inside, "ab");
  CHAR16 Before[8];
  std::memcpy(Before, Buffer, sizeof(Buffer));
  EXPECT_EQ(AsciiStrToStrS(Inside, Buffer, 8), RETURN_ACCESS_DENIED);
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1)"});
  // Widening in place would overwrite source bytes, so the refusal must come before the first
  // write.
  EXPECT_EQ(std::memcmp(Buffer, Before, sizeof(Buffer)), 0);
}

TEST_F(Strings, OverlapMeansEitherStartInsideTheOtherRange) {
  // Only addresses within the block are compared, so its contents are left unset.
  UINT8 Block[32];
  struct Case {
    int Start1;
    UINTN Size1;
    int Start2;
    UINTN Size2;
    bool Overlap;
  };
  // Ranges exclude their end: 0+4 and 4+4 merely touch, while 0+5 shares byte 4. Each case is
  // tried both ways round. An empty range still has a start, so 8+0 overlaps 8+4, but two empty
  // ranges at 8 do not overlap, as neither contains a byte.
  const Case Cases[] = {
      {0, 4, 4, 4, false}, {0, 5, 4, 4, true}, {4, 4, 0, 4, false}, {4, 4, 0, 5, true},
      {0, 16, 4, 2, true}, {4, 2, 0, 16, true}, {8, 0, 8, 4, true}, {8, 0, 8, 0, false},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(InternalSafeStringIsOverlap(Block + C.Start1, C.Size1, Block + C.Start2, C.Size2) != FALSE, C.Overlap)
        << C.Start1 << "+" << C.Size1 << " " << C.Start2 << "+" << C.Size2;
  }
  // The UCS-2 form counts characters: 2 characters from 0 reach byte 3.
  const CHAR16 *Wide = reinterpret_cast<const CHAR16 *>(Block);
  // Wide + 1 starts at byte 2, inside the first range, while Wide + 2 in the next check starts at
  // byte 4, just behind it. The function answers the opposite question, so FALSE means they
  // overlap.
  EXPECT_FALSE(InternalSafeStringNoStrOverlap(Wide, 2, Wide + 1, 1));
  EXPECT_TRUE(InternalSafeStringNoStrOverlap(Wide, 2, Wide + 2, 1));
  // Ranges near the top of the address space do not wrap into a false answer.
  const VOID *High = reinterpret_cast<const VOID *>(~(UINTN)0 - 7);
  // High is the start of the last 8 bytes, so High + 8 wraps round to 0. An end computed that way
  // would lie below its own start and hide the overlap at High + 4.
  EXPECT_TRUE(InternalSafeStringIsOverlap(High, 8, reinterpret_cast<const UINT8 *>(High) + 4, 4));
  // The opposite error: a range that wraps must not seem to reach a block elsewhere in memory.
  EXPECT_FALSE(InternalSafeStringIsOverlap(High, 8, Block, 16));
}

}  // namespace
