// The IFR opcode builder, read back by a reader of its own: each opcode's
// length is the size of its UEFI structure, the lengths add up to what the
// buffer used, and the fields sit at their offsets.
#include "HiiLibFixture.h"

namespace test {
namespace {

// One opcode copied out of the buffer, so it stays readable after the buffer grows or is
// destroyed. Length and Scope come from the same header byte: the low seven bits and the top bit.
struct OpCode {
  uint8_t Number;
  uint8_t Length;
  bool Scope;
  ByteVector Bytes;
  // Little-endian and free of alignment, as opcode fields can sit at odd offsets: bytes 01 10 read
  // as 0x1001. Offset + 1 must lie inside the opcode.
  uint16_t U16(size_t Offset) const { return Bytes[Offset] | (Bytes[Offset + 1] << 8); }
};

// Reads a buffer's opcodes by their headers; fails the test on a length
// that is 0 or runs past what the buffer used.
std::vector<OpCode> Read(VOID *Handle) {
  auto *B = static_cast<IFR_OPCODE_BUFFER *>(Handle);
  std::vector<OpCode> Out;
  size_t Offset = 0;
  while (Offset < B->Used) {
    uint8_t Length = B->Data[Offset + 1] & 0x7F;
    // The header alone takes 2 bytes, so a smaller length is wrong, and refusing it also keeps the
    // loop moving forward.
    if (Length < 2 || Offset + Length > B->Used) {
      ADD_FAILURE() << "opcode at " << Offset << " has length " << int(Length);
      break;
    }
    Out.push_back({B->Data[Offset], Length, (B->Data[Offset + 1] & 0x80) != 0,
                   ByteVector(B->Data + Offset, B->Data + Offset + Length)});
    Offset += Length;
  }
  EXPECT_EQ(B->Used, Offset) << "the opcodes' lengths add up to the bytes used";
  return Out;
}

using OpCodeBuilder = HiiLibTest;

TEST_F(OpCodeBuilder, EachCreatorWritesItsStructure) {
  VOID *H = CreateOpCodeBuffer();
  VOID *Options = CreateOpCodeBuffer();
  ASSERT_NE(nullptr, H);
  EmitEndOpCode(H);
  EmitSubtitleOpCode(H, 0x11, 0x12, 0x01, 1);
  EmitGotoOpCode(H, 0x1001, 0x21, 0x22, EFI_IFR_FLAG_CALLBACK, 0x2001);
  // The two calls differ in the last string id: 0 gives the 33-byte form, and a non-zero id adds
  // its own 2 bytes for 35.
  EmitCrossFormSetGotoOpCode(H, 0x1002, 0x31, 0x32, 0x04, 0x3001, 0x3002, &kFormSetGuid, 0);
  EmitCrossFormSetGotoOpCode(H, 0x1003, 0x41, 0x42, 0, 0x4001, 0x4002, &kFormSetGuid, 0x4003);
  EmitActionOpCode(H, 0x5001, 0x51, 0x52, EFI_IFR_FLAG_CALLBACK, 0x5003);
  EmitCheckBoxOpCode(H, 0x6001, 0x1000, 0x0123, 0x61, 0x62, 0x04, EFI_IFR_CHECKBOX_DEFAULT);
  EmitOneOfOptionOpCode(Options, 0x71, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_32, 0x11223344);
  // A time takes the low three bytes of the value, lowest first, so 0x563412 is stored as 12 34
  // 56.
  EmitOneOfOptionOpCode(Options, 0x72, 0, EFI_IFR_TYPE_TIME, 0x563412);
  // The options are built in a buffer of their own and copied in behind the question, followed by
  // an END. Nine calls on H thus give twelve opcodes.
  EmitOneOfOpCode(H, 0x8001, 0x1000, 0x0456, 0x81, 0x82, 0, EFI_IFR_NUMERIC_SIZE_2, Options);
  auto *L = reinterpret_cast<IFR_GUID_LABEL *>(EmitLabelGuidOpCode(H, &gIfrExtensionGuid, nullptr, sizeof(IFR_GUID_LABEL)));
  // L points into the buffer's data, so it has to be filled in before another opcode is emitted,
  // which could move that data. ExtendOpCode is left alone and is expected to read 0 below.
  L->Number = 0xFFFF;

  // (opcode, length, scope): the UEFI structure sizes.
  struct Expected {
    uint8_t Number;
    uint8_t Length;
    bool Scope;
  } Want[] = {{EFI_IFR_END_OP, 2, false},         {EFI_IFR_SUBTITLE_OP, 7, true},      {EFI_IFR_REF_OP, 15, false},
              {EFI_IFR_REF_OP, 33, false},        {EFI_IFR_REF_OP, 35, false},         {EFI_IFR_ACTION_OP, 15, false},
              {EFI_IFR_CHECKBOX_OP, 14, false},   {EFI_IFR_ONE_OF_OP, 20, true},       {EFI_IFR_ONE_OF_OPTION_OP, 10, false},
              {EFI_IFR_ONE_OF_OPTION_OP, 9, false}, {EFI_IFR_END_OP, 2, false},        {EFI_IFR_GUID_OP, 21, false}};
  std::vector<OpCode> Ops = Read(H);
  // An ASSERT, because the checks below index Ops by fixed positions.
  ASSERT_EQ(std::size(Want), Ops.size());
  for (size_t I = 0; I < Ops.size(); ++I) {
    EXPECT_EQ(Want[I].Number, Ops[I].Number) << I;
    EXPECT_EQ(Want[I].Length, Ops[I].Length) << I;
    EXPECT_EQ(Want[I].Scope, Ops[I].Scope) << I;
  }
  // Fields at the offsets of the question header and each body.
  EXPECT_EQ(0x11, Ops[1].U16(2));
  EXPECT_EQ(0x12, Ops[1].U16(4));
  EXPECT_EQ(0x01, Ops[1].Bytes[6]);
  // A question opcode has its prompt at 2, help at 4, question id at 6, variable store at 8,
  // variable offset at 10 and flags at 12. What is special to the opcode starts at 13.
  EXPECT_EQ((std::vector<uint16_t>{0x21, 0x22, 0x2001}), (std::vector<uint16_t>{Ops[2].U16(2), Ops[2].U16(4), Ops[2].U16(6)}));
  EXPECT_EQ(EFI_IFR_FLAG_CALLBACK, Ops[2].Bytes[12]);
  EXPECT_EQ(0x1001, Ops[2].U16(13));
  // The longer goto continues with the target question at 15, the form set GUID at 17 and, in the
  // 35-byte form, the string id at 33.
  EXPECT_EQ(0x3002, Ops[3].U16(15));
  EXPECT_EQ(0, std::memcmp(Ops[3].Bytes.data() + 17, &kFormSetGuid, 16));
  EXPECT_EQ(0x4003, Ops[4].U16(33));
  EXPECT_EQ(0x5003, Ops[5].U16(13));
  EXPECT_EQ(0x1000, Ops[6].U16(8));
  EXPECT_EQ(0x0123, Ops[6].U16(10));
  EXPECT_EQ(EFI_IFR_CHECKBOX_DEFAULT, Ops[6].Bytes[13]);
  EXPECT_EQ(0x0456, Ops[7].U16(10));
  EXPECT_EQ(EFI_IFR_NUMERIC_SIZE_2, Ops[7].Bytes[13]);
  // An option's value starts at 6 and is cut to its type, 4 bytes here, so the opcode ends with
  // it.
  EXPECT_EQ((ByteVector{0x44, 0x33, 0x22, 0x11}), ByteVector(Ops[8].Bytes.begin() + 6, Ops[8].Bytes.end()));
  EXPECT_EQ(EFI_IFR_TYPE_NUM_SIZE_32, Ops[8].Bytes[5]);
  EXPECT_EQ((ByteVector{0x12, 0x34, 0x56}), ByteVector(Ops[9].Bytes.begin() + 6, Ops[9].Bytes.end()));
  EXPECT_EQ(0, std::memcmp(Ops[11].Bytes.data() + 2, &gIfrExtensionGuid, 16));
  // The byte at 18, after the GUID, is the untouched ExtendOpCode; the label number follows.
  EXPECT_EQ((ByteVector{0, 0xFF, 0xFF}), ByteVector(Ops[11].Bytes.begin() + 18, Ops[11].Bytes.end()));
  DestroyOpCodeBuffer(Options);
  DestroyOpCodeBuffer(H);
}

TEST_F(OpCodeBuilder, SizesFollowTheValueAndNumericSizes) {
  // Fourteen fixed bytes plus minimum, maximum and step in the chosen width: 14 + 3 * 1 = 17, 14 +
  // 3 * 2 = 20, 14 + 3 * 4 = 26 and 14 + 3 * 8 = 38.
  struct OneOfCase {
    uint8_t Flags;
    uint8_t Length;
  } OneOfs[] = {{EFI_IFR_NUMERIC_SIZE_1, 17}, {EFI_IFR_NUMERIC_SIZE_2, 20}, {EFI_IFR_NUMERIC_SIZE_4, 26},
                {EFI_IFR_NUMERIC_SIZE_8, 38}};
  for (const OneOfCase &C : OneOfs) {
    VOID *H = CreateOpCodeBuffer();
    VOID *Options = CreateOpCodeBuffer();
    // The display flag shares a byte with the size, so the creator has to mask the size out before
    // it works out the length.
    UINT8 *Question = EmitOneOfOpCode(H, 1, 2, 3, 4, 5, 0, C.Flags | EFI_IFR_DISPLAY_UINT_HEX, Options);
    ASSERT_NE(nullptr, Question);
    EXPECT_EQ(C.Length, Question[1] & 0x7F);
    // Options is empty, so just the 2 bytes of the END come after the question.
    EXPECT_EQ(C.Length + 2u, static_cast<IFR_OPCODE_BUFFER *>(H)->Used);  // and its END
    DestroyOpCodeBuffer(Options);
    DestroyOpCodeBuffer(H);
  }
  // Indexed by option type: 6 fixed bytes plus a value of 1, 2, 4, 8, 1, 3, 4 or 2 bytes.
  const uint8_t OptionLengths[] = {7, 8, 10, 14, 7, 9, 10, 8};
  VOID *H = CreateOpCodeBuffer();
  for (uint8_t Type = 0; Type < 8; ++Type) {
    UINT8 *Option = EmitOneOfOptionOpCode(H, 1, 0, Type, 0);
    ASSERT_NE(nullptr, Option);
    // Compared without a mask, which also shows that an option opens no scope.
    EXPECT_EQ(OptionLengths[Type], Option[1]) << int(Type);
  }
  // A type past the table of value sizes writes nothing.
  UINTN Used = static_cast<IFR_OPCODE_BUFFER *>(H)->Used;
  for (uint8_t Type : std::initializer_list<uint8_t>{EFI_IFR_TYPE_OTHER, EFI_IFR_TYPE_BUFFER, 0xFF}) {
    EXPECT_EQ(nullptr, EmitOneOfOptionOpCode(H, 1, 0, Type, 0)) << int(Type);
  }
  EXPECT_EQ(Used, static_cast<IFR_OPCODE_BUFFER *>(H)->Used);
  // Called for its own checks: the refused types must not have left a partial opcode behind.
  Read(H);
  DestroyOpCodeBuffer(H);
}

TEST_F(OpCodeBuilder, BuffersGrowAndKeepWhatTheyHold) {
  VOID *H = CreateOpCodeBuffer();
  auto *B = static_cast<IFR_OPCODE_BUFFER *>(H);
  EXPECT_EQ(512u, B->Capacity);
  EXPECT_EQ(0u, B->Used);
  UINT8 *Space = ReserveOpCodeSpace(H, 600);
  ASSERT_EQ(B->Data, Space);
  // Growth adds the request and another 512 to the old capacity, giving 1624. B still holds
  // because the handle stays the same while its Data may move.
  EXPECT_EQ(512u + 600 + 512, B->Capacity);
  EXPECT_EQ(600u, B->Used);
  DestroyOpCodeBuffer(H);

  // A buffer appended to itself while it grows copies its old contents.
  H = CreateOpCodeBuffer();
  B = static_cast<IFR_OPCODE_BUFFER *>(H);
  // 70 subtitles of 7 bytes use 490 of the 512, so appending as much again has to grow the buffer
  // while it is also the source.
  for (int I = 0; I < 70; ++I) {
    EmitSubtitleOpCode(H, static_cast<EFI_STRING_ID>(I), 0, 0, 0);
  }
  ASSERT_NE(nullptr, AppendRawOpCodes(H, H));
  std::vector<OpCode> Ops = Read(H);
  ASSERT_EQ(140u, Ops.size());
  // The last of the copies carries prompt 69, so the second half is the first one over again.
  EXPECT_EQ(69, Ops[139].U16(2));

  // A buffer that cannot grow stays as it was.
  UINTN Used = B->Used;
  ByteVector Before(B->Data, B->Data + Used);
  Boot.SetMemoryLimit(0);
  // With bytes already in use, a request for the whole capacity can't fit, so it needs an
  // allocation, which the limit refuses.
  EXPECT_EQ(nullptr, ReserveOpCodeSpace(H, B->Capacity));
  // The question alone would fit, but the buffer's 980 bytes would not fit a second time. The
  // failure must leave no half-written question, as the checks of Used and the old bytes show.
  EXPECT_EQ(nullptr, EmitOneOfOpCode(H, 1, 2, 3, 4, 5, 0, 0, H));
  Boot.SetMemoryLimit(UINT64_MAX);
  EXPECT_EQ(Used, B->Used);
  EXPECT_EQ(Before, ByteVector(B->Data, B->Data + Used));
  // One assertion for each refused growth, and none from the successful steps before them.
  EXPECT_EQ(std::vector<std::string>({"Buffer != ((void *) 0)", "Buffer != ((void *) 0)"}), Asserts());
  DestroyOpCodeBuffer(H);

  // An opcode longer than a header can say is refused.
  H = CreateOpCodeBuffer();
  UINT8 Template[0x80] = {};
  // 0x70 + 0x10 is 0x80, one more than the seven length bits can hold.
  EXPECT_EQ(nullptr, EmitExtendedOpCode(H, Template, EFI_IFR_GUID_OP, 0x70, 0x10, 0));
  EXPECT_EQ(0u, static_cast<IFR_OPCODE_BUFFER *>(H)->Used);
  // Just the last entry is compared, since the list still holds the two assertions from above.
  EXPECT_EQ("(OpCodeSize + ExtensionSize) <= 0x7F", Asserts().back());
  DestroyOpCodeBuffer(H);
}

}  // namespace
}  // namespace test
