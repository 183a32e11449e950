// The memory and GUID operations: overlap, fills, compares, GUID scans, and
// the assertion each bad argument reports before the operation backs out.
#include <HostAssertReports.h>
#include <HostMachineTest.h>

#include <Library/BaseMemoryLib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the memory and GUID operations and checks their results against the C library's or against
// literal values, often with marker bytes around the target that show a stray write. The fixture's
// machine collects assertion reports on a debug port. Reports() drains that port, so each call
// returns just what was reported since the one before, and an empty list means that no check
// failed. Seen adds up what was drained, for the final comparison with the debugger waits. The
// death test uses no fixture, since its copies are meant to end the process.
class Memory : public host::MachineTest {
 protected:
  // The expression texts of the assertion reports on the debug port, in order.
  std::vector<std::string> Reports() {
    std::vector<std::string> Texts = host::AssertTexts(Vm.DebugOutput());
    // Without the clear, the next call would return these reports again and count them twice.
    Vm.ClearDebugOutput();
    Seen += Texts.size();
    return Texts;
  }
  // Starts at 0 in each test, as the framework builds a new fixture object for each. A report
  // still on the port is not included, so drain it before comparing this with DebuggerWaits.
  size_t Seen = 0;
};

using Texts = std::vector<std::string>;

// The moved block is bytes 10 to 19. At shift 9 source and destination share just byte 19, and at
// shift 1 all but one byte, so both ends of the overlap are tried in each direction.
TEST_F(Memory, CopyShiftsOverlappingBlocksBothWays) {
  for (int Shift : {1, -1, 3, -3, 9, -9}) {
    UINT8 Buffer[32], Expected[32];
    for (int Index = 0; Index < 32; Index++) {
      // The 32 values are distinct, so a byte that lands in the wrong place cannot pass for the
      // right one.
      Buffer[Index] = Expected[Index] = (UINT8)(Index + 1);
    }
    UINT8 *Source = Buffer + 10;
    std::memmove(Expected + 10 + Shift, Expected + 10, 10);
    EXPECT_EQ(CopyBytes(Source + Shift, Source, 10), Source + Shift);
    EXPECT_EQ(0, std::memcmp(Buffer, Expected, sizeof(Buffer))) << "shift " << Shift;
  }
  // 100 bytes is above kSmallBlock (64), so this copy is too long for the short path.
  UINT8 Big[100], Copy[100];
  for (int Index = 0; Index < 100; Index++) {
    Big[Index] = (UINT8)(Index * 7);
  }
  CopyBytes(Copy, Big, sizeof(Big));
  EXPECT_EQ(0, std::memcmp(Big, Copy, sizeof(Big)));
  // A length of 0 makes even null pointers acceptable, and the destination comes back unchanged.
  EXPECT_EQ(CopyBytes(nullptr, nullptr, 0), nullptr);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Memory, FillsStoreEveryUnit) {
  alignas(8) UINT8 Buffer[37];
  std::memset(Buffer, 0xAA, sizeof(Buffer));
  // The range is bytes 1 to 35, which leaves bytes 0 and 36 as markers on either side.
  EXPECT_EQ(ZeroBytes(Buffer + 1, 35), Buffer + 1);
  EXPECT_EQ(Buffer[0], 0xAA);
  EXPECT_EQ(Buffer[36], 0xAA);
  EXPECT_TRUE(IsAllZero(Buffer + 1, 35));
  FillBytes(Buffer, 37, 0x5C);
  for (UINT8 Byte : Buffer) {
    EXPECT_EQ(Byte, 0x5C);
  }
  // Six bytes are three words, stored at bytes 2 to 7 with the low byte 0x34 first. Byte 8 must
  // keep the 0x5C of the fill before.
  FillWords16(Buffer + 2, 6, 0x1234);
  const UINT8 Words[] = {0x5C, 0x5C, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x5C};
  EXPECT_EQ(0, std::memcmp(Buffer, Words, sizeof(Words)));
  // A long fill whose length is no power of two of its unit: every word is
  // stored, and nothing after the last.
  alignas(8) UINT8 Long[2 * 1001 + 2];
  std::memset(Long, 0xAA, sizeof(Long));
  FillWords16(Long, 2 * 1001, 0xBEEF);
  for (size_t Index = 0; Index < 1001; Index++) {
    ASSERT_EQ(Long[2 * Index] | Long[2 * Index + 1] << 8, 0xBEEF) << Index;
  }
  EXPECT_EQ(Long[2 * 1001], 0xAA);
  std::memset(Long, 0xAA, sizeof(Long));
  // Clears bytes 1 to 2001, an odd start and an odd length, between the markers at 0 and 2002.
  ZeroBytes(Long + 1, 2 * 1001 - 1);
  EXPECT_EQ(Long[0], 0xAA);
  EXPECT_TRUE(IsAllZero(Long + 1, 2 * 1001 - 1));
  EXPECT_EQ(Long[2 * 1001], 0xAA);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Memory, CompareGivesTheFirstDifferenceAsUnsignedBytes) {
  // Result is the exact difference, not just its sign. In the last case the first pair gives 0xFF
  // - 0x00 = 255, although the second pair alone would give -1. Its literals are split because a
  // and b are hex digits and would otherwise be read as part of the escape.
  struct Case {
    const char *A, *B;
    UINTN Length;
    INTN Result;
  } Cases[] = {
      {"\x80", "\x7F", 1, 1},
      {"\x7F", "\x80", 1, -1},
      {"abcX", "abcY", 4, 'X' - 'Y'},
      {"abcX", "abcY", 3, 0},
      {"\xFF" "a", "\x00" "b", 2, 0xFF},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CompareBytes(C.A, C.B, C.Length), C.Result) << C.A;
  }
  // With length 0 a single null pointer is accepted too, and the ranges count as equal.
  EXPECT_EQ(CompareBytes(nullptr, "x", 0), 0);
  EXPECT_EQ(CompareBytes("x", nullptr, 0), 0);
  EXPECT_TRUE(Reports().empty());
}

// Lengths around every unit and block size of the short and long paths.
std::vector<UINTN> TableLengths() {
  std::vector<UINTN> Lengths;
  for (UINTN Length = 1; Length <= 70; Length++) {
    Lengths.push_back(Length);
  }
  // 4099 is the longest length, and the tests that use this table size their buffers by it. A
  // longer entry needs larger buffers there.
  for (UINTN Length : {96, 100, 127, 128, 129, 160, 192, 200, 255, 256, 257, 300, 385, 1000, 4099}) {
    Lengths.push_back(Length);
  }
  return Lengths;
}

TEST_F(Memory, CopyMatchesMemmoveForEveryLengthAlignmentAndOverlap) {
  const UINTN Margin = 64;
  std::vector<UINT8> Buffer(2 * 4099 + 4 * Margin), Expected;
  for (UINTN Length : TableLengths()) {
    for (UINTN Align = 0; Align < 8; Align++) {
      // No shift is a multiple of 256, the period of the fill pattern, so a copy that moved
      // nothing would leave wrong bytes behind.
      for (INTN Shift : {-4200, -40, -33, -17, -9, -8, -7, -1, 1, 3, 8, 9, 16, 31, 33, 40, 4200}) {
        for (UINTN Index = 0; Index < Buffer.size(); Index++) {
          Buffer[Index] = (UINT8)(Index * 13 + 7);
        }
        Expected = Buffer;
        // For a negative shift the source starts 4163 bytes further in, which leaves room below it
        // for the destination.
        UINT8 *Source = Buffer.data() + Margin + (Shift < 0 ? 4099 + Margin : 0) + Align;
        UINT8 *Destination = Source + Shift;
        // Keeps a new length or shift from running off the buffer. The present ones all fit: the
        // lowest destination starts at 64 + 4163 - 4200 = 27, and the highest ends at 64 + 7 +
        // 4200 + 4099 = 8370 of 8454 bytes.
        if (Destination < Buffer.data() || Destination + Length > Buffer.data() + Buffer.size()) {
          continue;
        }
        std::memmove(Expected.data() + (Destination - Buffer.data()), Expected.data() + (Source - Buffer.data()), Length);
        ASSERT_EQ(CopyBytes(Destination, Source, Length), Destination);
        // The whole buffers are compared, so a byte written outside the destination fails as well.
        ASSERT_EQ(Buffer, Expected) << "length " << Length << " alignment " << Align << " shift " << Shift;
      }
    }
  }
  EXPECT_TRUE(Reports().empty());
}

// The places where the compare's blocks begin and end, from either end.
std::vector<UINTN> ComparePlaces(UINTN Length) {
  std::vector<UINTN> Places;
  for (UINTN Place : {0, 7, 8, 15, 16, 31, 32, 33, 63, 64, 95, 96, 127, 128, 129, 160, 191, 192, 255, 256}) {
    Places.push_back(Place);
    // For a short block this wraps around to a huge unsigned number: length 10 and place 15 give
    // 2^64 - 6. The erase below drops it, along with the places past the end, so it has to stay
    // after both loops. Duplicates remain and merely repeat a case.
    Places.push_back(Length - 1 - Place);
  }
  Places.push_back(Length / 2);
  std::erase_if(Places, [Length](UINTN Place) { return Place >= Length; });
  return Places;
}

TEST_F(Memory, CompareFindsTheFirstDifferenceAtEveryPlaceAndAlignment) {
  std::vector<UINT8> Left(4099 + 64), Right(4099 + 64);
  for (UINTN Length : TableLengths()) {
    for (UINTN Align : {0, 1, 3, 7, 16, 31}) {
      UINT8 *L = Left.data() + Align;
      // The offsets of the two sides move in opposite directions, 1 against 31 or 7 against 25, so
      // that they are mostly aligned differently. At 16 they coincide.
      UINT8 *R = Right.data() + 32 - Align;
      for (UINTN Index = 0; Index < Length; Index++) {
        L[Index] = R[Index] = (UINT8)(Index * 29 + 1);
      }
      ASSERT_EQ(CompareBytes(L, R, Length), 0) << Length;
      for (UINTN Place : ComparePlaces(Length)) {
        struct Pair {
          UINT8 Left, Right;
          INTN Result;
        };
        // Both pairs would change sign if bytes were taken as signed: 0x80 - 0x7F would be -255,
        // and 0x01 - 0xFF would be 2.
        for (Pair P : {Pair{0x80, 0x7F, 1}, Pair{0x01, 0xFF, -254}}) {
          // Both bytes are saved before either side is changed. When Place is the last byte,
          // R[Length - 1] is the very byte overwritten next.
          UINT8 Saved = L[Place], LastSaved = R[Length - 1];
          L[Place] = P.Left;
          R[Place] = P.Right;
          if (Place + 1 < Length) {
            // A later difference of the other sign must not win.
            R[Length - 1] = (UINT8)(L[Length - 1] + (P.Result > 0 ? 1 : -1));
          }
          ASSERT_EQ(CompareBytes(L, R, Length), P.Result) << "length " << Length << " place " << Place;
          ASSERT_EQ(CompareBytes(R, L, Length), -P.Result) << "length " << Length << " place " << Place;
          // One saved value serves both sides, as they were equal before. The next place relies on
          // equal blocks again.
          L[Place] = R[Place] = Saved;
          R[Length - 1] = LastSaved;
        }
      }
    }
  }
  EXPECT_TRUE(Reports().empty());
}

// Blocks that end where their heap blocks end: a compare that reads past
// either range, even by one vector, is a fault the address sanitizer names.
TEST_F(Memory, CompareReadsNothingOutsideEitherRange) {
  for (UINTN Length : TableLengths()) {
    std::vector<UINT8> Pattern(Length);
    for (UINTN Index = 0; Index < Length; Index++) {
      Pattern[Index] = (UINT8)(Index * 31 + 5);
    }
    // Each array is exactly Length bytes, with no slack that could hide a read past the end.
    auto L = std::make_unique<UINT8[]>(Length), R = std::make_unique<UINT8[]>(Length);
    std::memcpy(L.get(), Pattern.data(), Length);
    std::memcpy(R.get(), Pattern.data(), Length);
    ASSERT_EQ(CompareBytes(L.get(), R.get(), Length), 0) << Length;
    // The only difference is in the last byte, so the compare must read up to the very end. For
    // length 1 the bytes are 0x05 and 0x85, and the result is -128.
    R[Length - 1] ^= 0x80;
    ASSERT_EQ(CompareBytes(L.get(), R.get(), Length), (INTN)L[Length - 1] - (INTN)R[Length - 1]) << Length;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Memory, FillsStayInsideTheirRangeForEveryLengthAndAlignment) {
  std::vector<UINT8> Buffer(4099 + 32);
  for (UINTN Length : TableLengths()) {
    for (UINTN Align = 0; Align < 8; Align++) {
      std::fill(Buffer.begin(), Buffer.end(), 0xAA);
      // At least 8 marker bytes lie before the range, and 17 after it in the tightest case, length
      // 4099 at alignment 7.
      UINT8 *Start = Buffer.data() + 8 + Align;
      FillBytes(Start, Length, 0x5C);
      std::vector<UINT8> Expected(Buffer.size(), 0xAA);
      std::fill(Expected.begin() + 8 + Align, Expected.begin() + 8 + Align + Length, 0x5C);
      ASSERT_EQ(Buffer, Expected) << "fill " << Length << " alignment " << Align;
      // Runs over the 0x5C bytes just written, so a byte that the zeroing misses shows up.
      ZeroBytes(Start, Length);
      std::fill(Expected.begin() + 8 + Align, Expected.begin() + 8 + Align + Length, 0);
      ASSERT_EQ(Buffer, Expected) << "zero " << Length << " alignment " << Align;
    }
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Memory, AllZeroLooksAtEveryByte) {
  UINT8 Record[40] = {};
  EXPECT_TRUE(IsAllZero(Record, sizeof(Record)));
  // These are first and last bytes of eight-byte words. Length 40 is five whole words, so the
  // byte-wise tail is not reached here.
  for (UINTN Index : {0, 7, 8, 31, 32, 39}) {
    Record[Index] = 1;
    EXPECT_FALSE(IsAllZero(Record, sizeof(Record))) << Index;
    Record[Index] = 0;
  }
  Record[39] = 1;
  // With length 39 the words cover bytes 0 to 31 and the tail loop bytes 32 to 38. The nonzero
  // byte 39 lies just outside and must not count.
  EXPECT_TRUE(IsAllZero(Record, 39));
}

// The global-variable GUID.
constexpr GUID kGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

TEST_F(Memory, GuidsCompareCopyAndScanUnaligned) {
  UINT8 Raw[40] = {};
  std::memcpy(Raw + 1, &kGuid, sizeof(kGuid));
  const GUID *Unaligned = (const GUID *)(Raw + 1);
  EXPECT_TRUE(CompareGuid(Unaligned, &kGuid));
  GUID Other = kGuid;
  // Changes only the high 64-bit half, and the Data1 change below only the low one, so each half
  // is shown to matter. The second XOR restores the byte in between.
  Other.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&Other, &kGuid));
  Other.Data4[7] ^= 1;
  Other.Data1 ^= 1;
  EXPECT_FALSE(CompareGuid(&Other, &kGuid));
  GUID *Target = (GUID *)(Raw + 19);
  EXPECT_EQ(StoreGuid(Target, &kGuid), Target);
  EXPECT_EQ(0, std::memcmp(Raw + 19, &kGuid, sizeof(kGuid)));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Memory, FindGuidLooksOnlyAtWholeSlots) {
  alignas(8) UINT8 Buffer[64] = {};
  EXPECT_EQ(FindGuidInBuffer(Buffer, 0, &kGuid), nullptr);
  // Bytes 8 to 23 straddle the slots at 0 and 16, so neither slot equals the GUID.
  std::memcpy(Buffer + 8, &kGuid, sizeof(kGuid));
  EXPECT_EQ(FindGuidInBuffer(Buffer, sizeof(Buffer), &kGuid), nullptr);
  std::memcpy(Buffer + 32, &kGuid, sizeof(kGuid));
  EXPECT_EQ(FindGuidInBuffer(Buffer, sizeof(Buffer), &kGuid), Buffer + 32);
  // The length ends right where the matching slot begins, so the match is out of range.
  EXPECT_EQ(FindGuidInBuffer(Buffer, 32, &kGuid), nullptr);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Memory, BadArgumentsReportAndBackOut) {
  alignas(8) UINT8 Buffer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Only 16 bytes lie between this address and the top of the address space. A length of 0x20
  // would wrap: 0x1F is more than the 0x0F that the check allows.
  UINT8 *Top = (UINT8 *)(UINTN)0xFFFFFFFFFFFFFFF0ULL;
  const UINT8 Untouched[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  CopyBytes(Top, Buffer, 0x20);
  // The expected strings repeat the text of the checks, so rewording a check in an operation means
  // changing it here too.
  EXPECT_EQ(Reports(), Texts{"(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"});
  CopyBytes(Buffer, Top, 0x20);
  EXPECT_EQ(Reports(), Texts{"(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"});
  // Only the first check that fails is reported.
  CopyBytes(nullptr, Top, 0x20);
  EXPECT_EQ(Reports(), Texts{"DestinationBuffer != ((void *) 0)"});
  // Equal pointers do nothing, checked or not.
  EXPECT_EQ(CopyBytes(nullptr, nullptr, 5), nullptr);
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 5), 0);
  EXPECT_TRUE(Reports().empty());
  // A rejected compare returns 0, the same as for equal blocks. Only the report tells them apart.
  EXPECT_EQ(CompareBytes(Buffer, Top, 0x20), 0);
  EXPECT_EQ(Reports(), Texts{"(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"});
  EXPECT_EQ(CompareBytes(nullptr, Buffer, 4), 0);
  EXPECT_EQ(Reports(), Texts{"DestinationBuffer != ((void *) 0)"});
  EXPECT_EQ(CompareBytes(Buffer, nullptr, 4), 0);
  EXPECT_EQ(Reports(), Texts{"SourceBuffer != ((void *) 0)"});
  ZeroBytes(nullptr, 4);
  EXPECT_EQ(Reports(), Texts{"Buffer != ((void *) 0)"});
  // One byte too many: this form of the check allows up to 0x0F + 1 = 0x10.
  ZeroBytes(Top, 0x11);
  EXPECT_EQ(Reports(), Texts{"Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"});
  FillWords16(Buffer + 1, 4, 0);
  EXPECT_EQ(Reports(), Texts{"(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0"});
  FillWords16(Buffer, 3, 0);
  EXPECT_EQ(Reports(), Texts{"(Length & (sizeof (Value) - 1)) == 0"});
  FillWords16(Top, 0x20, 0);
  EXPECT_EQ(Reports(), Texts{"(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)"});
  FillBytes(nullptr, 3, 0);
  EXPECT_EQ(Reports(), Texts{"Buffer != ((void *) 0)"});
  // The scan needs an address that is a multiple of 4, the size of Data1. Offset 2 fails that
  // before any slot is read.
  EXPECT_EQ(FindGuidInBuffer(Buffer + 2, 16, &kGuid), nullptr);
  EXPECT_EQ(Reports(), Texts{"((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0"});
  EXPECT_EQ(FindGuidInBuffer(Buffer, 12, &kGuid), nullptr);
  EXPECT_EQ(Reports(), Texts{"(Length & (sizeof (*GuidPtr) - 1)) == 0"});
  EXPECT_EQ(FindGuidInBuffer(Top, 0x20, &kGuid), nullptr);
  EXPECT_EQ(Reports(), Texts{"Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"});
  EXPECT_FALSE(CompareGuid(nullptr, &kGuid));
  EXPECT_EQ(Reports(), Texts{"Guid1 != ((void *) 0)"});

  // Several calls above had Buffer as their destination, and none of them may have stored anything
  // before backing out.
  EXPECT_EQ(0, std::memcmp(Buffer, Untouched, sizeof(Buffer)));
  // Each report waited once for a debugger, which let the operation return.
  EXPECT_EQ(Vm.DebuggerWaits, Seen);
}

// In the builds with the address sanitizer, a block moved over itself that
// reaches a byte outside its heap block, or a freed block, is reported by
// the sanitizer as any other copy is: the medium and the long copies, up
// and down, with the bad byte on the side written or on the side read.
TEST(MemoryDeathTest, AnOverlappingMoveOverAPoisonedByteIsReported) {
  if (!kMachineChecksMoves) {
    GTEST_SKIP() << "built without the address sanitizer";
  }
  // To and From are offsets from the start of a block of Block bytes, and Report is a pattern that
  // the sanitizer's message must match.
  struct Case {
    UINTN Block, Length;
    INTN To, From;
    bool Freed;
    const char *Report;
  };
  // In the first four cases one side runs past the end of the block, and in the fifth the
  // destination starts 8 bytes before it. In the last, both ranges lie inside the block, so the
  // fault comes from the freed memory alone.
  const Case Cases[] = {
      {200, 200, 1, 0, false, "heap-buffer-overflow.*WRITE of size 200"},
      {200, 200, 0, 1, false, "heap-buffer-overflow.*READ of size 200"},
      {4096, 4096, 16, 0, false, "heap-buffer-overflow.*WRITE of size 4096"},
      {4096, 4096, 0, 16, false, "heap-buffer-overflow.*READ of size 4096"},
      {4096, 4000, -8, 0, false, "heap-buffer-overflow.*WRITE of size 4000"},
      {4096, 4000, 8, 40, true, "heap-use-after-free.*READ of size 4000"},
  };
  for (const Case &C : Cases) {
    // The statement runs in a child process, so the expected crash ends that child and the loop
    // goes on to the next case.
    EXPECT_DEATH(
        {
          UINT8 *Block = new UINT8[C.Block]();
          if (C.Freed) {
            delete[] Block;
          }
          CopyBytes(Block + C.To, Block + C.From, C.Length);
        },
        C.Report)
        << "length " << C.Length << " to " << C.To << " from " << C.From;
  }
}

}  // namespace
