// The database parts (see PcdImage.h).
#include "PcdImage.h"

#include <Guid/PcdDatabase.h>

#include <algorithm>
#include <cstring>

namespace pcdtool {

namespace {

// Lays out each database part as one block of bytes whose tables refer to each other by offset.
// BuildPart first fills the string pool, then fixes where each table lies, then places the slots
// and forms the token entries, and writes it all out at the end. The order is needed because slot
// offsets count from the start of the part, so everything before the slots must have its final
// size first. BuildDatabase chooses each part's tokens, lets the DXE numbers continue after the
// PEI ones and checks the limits on counts and size.
size_t Align(size_t Value, size_t To) { return (Value + To - 1) / To * To; }

// Writes the low byte first at any alignment, as the two wider forms do. The buffer must already
// reach that far; none of them grows it.
void Put16(Bytes &B, size_t At, uint16_t V) {
  B[At] = static_cast<uint8_t>(V);
  B[At + 1] = static_cast<uint8_t>(V >> 8);
}
void Put32(Bytes &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; I++) {
    B[At + I] = static_cast<uint8_t>(V >> (8 * I));
  }
}
void Put64(Bytes &B, size_t At, uint64_t V) {
  for (int I = 0; I < 8; I++) {
    B[At + I] = static_cast<uint8_t>(V >> (8 * I));
  }
}

uint32_t DatumBits(Datum Type) {
  switch (Type) {
    case Datum::Boolean:
      // A BOOLEAN shares the UINT8 type and is told apart by one more flag.
      return (PCD_DATUM_TYPE_UINT8 << PCD_DATUM_TYPE_SHIFT) | PCD_TOKEN_BOOLEAN;
    case Datum::Uint8:
      return PCD_DATUM_TYPE_UINT8 << PCD_DATUM_TYPE_SHIFT;
    case Datum::Uint16:
      return PCD_DATUM_TYPE_UINT16 << PCD_DATUM_TYPE_SHIFT;
    case Datum::Uint32:
      return PCD_DATUM_TYPE_UINT32 << PCD_DATUM_TYPE_SHIFT;
    case Datum::Uint64:
      return PCD_DATUM_TYPE_UINT64 << PCD_DATUM_TYPE_SHIFT;
    case Datum::Pointer:
      return PCD_DATUM_TYPE_POINTER << PCD_DATUM_TYPE_SHIFT;
  }
  return 0;
}

// A growing area of bytes whose offsets are relative to its own start.
struct Area {
  Bytes Data;
  // Pads to Alignment, reserves Size zeroed bytes and copies Value to their start. Value must not
  // be longer than Size; when it is shorter the rest stays zero, which is how names get their
  // terminators. With 5 bytes present, adding 4 with alignment 4 returns 8 and leaves 12.
  size_t Add(const Bytes &Value, size_t Size, size_t Alignment) {
    size_t At = Align(Data.size(), Alignment);
    Data.resize(At + Size, 0);
    std::copy(Value.begin(), Value.end(), Data.begin() + static_cast<std::ptrdiff_t>(At));
    return At;
  }
};

// One part, with the system-wide number of its first token minus one.
Bytes BuildPart(const Description &D, const std::vector<const TokenDescription *> &Tokens, size_t Base,
                const char *What) {
  std::vector<GuidValue> Guids;
  // Returns the GUID's index, adding it on first sight. The list's length fixes the offsets after
  // it, so every GUID has to be added before SkuList is worked out; the later calls just look one
  // up.
  auto GuidIndex = [&](const GuidValue &G) {
    auto It = std::find(Guids.begin(), Guids.end(), G);
    if (It != Guids.end()) {
      return static_cast<uint16_t>(It - Guids.begin());
    }
    Guids.push_back(G);
    return static_cast<uint16_t>(Guids.size() - 1);
  };
  size_t ExCount = 0;
  for (const TokenDescription *T : Tokens) {
    ExCount += T->ExNumber ? 1 : 0;
  }

  // The string pool: names, variable names, and room for the pool values.
  Area Pool;
  std::map<std::string, size_t> AsciiNames;
  auto Ascii = [&](const std::string &S) {
    auto It = AsciiNames.find(S);
    if (It != AsciiNames.end()) {
      return It->second;
    }
    Bytes B(S.begin(), S.end());
    // The extra byte is the terminator. Equal names share one copy, so a space used by many tokens
    // is stored once.
    size_t At = Pool.Add(B, B.size() + 1, 1);
    AsciiNames.emplace(S, At);
    return At;
  };
  struct NameEntry {
    size_t Space, Name;
  };
  std::vector<NameEntry> Names;
  if (D.Names) {
    for (const TokenDescription *T : Tokens) {
      Names.push_back({Ascii(T->Space), Ascii(T->Name)});
    }
  }
  std::vector<size_t> VariableNames;
  for (const TokenDescription *T : Tokens) {
    // Tokens without a variable get a 0 that is not read, which keeps the list in step with
    // Tokens.
    size_t At = 0;
    if (T->Hii) {
      Bytes B;
      for (char16_t C : T->VariableName) {
        B.push_back(static_cast<uint8_t>(C));
        B.push_back(static_cast<uint8_t>(C >> 8));
      }
      // The two extra bytes end the UTF-16 name, and the alignment of 2 suits its characters.
      At = Pool.Add(B, B.size() + 2, 2);
    }
    VariableNames.push_back(At);
  }
  // The pool areas of VOID* values: each value of each SKU has its maximum.
  std::vector<std::vector<size_t>> PoolValues(Tokens.size());
  for (size_t I = 0; I < Tokens.size(); I++) {
    const TokenDescription &T = *Tokens[I];
    bool InPool = T.Type == Datum::Pointer && !T.Inline && !T.VpdAddress;
    if (!InPool) {
      continue;
    }
    // Entry 0 is the default and entry S belongs to SkuValues[S - 1]; the slots below are made in
    // the same order.
    PoolValues[I].push_back(Pool.Add(T.Value, T.Size(), 8));
    for (const auto &[Sku, Value] : T.SkuValues) {
      PoolValues[I].push_back(Pool.Add(Value, T.Size(), 8));
    }
  }

  // The tables before the pool, whose sizes are known now.
  size_t SizeEntries = 0;
  for (const TokenDescription *T : Tokens) {
    if (T->Type == Datum::Pointer) {
      // A VOID* token needs its maximum and one current size for each value: 2 without SKUs, and 4
      // with two of them. This must agree with the number pushed to SizeListValues later, or the
      // list would run into the next table.
      SizeEntries += !T->SkuValues.empty() && !T->VpdAddress ? 1 + 1 + T->SkuValues.size() : 2;
    }
  }
  size_t TokenTable = sizeof(PCD_DATABASE_IMAGE);
  size_t ExMap = Align(TokenTable + 4 * Tokens.size(), 8);
  size_t GuidList = Align(ExMap + 8 * ExCount, 8);
  // Every GUID the part names: the ex tokens' spaces, then the variables'.
  for (const TokenDescription *T : Tokens) {
    if (T->ExNumber) {
      // The lookup finds the space because ParseDescription refuses a token whose space is not
      // declared.
      GuidIndex(D.Spaces.at(T->Space));
    }
  }
  for (const TokenDescription *T : Tokens) {
    if (T->Hii) {
      GuidIndex(T->Vendor);
    }
  }
  size_t SkuList = Align(GuidList + 16 * Guids.size(), 8);
  size_t SizeList = Align(SkuList + 8 + 8 * D.Skus.size(), 8);
  // Offset 0 stands for no name list; the header lies there, so a real list cannot.
  size_t NameList = D.Names ? Align(SizeList + 2 * SizeEntries, 8) : 0;
  size_t StringPool = Align((D.Names ? NameList + 8 * Tokens.size() : SizeList + 2 * SizeEntries), 8);
  // An Area aligns relative to its own start. As the pool and the slots both begin on a multiple
  // of 8, alignments of 2, 4 and 8 hold within the whole part too.
  size_t SlotBase = Align(StringPool + Pool.Data.size(), 8);

  // The slots: everything with a value to hold, then (after the image) the
  // zero-filled slots of plain values that are all zero.
  Area Slots;
  std::vector<uint32_t> Entries(Tokens.size());
  std::vector<uint16_t> SizeListValues;
  struct ZeroSlot {
    size_t Token, Size;
  };
  std::vector<ZeroSlot> ZeroSlots;
  auto Absolute = [&](size_t InSlots) { return SlotBase + InSlots; };
  for (size_t I = 0; I < Tokens.size(); I++) {
    const TokenDescription &T = *Tokens[I];
    const size_t Size = T.Size();
    const bool Sku = !T.SkuValues.empty();
    // Points at the values inside the description, the default first, then the SKU values in their
    // order.
    std::vector<const Bytes *> Values{&T.Value};
    for (const auto &[Id, Value] : T.SkuValues) {
      Values.push_back(&Value);
    }
    uint32_t Kind;
    size_t Slot;
    if (T.VpdAddress) {
      Kind = PCD_KIND_VPD;
      // The slot holds the 4-byte address, not the value.
      Bytes A(4);
      Put32(A, 0, *T.VpdAddress);
      Slot = Absolute(Slots.Add(A, 4, 4));
    } else if (T.Hii) {
      bool PoolDefault = T.Type == Datum::Pointer;
      Kind = PoolDefault ? PCD_KIND_HII_STRING : PCD_KIND_HII;
      size_t Default;
      if (PoolDefault) {
        Bytes A(4);
        Put32(A, 0, static_cast<uint32_t>(PoolValues[I][0]));
        Default = Absolute(Slots.Add(A, 4, 4));
      } else {
        // Numbers are 1, 2, 4 or 8 bytes wide, so each default is aligned to its own width.
        Default = Absolute(Slots.Add(T.Value, Size, std::min<size_t>(Size, 8)));
      }
      Bytes R(sizeof(PCD_HII_VALUE_RECORD));
      Put32(R, OFFSET_OF(PCD_HII_VALUE_RECORD, NameOffset), static_cast<uint32_t>(VariableNames[I]));
      Put32(R, OFFSET_OF(PCD_HII_VALUE_RECORD, DefaultOffset), static_cast<uint32_t>(Default));
      Put16(R, OFFSET_OF(PCD_HII_VALUE_RECORD, GuidIndex), GuidIndex(T.Vendor));
      Put16(R, OFFSET_OF(PCD_HII_VALUE_RECORD, VariableOffset), T.VariableOffset);
      Put32(R, OFFSET_OF(PCD_HII_VALUE_RECORD, Attributes), T.Attributes);
      Put16(R, OFFSET_OF(PCD_HII_VALUE_RECORD, AccessFlags), T.ReadOnly ? PCD_HII_READ_ONLY : 0);
      Slot = Absolute(Slots.Add(R, R.size(), 4));
    } else if (T.Type == Datum::Pointer && !T.Inline) {
      Kind = PCD_KIND_STRING;
      size_t First = 0;
      // Each value gets a 4-byte slot with its offset within the string pool. Nothing is added in
      // between, so value S has its slot at First + 4 * S, and the first offset is enough to find
      // them all.
      for (size_t S = 0; S < Values.size(); S++) {
        Bytes A(4);
        Put32(A, 0, static_cast<uint32_t>(PoolValues[I][S]));
        size_t At = Absolute(Slots.Add(A, 4, 4));
        First = S == 0 ? At : First;
      }
      Slot = First;
    } else {
      Kind = PCD_KIND_IN_PLACE;
      bool AllZero = true;
      for (const Bytes *V : Values) {
        AllZero = AllZero && std::all_of(V->begin(), V->end(), [](uint8_t B) { return B == 0; });
      }
      // A zero value can move behind the image when it stands alone. Values for several SKUs stay
      // in the image, where they lie one after another in SKU order.
      if (AllZero && !Sku) {
        ZeroSlots.push_back({I, Size});
        // The 0 leaves the offset bits of the entry clear, so the real offset can be ORed in once
        // the image's length is known.
        Slot = 0;  // placed after the image
      } else {
        size_t First = 0;
        for (size_t S = 0; S < Values.size(); S++) {
          // For numbers the width is also the alignment, so the values follow without gaps: for a
          // UINT32, value S is at First + 4 * S. The lower bound of 1 keeps Align from dividing by
          // zero for an empty inline value.
          size_t At = Absolute(Slots.Add(*Values[S], Size, std::clamp<size_t>(Size, 1, 8)));
          First = S == 0 ? At : First;
        }
        Slot = First;
      }
    }
    uint32_t Entry = DatumBits(T.Type) | Kind;
    if (Sku) {
      // The list is a count and then the ids in the order of the values, with 0 for the default.
      // Values for SKUs 0, 2 and 5 give 3, 0, 2, 5 in 32 bytes.
      Bytes List(8 + 8 * Values.size());
      Put64(List, 0, Values.size());
      Put64(List, 8, 0);
      for (size_t S = 1; S < Values.size(); S++) {
        Put64(List, 8 + 8 * S, T.SkuValues[S - 1].first);
      }
      size_t ListAt = Absolute(Slots.Add(List, List.size(), 8));
      // The entry of a SKU-enabled token points at this pair of offsets, first value slot and id
      // list, instead of at the value. Slot is stored before it is replaced, so the order of these
      // lines matters.
      Bytes Selector(8);
      Put32(Selector, 0, static_cast<uint32_t>(Slot));
      Put32(Selector, 4, static_cast<uint32_t>(ListAt));
      Slot = Absolute(Slots.Add(Selector, 8, 8));
      Entry |= PCD_TOKEN_SKU_ENABLED;
    }
    // The offset shares the word with the type and kind bits. Whether it fits is checked once all
    // slots are placed, and entries that went too far are thrown away with the part.
    Entries[I] = Entry | static_cast<uint32_t>(Slot);
    if (T.Type == Datum::Pointer) {
      // Order within a token: maximum size, size of the default, then the sizes of the SKU values.
      SizeListValues.push_back(static_cast<uint16_t>(Size));
      SizeListValues.push_back(static_cast<uint16_t>(T.Value.size()));
      if (Sku && !T.VpdAddress) {
        for (const auto &[Id, Value] : T.SkuValues) {
          SizeListValues.push_back(static_cast<uint16_t>(Value.size()));
        }
      }
    }
  }
  size_t ImageLength = Align(SlotBase + Slots.Data.size(), 8);
  size_t ZeroFill = 0;
  for (const ZeroSlot &Z : ZeroSlots) {
    // Offsets run on past the end of the image, whose header gives just the size of this area.
    // With an image of 0x100 bytes, a 1-byte slot goes to 0x100 and a 4-byte slot to 0x104, which
    // makes ZeroFill 8.
    size_t At = Align(ImageLength + ZeroFill, std::clamp<size_t>(Z.Size, 1, 8));
    Entries[Z.Token] |= static_cast<uint32_t>(At);
    ZeroFill = At + Z.Size - ImageLength;
  }
  ZeroFill = Align(ZeroFill, 8);
  // The zero-filled area counts too, since token entries point into it. Passing this test means
  // that every slot offset fits in 20 bits.
  if (ImageLength + ZeroFill > 0xFFFFF) {
    throw Error(std::string("the ") + What + " part's slots lie beyond what a token entry reaches (1 MiB)");
  }

  // Starts as zeros, so the padding between tables is zero without being written.
  Bytes Part(ImageLength, 0);
  const GUID Signature = PCD_DATABASE_SIGNATURE_GUID;
  std::memcpy(Part.data(), &Signature, 16);
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, FormatVersion), PCD_DATABASE_FORMAT_VERSION);
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, ImageLength), static_cast<uint32_t>(ImageLength));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, ZeroFillSize), static_cast<uint32_t>(ZeroFill));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, TokenTableOffset), static_cast<uint32_t>(TokenTable));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, ExTokenMapOffset), static_cast<uint32_t>(ExMap));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, GuidListOffset), static_cast<uint32_t>(GuidList));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, StringPoolOffset), static_cast<uint32_t>(StringPool));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, SizeListOffset), static_cast<uint32_t>(SizeList));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, SkuListOffset), static_cast<uint32_t>(SkuList));
  Put32(Part, OFFSET_OF(PCD_DATABASE_IMAGE, NameListOffset), static_cast<uint32_t>(NameList));
  Put16(Part, OFFSET_OF(PCD_DATABASE_IMAGE, LocalTokenCount), static_cast<uint16_t>(Tokens.size()));
  Put16(Part, OFFSET_OF(PCD_DATABASE_IMAGE, ExTokenCount), static_cast<uint16_t>(ExCount));
  Put16(Part, OFFSET_OF(PCD_DATABASE_IMAGE, GuidCount), static_cast<uint16_t>(Guids.size()));
  for (size_t I = 0; I < Tokens.size(); I++) {
    Put32(Part, TokenTable + 4 * I, Entries[I]);
  }
  size_t Ex = 0;
  for (size_t I = 0; I < Tokens.size(); I++) {
    if (Tokens[I]->ExNumber) {
      Put32(Part, ExMap + 8 * Ex, *Tokens[I]->ExNumber);
      // Token numbers start at 1 and run through both parts: with 10 PEI tokens, the first DXE
      // token is number 11.
      Put16(Part, ExMap + 8 * Ex + 4, static_cast<uint16_t>(Base + I + 1));
      Put16(Part, ExMap + 8 * Ex + 6, GuidIndex(D.Spaces.at(Tokens[I]->Space)));
      Ex++;
    }
  }
  for (size_t I = 0; I < Guids.size(); I++) {
    std::memcpy(Part.data() + GuidList + 16 * I, Guids[I].Bytes, 16);
  }
  Put64(Part, SkuList, D.Skus.size());
  for (size_t I = 0; I < D.Skus.size(); I++) {
    Put64(Part, SkuList + 8 + 8 * I, D.Skus[I]);
  }
  for (size_t I = 0; I < SizeListValues.size(); I++) {
    Put16(Part, SizeList + 2 * I, SizeListValues[I]);
  }
  // Names is empty when names are off, so nothing is written through the NameList of 0, which
  // would overwrite the header. The offsets count from the start of the pool.
  for (size_t I = 0; I < Names.size(); I++) {
    Put32(Part, NameList + 8 * I, static_cast<uint32_t>(Names[I].Space));
    Put32(Part, NameList + 8 * I + 4, static_cast<uint32_t>(Names[I].Name));
  }
  std::copy(Pool.Data.begin(), Pool.Data.end(), Part.begin() + static_cast<std::ptrdiff_t>(StringPool));
  std::copy(Slots.Data.begin(), Slots.Data.end(), Part.begin() + static_cast<std::ptrdiff_t>(SlotBase));
  return Part;
}

// A part's tokens in token order: the others first, the ex tokens last.
std::vector<const TokenDescription *> PartTokens(const Description &D, bool Dxe) {
  std::vector<const TokenDescription *> Tokens;
  // One pass for the tokens without an ex number and one for those with it; within each the file's
  // order is kept. The pointers refer into D.Tokens, so they are valid as long as the description
  // is left unchanged.
  for (bool Ex : {false, true}) {
    for (const TokenDescription &T : D.Tokens) {
      if (T.Dxe == Dxe && T.ExNumber.has_value() == Ex) {
        Tokens.push_back(&T);
      }
    }
  }
  return Tokens;
}

}  // namespace

DatabaseParts BuildDatabase(const Description &D) {
  DatabaseParts Parts;
  auto Pei = PartTokens(D, false);
  auto Dxe = PartTokens(D, true);
  if (Pei.size() * PCD_PEI_CALLBACKS_PER_TOKEN * 8 > PCD_PEI_PART_MAX_SIZE) {
    throw Error("the PEI part has " + std::to_string(Pei.size()) + " tokens; its callback table holds 1023");
  }
  // With at most 65535 tokens in both parts, the counts and the highest token number fit in the
  // 16-bit fields that BuildPart writes.
  if (Pei.size() + Dxe.size() > 0xFFFF) {
    throw Error("more than 65535 tokens");
  }
  Parts.PeiTokenCount = Pei.size();
  Parts.Pei = BuildPart(D, Pei, 0, "PEI");
  // Takes the PEI count as its base, so the DXE numbers follow without a gap.
  Parts.Dxe = BuildPart(D, Dxe, Pei.size(), "DXE");
  uint32_t PeiZeroFill;
  // BuildPart returns bytes alone, so the size of the zero-filled area is read back from the
  // header. It is not among the bytes but takes up memory, so it counts towards the limit.
  std::memcpy(&PeiZeroFill, Parts.Pei.data() + OFFSET_OF(PCD_DATABASE_IMAGE, ZeroFillSize), 4);
  if (Parts.Pei.size() + PeiZeroFill > PCD_PEI_PART_MAX_SIZE) {
    throw Error("the PEI part takes " + std::to_string(Parts.Pei.size() + PeiZeroFill) +
                " bytes; a HOB holds 65504");
  }
  return Parts;
}

}  // namespace pcdtool
