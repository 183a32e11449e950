// The independent reader of the tests (see FvReader.h).
#include "FvReader.h"

#include <Library/UefiCompressLib.h>

#include <cstdio>
#include <cstring>

namespace fvreader {

namespace {

// Kept in the byte order a volume header holds, so ReadVolume compares it with the bytes from
// GuidAt and needs no field swapping.
constexpr GuidBytes kFfs2 = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                             0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr GuidBytes kFfs3 = {0x7A, 0xC0, 0x73, 0x54, 0xCB, 0x3D, 0xCA, 0x4D,
                             0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A};
// Bounds the recursion between ReadSections and ReadVolume. Each nested section level and each
// volume inside a section adds one; the sections of a file share the depth of their volume. Depth
// 8 is still read, depth 9 is refused.
constexpr unsigned kMaxDepth = 8;
// What a standard-compressed section may decode to.
constexpr uint32_t kMaxDecoded = 256u << 20;

// These readers check no bounds: the caller must know that 2, 3, 4 or 8 bytes lie at P.
uint16_t Le16(const uint8_t *P) { return uint16_t(P[0] | P[1] << 8); }
uint32_t Le24(const uint8_t *P) { return uint32_t(P[0] | P[1] << 8 | P[2] << 16); }
// The high half is widened before the shift; a uint16_t would promote to a signed int, and a set
// top bit would not fit.
uint32_t Le32(const uint8_t *P) { return uint32_t(Le16(P) | uint32_t(Le16(P + 2)) << 16); }
uint64_t Le64(const uint8_t *P) { return Le32(P) | uint64_t(Le32(P + 4)) << 32; }

GuidBytes GuidAt(const uint8_t *P) {
  GuidBytes G;
  std::memcpy(G.data(), P, 16);
  return G;
}

Result Fail(Status Code, std::string Message) { return Result{Code, std::move(Message)}; }

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// A NUL-terminated UCS-2 text within Data (the terminator is required).
bool ReadUcs2(std::span<const uint8_t> Data, std::u16string &Out) {
  // A failed read leaves in Out the units found before the data ran out. Units after the first NUL
  // are ignored, and so is an odd last byte.
  Out.clear();
  for (size_t I = 0; I + 1 < Data.size(); I += 2) {
    char16_t C = char16_t(Le16(&Data[I]));
    if (C == 0) {
      return true;
    }
    Out.push_back(C);
  }
  return false;
}

// The data of a standard-compressed section, which must decode to Length
// bytes.
Result DecodeStandard(std::span<const uint8_t> Packed, uint32_t Length, const std::string &Where,
                      std::vector<uint8_t> &Decoded) {
  // Both limits are checked before anything is allocated: the library takes a 32-bit source size,
  // and Length comes from the image, so it could otherwise ask for up to 4 GiB.
  if (Packed.size() > 0xFFFFFFFFu || Length > kMaxDecoded) {
    return Fail(Status::BadSize, Where + ": uncompressed length " + Hex(Length) + " is larger than any volume");
  }
  UINT32 Original = 0, ScratchSize = 0;
  if (RETURN_ERROR(UefiDecompressGetInfo(Packed.data(), UINT32(Packed.size()), &Original, &ScratchSize))) {
    return Fail(Status::BadCompression, Where + ": no compressed data");
  }
  // The size inside the compressed stream must agree with the section's own field. Since Length is
  // already bounded, this also bounds the resize below.
  if (Original != Length) {
    return Fail(Status::BadSize, Where + ": compressed data of " + Hex(Original) + " bytes for a length of " +
                                     Hex(Length));
  }
  Decoded.resize(Original);
  std::vector<uint8_t> Scratch(ScratchSize);
  if (RETURN_ERROR(UefiDecompress(Packed.data(), UINT32(Packed.size()), Decoded.data(), Original, Scratch.data(),
                                  ScratchSize))) {
    return Fail(Status::BadCompression, Where + ": the compressed data does not decode");
  }
  return {};
}

}  // namespace

// The first three fields are stored little-endian and so are printed back to front: bytes 33 22 11
// 00 start the text as 00112233. The last eight bytes print in stored order. 36 characters and the
// NUL fill the buffer exactly.
std::string GuidText(const GuidBytes &G) {
  char Text[37];
  std::snprintf(Text, sizeof Text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", G[3], G[2],
                G[1], G[0], G[5], G[4], G[7], G[6], G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
  return Text;
}

// Walks sections laid end to end and recurses into those that hold others. Base is the position of
// Data's first byte and serves only the reported offsets and messages; bounds are checked against
// Data itself. Empty data gives no sections and succeeds. On a fault, Out keeps the sections read
// before it.
Result ReadSections(std::span<const uint8_t> Data, bool Ffs3, std::vector<SectionInfo> &Out, uint64_t Base,
                    unsigned Depth) {
  if (Depth > kMaxDepth) {
    return Fail(Status::TooDeep, "sections nest deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  uint64_t Offset = 0;
  while (Offset < Data.size()) {
    std::string Where = "section at " + Hex(Base + Offset);
    uint64_t Left = Data.size() - Offset;
    if (Left < 4) {
      return Fail(Status::Truncated, Where + ": header past the end of its file");
    }
    const uint8_t *Header = &Data[Offset];
    SectionInfo S;
    S.Type = Header[3];
    S.Offset = Base + Offset;
    S.Size = Le24(Header);
    S.HeaderSize = 4;
    // All ones in the 24-bit size means that the real size follows in a 32-bit field, which makes
    // the header 8 bytes long.
    if (S.Size == 0xFFFFFF) {
      if (!Ffs3) {
        return Fail(Status::NotSupported, Where + ": an extended section header outside an FFS3 volume");
      }
      if (Left < 8) {
        return Fail(Status::Truncated, Where + ": extended header past the end of its file");
      }
      S.Size = Le32(Header + 4);
      S.HeaderSize = 8;
      if (S.Size < 0xFFFFFF) {
        return Fail(Status::BadSize, Where + ": an extended header for a size that fits 24 bits");
      }
    }
    // Must come before Body is formed, where Size - HeaderSize would wrap. It also stops a zero
    // size from holding the walk in place.
    if (S.Size < S.HeaderSize) {
      return Fail(Status::BadSize, Where + ": size " + Hex(S.Size) + " is smaller than its header");
    }
    if (S.Size > Left) {
      return Fail(Status::Truncated, Where + ": size " + Hex(S.Size) + " runs past the end of its file");
    }
    std::span<const uint8_t> Body = Data.subspan(Offset + S.HeaderSize, S.Size - S.HeaderSize);
    uint64_t BodyBase = S.Offset + S.HeaderSize;
    Result R;
    switch (S.Type) {
      case 0x01: {  // compression
        // A 4-byte uncompressed length and a 1-byte compression type precede the data, hence the 5
        // skipped below.
        if (Body.size() < 5) {
          return Fail(Status::BadSize, Where + ": compression section without its fields");
        }
        uint32_t Length = Le32(Body.data());
        uint8_t Kind = Body[4];
        if (Kind == 0x00) {
          if (Length != Body.size() - 5) {
            return Fail(Status::BadSize, Where + ": uncompressed length " + Hex(Length) + " is not the data's");
          }
          R = ReadSections(Body.subspan(5), Ffs3, S.Children, BodyBase + 5, Depth + 1);
        } else if (Kind == 0x01) {
          std::vector<uint8_t> Decoded;
          R = DecodeStandard(Body.subspan(5), Length, Where, Decoded);
          if (R) {
            // Decoded bytes have no position in the image, so the offsets of these children count
            // from the start of the decoded data.
            R = ReadSections(Decoded, Ffs3, S.Children, 0, Depth + 1);
          }
        } else {
          return Fail(Status::NotSupported, Where + ": compression type " + Hex(Kind));
        }
        break;
      }
      case 0x02: {  // GUID-defined
        if (Body.size() < 20) {
          return Fail(Status::BadSize, Where + ": GUID-defined section without its fields");
        }
        S.Guid = GuidText(GuidAt(Body.data()));
        uint16_t DataOffset = Le16(Body.data() + 16);
        uint16_t Attributes = Le16(Body.data() + 18);
        // The data offset counts from the section's start, header included, so it is at least 4 +
        // 20 = 24, or 28 after an extended header. An offset equal to the size is accepted and
        // means no data.
        if (DataOffset < S.HeaderSize + 20 || DataOffset > S.Size) {
          return Fail(Status::BadSize, Where + ": data offset " + Hex(DataOffset) + " outside the section");
        }
        // Bit 0x01 says the data needs processing before it can be read as sections. Such a
        // section is reported with its GUID but without children.
        if ((Attributes & 0x01) == 0) {
          // Body starts after the header, so the header is taken off: offset 24 with a 4-byte
          // header skips 20 bytes of Body.
          uint64_t Skip = DataOffset - S.HeaderSize;
          R = ReadSections(Body.subspan(Skip), Ffs3, S.Children, BodyBase + Skip, Depth + 1);
        }
        break;
      }
      case 0x14:  // version
        // The text follows a 2-byte build number.
        if (Body.size() < 2 || !ReadUcs2(Body.subspan(2), S.Text)) {
          return Fail(Status::BadSize, Where + ": version text without its terminator");
        }
        break;
      case 0x15:  // user interface
        if (!ReadUcs2(Body, S.Text)) {
          return Fail(Status::BadSize, Where + ": name without its terminator");
        }
        break;
      case 0x17: {  // firmware volume image
        S.Volume.emplace_back();
        R = ReadVolume(Body, S.Volume.back(), BodyBase, Depth + 1);
        break;
      }
      default:
        break;
    }
    // R still holds its initial success for the section types that do not recurse.
    if (!R) {
      return R;
    }
    Out.push_back(std::move(S));
    // S has been moved from, so the size is read back from Out. Sections start on 4-byte
    // boundaries relative to Data: a size of 0x1D advances by 0x20. Passing the end this way just
    // ends the loop, so the last section needs no padding.
    Offset += (Out.back().Size + 3) & ~uint64_t(3);
  }
  return {};
}

// Checks the header first, then walks the files up to free space, then requires the rest to be
// erased. Image may be longer than the volume; bytes past the header's length are not looked at.
// Out is filled along the way, so after a failure it holds only what was read so far.
Result ReadVolume(std::span<const uint8_t> Image, VolumeInfo &Out, uint64_t Base, unsigned Depth) {
  if (Depth > kMaxDepth) {
    return Fail(Status::TooDeep, "volumes nest deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  std::string Where = "volume at " + Hex(Base);
  // 56 bytes of fixed fields and the smallest block map, one entry and the zero entry at 8 bytes
  // each.
  if (Image.size() < 56 + 16) {
    return Fail(Status::Truncated, Where + ": shorter than a volume header");
  }
  const uint8_t *H = Image.data();
  if (Le32(H + 40) != 0x4856465F) {
    return Fail(Status::BadSignature, Where + ": no _FVH signature");
  }
  GuidBytes FileSystem = GuidAt(H + 16);
  bool Ffs3 = FileSystem == kFfs3;
  if (!Ffs3 && FileSystem != kFfs2) {
    return Fail(Status::NotSupported, Where + ": file system " + GuidText(FileSystem) + " is neither FFS2 nor FFS3");
  }
  Out.FileSystem = Ffs3 ? "FFS3" : "FFS2";
  Out.Offset = Base;
  Out.Length = Le64(H + 32);
  Out.Attributes = Le32(H + 44);
  Out.ErasePolarity = (Out.Attributes & 0x800) != 0;
  uint16_t HeaderLength = Le16(H + 48);
  if (Out.Length > Image.size()) {
    return Fail(Status::Truncated, Where + ": length " + Hex(Out.Length) + " runs past its buffer");
  }
  // Keeps the reads of the checksum and block map loops inside the image. The multiple of 8 lets
  // the checksum go by whole 16-bit words and makes the header's end a valid file position.
  if (HeaderLength < 72 || HeaderLength > Out.Length || HeaderLength % 8 != 0) {
    return Fail(Status::BadSize, Where + ": header length " + Hex(HeaderLength));
  }
  uint16_t Sum = 0;
  // The stored checksum is part of the sum, so the 16-bit words of an intact header add up to
  // zero.
  for (size_t I = 0; I < HeaderLength; I += 2) {
    Sum = uint16_t(Sum + Le16(H + I));
  }
  if (Sum != 0) {
    return Fail(Status::BadChecksum, Where + ": header checksum");
  }
  // The block map covers the volume and ends with a zero entry.
  uint64_t Covered = 0;
  size_t Entry = 56;
  for (;; Entry += 8) {
    if (Entry + 8 > HeaderLength) {
      return Fail(Status::BadSize, Where + ": block map without its zero entry");
    }
    uint32_t Blocks = Le32(H + Entry), Length = Le32(H + Entry + 4);
    if (Blocks == 0 && Length == 0) {
      break;
    }
    // Widened before multiplying, as the product can exceed 32 bits. 16 blocks of 0x1000 bytes
    // cover 0x10000.
    Covered += uint64_t(Blocks) * Length;
  }
  if (Covered != Out.Length) {
    return Fail(Status::BadSize, Where + ": the block map covers " + Hex(Covered) + " bytes of " + Hex(Out.Length));
  }
  uint64_t First = HeaderLength;
  uint16_t ExtOffset = Le16(H + 52);
  // Zero means there is no extended header, and the files start right after the volume header.
  if (ExtOffset != 0) {
    if (ExtOffset < HeaderLength || uint64_t(ExtOffset) + 20 > Out.Length) {
      return Fail(Status::BadSize, Where + ": extended header outside the volume");
    }
    uint32_t ExtSize = Le32(H + ExtOffset + 16);
    if (ExtSize < 20 || ExtOffset + uint64_t(ExtSize) > Out.Length) {
      return Fail(Status::BadSize, Where + ": extended header size " + Hex(ExtSize));
    }
    Out.Name = GuidText(GuidAt(H + ExtOffset));
    // Files start on the next 8-byte boundary: an extended header at 0x60 of 0x14 bytes ends at
    // 0x74, so the first file lies at 0x78.
    First = (ExtOffset + uint64_t(ExtSize) + 7) & ~uint64_t(7);
  }
  uint8_t Erase = Out.ErasePolarity ? 0xFF : 0x00;
  std::span<const uint8_t> Volume = Image.first(Out.Length);

  uint64_t Offset = First;
  while (Offset + 24 <= Out.Length) {
    const uint8_t *F = &Volume[Offset];
    std::string FileWhere = "file at " + Hex(Base + Offset);
    // A file header made up wholly of erased bytes marks the end of the files.
    bool AllErased = true;
    for (int I = 0; I < 24; ++I) {
      AllErased = AllErased && F[I] == Erase;
    }
    if (AllErased) {
      break;  // free space
    }
    FileInfo Info;
    Info.Name = GuidText(GuidAt(F));
    Info.Type = F[18];
    Info.Offset = Base + Offset;
    uint8_t Attributes = F[19];
    bool Large = (Attributes & 0x01) != 0;
    Info.HeaderSize = Large ? 32 : 24;
    if (Large && !Ffs3) {
      return Fail(Status::NotSupported, FileWhere + ": a large file in an FFS2 volume");
    }
    if (Offset + Info.HeaderSize > Out.Length) {
      return Fail(Status::Truncated, FileWhere + ": header past the end of the volume");
    }
    Info.Size = Large ? Le64(F + 24) : Le24(F + 20);
    if (Large && Info.Size <= 0xFFFFFF) {
      return Fail(Status::BadSize, FileWhere + ": a large header for a size that fits 24 bits");
    }
    if (Info.Size < Info.HeaderSize) {
      return Fail(Status::BadSize, FileWhere + ": size " + Hex(Info.Size) + " is smaller than its header");
    }
    if (Info.Size > Out.Length - Offset) {
      return Fail(Status::Truncated, FileWhere + ": size " + Hex(Info.Size) + " runs past the end of the volume");
    }
    // State bits are set by flipping them away from the erased value, so with erase polarity 1
    // they are stored inverted: 0xF8 becomes 0x07.
    uint8_t State = Out.ErasePolarity ? uint8_t(~F[23]) : F[23];
    if (State == 0) {
      return Fail(Status::BadState, FileWhere + ": no state bit set");
    }
    // The highest set bit is the file's current state, as later states use higher bits: 0x07 gives
    // 0x04. The loop ends because State is not zero.
    Info.State = 0x80;
    while ((State & Info.State) == 0) {
      Info.State >>= 1;
    }
    uint8_t HeaderSum = 0;
    for (uint32_t I = 0; I < Info.HeaderSize; ++I) {
      HeaderSum = uint8_t(HeaderSum + F[I]);
    }
    // The data checksum byte and the state byte do not count towards the header checksum, so the
    // state can change without a new checksum.
    HeaderSum = uint8_t(HeaderSum - F[17] - F[23]);
    if (HeaderSum != 0) {
      return Fail(Status::BadChecksum, FileWhere + ": header checksum");
    }
    std::span<const uint8_t> Data = Volume.subspan(Offset + Info.HeaderSize, Info.Size - Info.HeaderSize);
    Info.Checksummed = (Attributes & 0x40) != 0;
    if (Info.Checksummed) {
      uint8_t DataSum = 0;
      for (uint8_t Byte : Data) {
        DataSum = uint8_t(DataSum + Byte);
      }
      if (uint8_t(DataSum + F[17]) != 0) {
        return Fail(Status::BadChecksum, FileWhere + ": data checksum");
      }
    } else if (F[17] != 0xAA) {
      return Fail(Status::BadChecksum, FileWhere + ": the checksum byte of a file without a data checksum is not 0xAA");
    }
    static constexpr uint32_t kAlignments[8] = {8, 16, 128, 512, 1024, 4096, 32768, 65536};
    Info.DataAlignment = kAlignments[(Attributes >> 3) & 7];
    // Alignment applies to the data after the header and is measured from the volume's start, not
    // from Base.
    if ((Offset + Info.HeaderSize) % Info.DataAlignment != 0) {
      return Fail(Status::BadSize, FileWhere + ": data not aligned to " + std::to_string(Info.DataAlignment));
    }
    // Raw files and pad files hold bytes, the others sections.
    bool HoldsSections = Info.Type != 0x01 && Info.Type != 0xF0 && Info.State == 0x04;
    // Files in a state other than 0x04, such as deleted ones, are still listed, but their contents
    // are not parsed.
    if (HoldsSections) {
      Result R = ReadSections(Data, Ffs3, Info.Sections, Base + Offset + Info.HeaderSize, Depth);
      if (!R) {
        return R;
      }
    }
    Out.Files.push_back(std::move(Info));
    Offset = (Offset + Out.Files.back().Size + 7) & ~uint64_t(7);
  }
  // Rounding up after the last file can carry Offset past the end, hence the minimum. The loop
  // also covers a tail too short for a file header.
  for (uint64_t I = std::min<uint64_t>(Offset, Out.Length); I < Out.Length; ++I) {
    if (Volume[I] != Erase) {
      return Fail(Status::NotErased, Where + ": free space at " + Hex(Base + I) + " is not erased");
    }
  }
  return {};
}

// Runs the postfix expression on a counted stack, without values, while writing it out as text.
// PUSH, PUSH, AND, END takes Depth through 1, 2, 1, and END needs exactly 1. On a refusal, Out may
// hold the part already read.
Result ReadDepex(std::span<const uint8_t> Expression, bool Dxe, std::string &Out) {
  Out.clear();
  size_t Depth = 0;
  for (size_t I = 0; I < Expression.size();) {
    uint8_t Opcode = Expression[I];
    auto Word = [&](const char *Text) {
      if (!Out.empty()) {
        Out += ' ';
      }
      Out += Text;
    };
    auto Operand = [&](const char *Text) -> bool {
      if (Expression.size() - I < 17) {
        return false;
      }
      Word(Text);
      Out += ' ';
      Out += GuidText(GuidAt(&Expression[I + 1]));
      I += 17;
      return true;
    };
    switch (Opcode) {
      case 0x00:
      case 0x01:
        if (!Dxe || I != 0) {
          return Fail(Status::NotSupported, "BEFORE or AFTER outside the start of a DXE expression");
        }
        if (!Operand(Opcode == 0 ? "BEFORE" : "AFTER")) {
          return Fail(Status::Truncated, "the GUID after BEFORE or AFTER runs past the end");
        }
        if (I != Expression.size() - 1 || Expression[I] != 0x08) {
          return Fail(Status::BadSize, "BEFORE and AFTER are followed by END alone");
        }
        Word("END");
        return {};
      case 0x02:
        if (!Operand("PUSH")) {
          return Fail(Status::Truncated, "the GUID after PUSH runs past the end");
        }
        ++Depth;
        break;
      case 0x03:
      case 0x04:
        if (Depth < 2) {
          return Fail(Status::BadSize, "AND or OR with fewer than two operands");
        }
        // Two operands are replaced by one result. NOT replaces one by one and leaves Depth alone.
        --Depth;
        Word(Opcode == 0x03 ? "AND" : "OR");
        ++I;
        break;
      case 0x05:
        if (Depth < 1) {
          return Fail(Status::BadSize, "NOT without an operand");
        }
        Word("NOT");
        ++I;
        break;
      case 0x06:
      case 0x07:
        Word(Opcode == 0x06 ? "TRUE" : "FALSE");
        ++Depth;
        ++I;
        break;
      case 0x08:
        if (Depth != 1) {
          return Fail(Status::BadSize, "END with " + std::to_string(Depth) + " values on the stack");
        }
        if (I != Expression.size() - 1) {
          return Fail(Status::BadSize, "bytes after END");
        }
        Word("END");
        return {};
      case 0x09:
        if (!Dxe || I != 0) {
          return Fail(Status::NotSupported, "SOR outside the start of a DXE expression");
        }
        // SOR is a prefix and pushes nothing, so a complete expression must still follow it.
        Word("SOR");
        ++I;
        break;
      default:
        return Fail(Status::NotSupported, "invalid opcode " + Hex(Opcode));
    }
  }
  // Reached when the bytes run out before an END, and for an empty expression.
  return Fail(Status::Truncated, "no END");
}

}  // namespace fvreader
