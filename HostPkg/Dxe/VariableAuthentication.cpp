// The authenticated write payload, the bytes its signature covers, time
// stamps and signature lists. Everything is read byte-wise: a payload comes
// from an image and may sit at any address.
#include <HostVariableAuthentication.h>

#include <cstring>

namespace host {
namespace {

constexpr UINT16 kWinCertificateRevision = 0x0200;
constexpr UINT16 kWinCertTypeEfiGuid = 0x0EF1;
// WIN_CERTIFICATE_UEFI_GUID: dwLength, wRevision, wCertificateType, CertType.
constexpr size_t kWinCertificateUefiGuidSize = 24;

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int.
uint32_t GetU32(const uint8_t *At) {
  return uint32_t(At[0]) | uint32_t(At[1]) << 8 | uint32_t(At[2]) << 16 | uint32_t(At[3]) << 24;
}

uint16_t GetU16(const uint8_t *At) { return static_cast<uint16_t>(At[0] | At[1] << 8); }

// Compares the in-memory form of the GUID, so At needs 16 readable bytes but no alignment.
bool SameGuidBytes(const uint8_t *At, const EFI_GUID &Guid) { return std::memcmp(At, &Guid, sizeof Guid) == 0; }

// Signature types whose entries have a fixed size: the type and the size of
// its data behind the owner GUID.
struct FixedEntryType {
  EFI_GUID Type;
  // The owner GUID is not counted: a SHA-256 entry takes 16 + 32 = 48 bytes. The X.509 hash types
  // add 16 bytes for a revocation time.
  uint32_t DataSize;
};
constexpr FixedEntryType kFixedEntryTypes[] = {
    {{0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}}, 32},       // SHA-256
    {{0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}}, 20},       // SHA-1
    {{0x0B6E5233, 0xA65C, 0x44C9, {0x94, 0x07, 0xD9, 0xAB, 0x83, 0xBF, 0xC8, 0xBD}}, 28},       // SHA-224
    {{0xFF3E5307, 0x9FD0, 0x48C9, {0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01}}, 48},       // SHA-384
    {{0x093E0FAE, 0xA6C4, 0x4F50, {0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A}}, 64},       // SHA-512
    {{0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}}, 256},      // RSA-2048
    {{0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}}, 32 + 16},  // X.509 SHA-256
    {{0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}}, 48 + 16},  // X.509 SHA-384
    {{0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}}, 64 + 16},  // X.509 SHA-512
};

// One list's fields, read from a list known to be well-formed.
struct ListView {
  // Also the start of the whole list; Entries() and the copy in NewSignatureEntries count from
  // here.
  const uint8_t *Type;
  uint32_t ListSize;
  uint32_t HeaderSize;
  uint32_t EntrySize;
  const uint8_t *Entries() const { return Type + kSignatureListHeaderSize + HeaderSize; }
  uint32_t EntryCount() const {
    // Unsigned arithmetic without checks: a ListSize below the headers would wrap and an EntrySize
    // of 0 would divide by zero. ValidSignatureLists rules out both.
    return (ListSize - static_cast<uint32_t>(kSignatureListHeaderSize) - HeaderSize) / EntrySize;
  }
};

ListView ListAt(const uint8_t *At) { return {At, GetU32(At + 16), GetU32(At + 20), GetU32(At + 24)}; }

// Calls Each for every list of well-formed lists.
template <typename Visit>
void ForEachList(std::span<const uint8_t> Lists, Visit Each) {
  // Ends only because a well-formed list has a ListSize above zero and within the bytes left.
  for (size_t Offset = 0; Offset < Lists.size();) {
    const ListView List = ListAt(Lists.data() + Offset);
    Each(List);
    Offset += List.ListSize;
  }
}

}  // namespace

// Splits the payload into time stamp, signature and data, the last two cut as views of Payload
// rather than copies. On false, Out may already hold the time stamp, so its content must not be
// used.
bool ParseAuthentication2(std::span<const uint8_t> Payload, AuthenticatedWrite &Out) {
  if (Payload.size() < kAuthentication2HeaderSize) {
    return false;
  }
  std::memcpy(&Out.TimeStamp, Payload.data(), sizeof(EFI_TIME));
  const EFI_TIME &Time = Out.TimeStamp;
  // CompareTimeStamps ignores these fields; with all of them zero, two stamps that compare equal
  // are also equal byte for byte.
  if (Time.Pad1 != 0 || Time.Nanosecond != 0 || Time.TimeZone != 0 || Time.Daylight != 0 || Time.Pad2 != 0) {
    return false;
  }
  const uint8_t *Certificate = Payload.data() + sizeof(EFI_TIME);
  const uint32_t Length = GetU32(Certificate);
  const size_t Room = Payload.size() - sizeof(EFI_TIME);
  // Length counts the 24-byte certificate header too. The lower bound keeps the subtraction below
  // from wrapping, the upper one keeps both subspans inside Payload.
  if (Length < kWinCertificateUefiGuidSize || Length > Room || GetU16(Certificate + 4) != kWinCertificateRevision ||
      GetU16(Certificate + 6) != kWinCertTypeEfiGuid || !SameGuidBytes(Certificate + 8, kCertTypePkcs7Guid)) {
    return false;
  }
  // With a Length of 1024, the signature is the 1000 bytes from offset 40 and the data starts at
  // 1040. The data may be empty, which SetTimeBased takes as a deletion unless the write appends.
  Out.Signature = Payload.subspan(sizeof(EFI_TIME) + kWinCertificateUefiGuidSize, Length - kWinCertificateUefiGuidSize);
  Out.Data = Payload.subspan(sizeof(EFI_TIME) + Length);
  return true;
}

// The order and width of the fields must match what the signer hashed, or VerifyPkcs7 fails. The
// name goes in without a terminator, "db" as 64 00 62 00, and Attributes as the caller passed
// them, append bit included.
std::vector<uint8_t> SignedBytes(const std::u16string &Name, const EFI_GUID &VendorGuid, UINT32 Attributes,
                                 const EFI_TIME &TimeStamp, std::span<const uint8_t> Data) {
  std::vector<uint8_t> Out;
  Out.reserve(Name.size() * 2 + sizeof VendorGuid + sizeof Attributes + sizeof TimeStamp + Data.size());
  for (char16_t Char : Name) {
    Out.push_back(static_cast<uint8_t>(Char));
    Out.push_back(static_cast<uint8_t>(Char >> 8));
  }
  const auto *Guid = reinterpret_cast<const uint8_t *>(&VendorGuid);
  Out.insert(Out.end(), Guid, Guid + sizeof VendorGuid);
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Attributes >> Shift));
  }
  const auto *Time = reinterpret_cast<const uint8_t *>(&TimeStamp);
  Out.insert(Out.end(), Time, Time + sizeof TimeStamp);
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// The first differing field decides, from year down to second: 2024-12-31 against 2025-01-01 gives
// -1 on the year alone. Equal stamps give 0, which SetTimeBased refuses when a signed write
// replaces a value.
int CompareTimeStamps(const EFI_TIME &Left, const EFI_TIME &Right) {
  const uint32_t Fields[2][6] = {
      {Left.Year, Left.Month, Left.Day, Left.Hour, Left.Minute, Left.Second},
      {Right.Year, Right.Month, Right.Day, Right.Hour, Right.Minute, Right.Second},
  };
  for (int Index = 0; Index < 6; Index++) {
    if (Fields[0][Index] != Fields[1][Index]) {
      return Fields[0][Index] < Fields[1][Index] ? -1 : 1;
    }
  }
  return 0;
}

// The gate for the unchecked readers ListAt, ForEachList and EntryCount. Empty data passes, as a
// deletion needs; a list without entries does not.
bool ValidSignatureLists(std::span<const uint8_t> Data) {
  for (size_t Offset = 0; Offset < Data.size();) {
    const size_t Left = Data.size() - Offset;
    if (Left < kSignatureListHeaderSize) {
      return false;
    }
    const ListView List = ListAt(Data.data() + Offset);
    // Summed in 64 bits, so a huge HeaderSize cannot wrap round to a small total.
    const uint64_t Fixed = uint64_t(kSignatureListHeaderSize) + List.HeaderSize;
    // The order matters: the entry size is known to be at least 16 before it divides, and ListSize
    // to exceed Fixed before the subtraction.
    if (List.ListSize > Left || List.ListSize <= Fixed || List.EntrySize < sizeof(EFI_GUID) ||
        (List.ListSize - Fixed) % List.EntrySize != 0) {
      return false;
    }
    // A type missing from the table, such as a whole X.509 certificate, passes with any entry size
    // of 16 or more.
    for (const auto &Known : kFixedEntryTypes) {
      if (SameGuidBytes(List.Type, Known.Type) && List.EntrySize != sizeof(EFI_GUID) + Known.DataSize) {
        return false;
      }
    }
    Offset += List.ListSize;
  }
  return true;
}

// The spans point into Lists, which must outlive them, and leave out each entry's owner GUID.
std::vector<std::span<const uint8_t>> X509Certificates(std::span<const uint8_t> Lists) {
  std::vector<std::span<const uint8_t>> Out;
  ForEachList(Lists, [&](const ListView &List) {
    if (!SameGuidBytes(List.Type, kCertX509Guid)) {
      return;
    }
    for (uint32_t Index = 0; Index < List.EntryCount(); Index++) {
      const uint8_t *Entry = List.Entries() + size_t(Index) * List.EntrySize;
      Out.emplace_back(Entry + sizeof(EFI_GUID), List.EntrySize - sizeof(EFI_GUID));
    }
  });
  return Out;
}

// Returns lists ready to be put behind Existing. Both inputs must be well-formed. Only Existing is
// searched, so an entry that occurs twice in Added is not merged.
std::vector<uint8_t> NewSignatureEntries(std::span<const uint8_t> Existing, std::span<const uint8_t> Added) {
  // Whether Existing holds this entry in a list of the same type and size.
  auto Known = [&](const ListView &Of, const uint8_t *Entry) {
    bool Found = false;
    ForEachList(Existing, [&](const ListView &List) {
      // ForEachList cannot stop early, so Found turns the remaining visits into no-ops. Equal
      // entry sizes also keep the memcmp below within both entries.
      if (Found || List.EntrySize != Of.EntrySize || std::memcmp(List.Type, Of.Type, sizeof(EFI_GUID)) != 0) {
        return;
      }
      for (uint32_t Index = 0; Index < List.EntryCount() && !Found; Index++) {
        // The owner GUID is part of the comparison: the same hash under another owner counts as
        // new.
        Found = std::memcmp(List.Entries() + size_t(Index) * List.EntrySize, Entry, List.EntrySize) == 0;
      }
    });
    return Found;
  };
  std::vector<uint8_t> Out;
  ForEachList(Added, [&](const ListView &List) {
    const size_t Start = Out.size();
    // Copies the list header with its old ListSize, which is corrected once the kept entries are
    // known.
    Out.insert(Out.end(), List.Type, List.Entries());
    for (uint32_t Index = 0; Index < List.EntryCount(); Index++) {
      const uint8_t *Entry = List.Entries() + size_t(Index) * List.EntrySize;
      if (!Known(List, Entry)) {
        Out.insert(Out.end(), Entry, Entry + List.EntrySize);
      }
    }
    const size_t Size = Out.size() - Start;
    if (Size == kSignatureListHeaderSize + List.HeaderSize) {
      // A header without entries would fail ValidSignatureLists, so it is taken out again.
      Out.resize(Start);  // every entry was there already
      return;
    }
    for (int Byte = 0; Byte < 4; Byte++) {
      // ListSize sits at offset 16, little-endian. A SHA-256 list of two entries has 28 + 2 * 48 =
      // 124 bytes; with one already known, 76 is written here.
      Out[Start + 16 + Byte] = static_cast<uint8_t>(Size >> (8 * Byte));
    }
  });
  return Out;
}

}  // namespace host
