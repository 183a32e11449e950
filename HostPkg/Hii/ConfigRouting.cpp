// The HII configuration routing protocol: <Multi...> strings split at their
// routing headers and handed to the driver whose device path the header's
// PATH names, and a buffer store's bytes to and from OFFSET/WIDTH/VALUE
// elements. Offsets and widths are written in lower-case hexadecimal with at
// least four digits, values with two digits a byte, highest byte first.
#include "ConfigString.h"
#include "HiiInternal.h"

#include <algorithm>
#include <cstring>

namespace host::hii {

namespace {

// The string must be non-null and end in a zero, since its length is found by scanning for the
// terminator; callers therefore test for null before they come here.
std::u16string_view View(const CHAR16 *String) { return std::u16string_view(String); }

// One routing section of a <Multi...> string: [Begin, End), End at the '&'
// before the next header or at the end of the string.
struct Section {
  size_t Begin;
  size_t End;
};

// Each section ends one character before the next header starts, which leaves the separating '&'
// out. With headers at 0 and 40 in a string of 75, the sections are [0, 39) and [40, 75). No
// header gives an empty list.
std::vector<Section> Sections(std::u16string_view S) {
  std::vector<size_t> Starts = SectionStarts(S);
  std::vector<Section> Out;
  for (size_t I = 0; I < Starts.size(); ++I) {
    Out.push_back({Starts[I], I + 1 < Starts.size() ? Starts[I + 1] - 1 : S.size()});
  }
  return Out;
}

// Where a driver's Progress into its copy of a section falls in the
// caller's string; the section's start when the driver pointed elsewhere.
EFI_STRING MapProgress(EFI_STRING Original, const Section &Range, const std::u16string &Copy, EFI_STRING Driver) {
  // The driver's pointer is trusted only as an index into the copy, with the terminator's position
  // allowed so that "all consumed" maps to the section's end. For a section beginning at 40, a
  // pointer 5 characters into the copy becomes caller position 45.
  const CHAR16 *Base = reinterpret_cast<const CHAR16 *>(Copy.c_str());
  if (Driver != nullptr && Driver >= Base && Driver <= Base + Copy.size()) {
    return Original + Range.Begin + (Driver - Base);
  }
  return Original + Range.Begin;
}

// The configuration access protocol that a section's header routes to.
EFI_STATUS RouteSection(Core &C, std::u16string_view S, const Section &Range,
                        EFI_HII_CONFIG_ACCESS_PROTOCOL **Access) {
  // The text is cut at the section's end but not at its beginning, so Range.Begin remains a valid
  // index while the header parser can't read on into the next section.
  std::optional<ConfigHeader> Header = ParseConfigHeader(S.substr(0, Range.End), Range.Begin);
  // The PATH bytes must form one device path that fills them exactly; a path that ends early or
  // runs past them is refused before any handle is searched.
  if (!Header || Header->Path.empty() || DevicePathSize(Header->Path.data(), Header->Path.size()) !=
                                             Header->Path.size()) {
    return EFI_INVALID_PARAMETER;
  }
  *Access = C.FindConfigAccess(Header->Path);
  return *Access != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Hands each section of Text to the driver its header routes to, through
// Call (the driver, its own copy of the section, the driver's progress into
// the copy). On a failure, *Progress is where in Text it failed.
template <typename Fn> EFI_STATUS RouteSections(Core &C, EFI_STRING Text, EFI_STRING *Progress, Fn Call) {
  std::u16string_view S = View(Text);
  std::vector<Section> Ranges = Sections(S);
  // With no routing header there is nothing to hand out, and *Progress keeps the value the caller
  // of this function gave it, the start of the string.
  if (Ranges.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // Sections go out in string order and the first failure ends the loop. Drivers called for
  // earlier sections have done their work by then, and nothing here takes it back.
  for (const Section &Range : Ranges) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access;
    EFI_STATUS Status = RouteSection(C, S, Range, &Access);
    if (EFI_ERROR(Status)) {
      *Progress = Text + Range.Begin;
      return Status;
    }
    // The copy gives the driver a terminated string holding its section alone, and keeps its
    // writes out of the caller's text. It has to outlive the call, because MapProgress compares
    // the driver's pointer with the copy's buffer.
    std::u16string Copy(S.substr(Range.Begin, Range.End - Range.Begin));
    EFI_STRING DriverProgress = nullptr;
    Status = Call(Access, Copy.data(), &DriverProgress);
    if (EFI_ERROR(Status)) {
      *Progress = MapProgress(Text, Range, Copy, DriverProgress);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Adds a driver's results to a <Multi...> string, '&' between sections.
void AppendResults(std::u16string &Out, const CHAR16 *Results) {
  // The separator goes in only when something is already there, so the first driver's results
  // don't start with '&'.
  if (!Out.empty()) {
    Out += u'&';
  }
  Out += View(Results);
}

EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (This == nullptr || Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  *Progress = Request;
  *Results = nullptr;
  if (Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out;
  EFI_STATUS Status = RouteSections(
      C, Request, Progress,
      [&](EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_STRING Copy, EFI_STRING *DriverProgress) {
        EFI_STRING DriverResults = nullptr;
        EFI_STATUS Extracted = Access->ExtractConfig(Access, Copy, DriverProgress, &DriverResults);
        // The driver's string passes to this code, which frees it whether or not the call
        // succeeded; its text is used only on success.
        if (DriverResults != nullptr) {
          if (!EFI_ERROR(Extracted)) {
            AppendResults(Out, DriverResults);
          }
          C.FreePool(DriverResults);
        }
        return Extracted;
      });
  // Results gathered from earlier sections are dropped here: the caller gets either the answers of
  // all sections or a null *Results.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Results = C.PoolString(Out);
  if (*Results == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = Request + View(Request).size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  if (This == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  std::u16string Out;
  // The handles are a copy taken before the loop, and drivers run inside it, so each protocol is
  // looked up again and a handle that no longer has it is skipped.
  for (EFI_HANDLE Handle : C.ConfigAccessHandles()) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(C.Bs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid),
                                       &Interface)) ||
        Interface == nullptr) {
      continue;
    }
    auto *Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
    EFI_STRING DriverProgress = nullptr;
    EFI_STRING DriverResults = nullptr;
    // A driver with nothing to give answers with an error; it is left out.
    EFI_STATUS Status = Access->ExtractConfig(Access, nullptr, &DriverProgress, &DriverResults);
    // An empty answer is skipped as well, since appending it would leave a stray '&' in the
    // string.
    if (!EFI_ERROR(Status) && DriverResults != nullptr && DriverResults[0] != 0) {
      AppendResults(Out, DriverResults);
    }
    if (DriverResults != nullptr) {
      C.FreePool(DriverResults);
    }
  }
  *Results = C.PoolString(Out);
  return *Results != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  if (This == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  *Progress = Configuration;
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = RouteSections(
      C, Configuration, Progress,
      [](EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_STRING Copy, EFI_STRING *DriverProgress) {
        return Access->RouteConfig(Access, Copy, DriverProgress);
      });
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Progress = Configuration + View(Configuration).size();
  return EFI_SUCCESS;
}

// Reads "&Name=<hex>" at S[At]; the element's end, or nothing.
std::optional<size_t> ReadNumber(std::u16string_view S, size_t At, std::u16string_view Name, uint64_t *Value) {
  // The preceding element may have been the last one, so At can equal the length; that counts as a
  // missing element and ReadElement isn't called.
  if (At >= S.size()) {
    return std::nullopt;
  }
  ConfigElement E = ReadElement(S, At);
  // The name must match exactly, which is what fixes the order OFFSET then WIDTH for the callers.
  // *Value is written only on success.
  if (E.Name != Name || !E.Value) {
    return std::nullopt;
  }
  std::optional<uint64_t> V = ParseHex(*E.Value);
  if (!V) {
    return std::nullopt;
  }
  *Value = *V;
  // This is the index just behind the element, where the caller reads the next one.
  return E.End;
}

EFI_STATUS EFIAPI BlockToConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigRequest,
                                CONST UINT8 *Block, CONST UINTN BlockSize, EFI_STRING *Config,
                                EFI_STRING *Progress) {
  if (This == nullptr || Config == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  *Config = nullptr;
  *Progress = ConfigRequest;
  if (ConfigRequest == nullptr || Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string_view S = View(ConfigRequest);
  std::optional<ConfigHeader> Header = ParseConfigHeader(S, 0);
  if (!Header) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out(S.substr(0, Header->End));
  size_t At = Header->End;
  // A request that is only a header skips the loop and is answered with that header alone.
  while (At < S.size()) {
    uint64_t Offset, Width;
    std::optional<size_t> AfterOffset = ReadNumber(S, At, u"OFFSET", &Offset);
    std::optional<size_t> AfterWidth;
    if (AfterOffset) {
      AfterWidth = ReadNumber(S, *AfterOffset, u"WIDTH", &Width);
    }
    // AfterWidth is tested first because Width has no value until both reads succeed. Progress
    // goes back to the OFFSET element even when WIDTH is the bad one.
    if (!AfterWidth || Width == 0) {
      *Progress = ConfigRequest + At;
      return EFI_INVALID_PARAMETER;
    }
    // Subtracting instead of adding avoids a wrapped sum for huge numbers. With a 16-byte block,
    // offset 12 takes width 4 (4 > 4 is false) but not width 5.
    if (Offset > BlockSize || Width > BlockSize - Offset) {
      *Progress = ConfigRequest + At;
      return EFI_DEVICE_ERROR;
    }
    Out += u"&OFFSET=" + Hex(Offset, 4) + u"&WIDTH=" + Hex(Width, 4) + u"&VALUE=";
    // Counting down puts the highest byte first: bytes 34 12 at offset 2 become
    // "&OFFSET=0002&WIDTH=0002&VALUE=1234". The decrement sits in the test so that the unsigned
    // index stops after 0.
    for (uint64_t I = Width; I-- > 0;) {
      Out += Hex(Block[Offset + I], 2);
    }
    At = *AfterWidth;
  }
  *Config = C.PoolString(Out);
  if (*Config == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Progress = ConfigRequest + S.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigResp,
                                UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  if (This == nullptr || BlockSize == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = ConfigResp;
  if (ConfigResp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string_view S = View(ConfigResp);
  std::optional<ConfigHeader> Header = ParseConfigHeader(S, 0);
  if (!Header) {
    return EFI_INVALID_PARAMETER;
  }
  // First every element is read and checked, so that a malformed string or
  // a block too small leaves the block as it was.
  struct Piece {
    uint64_t Offset;
    uint64_t Width;
    std::u16string_view Digits;  // the value's significant hexadecimal digits
  };
  std::vector<Piece> Pieces;
  uint64_t MaxEnd = 0;
  size_t At = Header->End;
  // Conversion stops at the next routing header, so only the first section reaches the block, and
  // the final Progress points at the '&' before that header.
  while (At < S.size() && S.substr(At, 6) != u"&GUID=") {
    Piece P{};
    std::optional<size_t> Next = ReadNumber(S, At, u"OFFSET", &P.Offset);
    if (Next) {
      Next = ReadNumber(S, *Next, u"WIDTH", &P.Width);
    }
    std::optional<ConfigElement> Value;
    // A string that ends after WIDTH leaves Value empty, which the check below refuses.
    if (Next && *Next < S.size()) {
      Value = ReadElement(S, *Next);
    }
    // The last condition keeps Offset + Width from wrapping; MaxEnd and the writes into the block
    // depend on that sum.
    bool Ok = Value && Value->Name == u"VALUE" && Value->Value && !Value->Value->empty() && P.Width != 0 &&
              P.Offset <= UINT64_MAX - P.Width;
    if (Ok) {
      std::u16string_view Digits = *Value->Value;
      Ok = std::all_of(Digits.begin(), Digits.end(), [](char16_t D) { return HexDigit(D) >= 0; });
      // Leading zeros don't count against the width: for width 1, "0012" shrinks to "12" and fits,
      // while "0123" leaves three digits and is refused. A value of all zeros becomes an empty
      // view and writes zero bytes.
      size_t First = Digits.find_first_not_of(u'0');
      Digits = First == std::u16string_view::npos ? std::u16string_view() : Digits.substr(First);
      Ok = Ok && Digits.size() <= 2 * P.Width;
      P.Digits = Digits;
    }
    if (!Ok) {
      *Progress = ConfigResp + At;
      return EFI_INVALID_PARAMETER;
    }
    Pieces.push_back(P);
    // Elements may come in any order, so the size needed is the furthest end seen, not the end of
    // the last one.
    MaxEnd = std::max(MaxEnd, P.Offset + P.Width);
    At = Value->End;
  }
  // A null block with elements to write is treated as too small, which lets a caller ask for the
  // size. A header without elements needs no block.
  if (!Pieces.empty() && (Block == nullptr || MaxEnd > *BlockSize)) {
    *BlockSize = MaxEnd;
    return EFI_BUFFER_TOO_SMALL;
  }
  // For width 2 and digits "123", byte 0 takes '3' as its low half and '2' as its high half,
  // giving 0x23; byte 1 takes '1' and a missing digit that counts as zero, giving 0x01. Where
  // pieces overlap, the later one wins.
  for (const Piece &P : Pieces) {
    // Byte I of the value is the I-th pair of digits from the right.
    for (uint64_t I = 0; I < P.Width; ++I) {
      unsigned Byte = 0;
      for (int Half = 0; Half < 2; ++Half) {
        uint64_t FromRight = 2 * I + Half;
        if (FromRight < P.Digits.size()) {
          Byte |= static_cast<unsigned>(HexDigit(P.Digits[P.Digits.size() - 1 - FromRight])) << (4 * Half);
        }
      }
      Block[P.Offset + I] = static_cast<UINT8>(Byte);
    }
  }
  // On success the size turns from a byte count into an index: offset 4 with width 2 gives MaxEnd
  // 6 and reports 5. Without elements it stays as passed in.
  if (!Pieces.empty()) {
    *BlockSize = MaxEnd - 1;  // the largest index written
  }
  *Progress = ConfigResp + At;
  return EFI_SUCCESS;
}

// Null Guid, Name or DevicePath means that part of the header isn't compared. The first section
// passing all the tests is returned, as a new pool string.
EFI_STATUS EFIAPI GetAltConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigResp,
                               CONST EFI_GUID *Guid, CONST EFI_STRING Name,
                               CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST UINT16 *AltCfgId,
                               EFI_STRING *AltCfgResp) {
  if (This == nullptr || ConfigResp == nullptr || AltCfgResp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  std::u16string_view S = View(ConfigResp);
  for (const Section &Range : Sections(S)) {
    std::u16string_view Text = S.substr(0, Range.End);
    std::optional<ConfigHeader> Header = ParseConfigHeader(Text, Range.Begin);
    // A malformed header ends the search at once, even if a later section would match.
    if (!Header) {
      return EFI_INVALID_PARAMETER;
    }
    if (Guid != nullptr && std::memcmp(Header->Guid.data(), Guid, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    if (Name != nullptr && Header->Name != View(Name)) {
      continue;
    }
    if (DevicePath != nullptr) {
      // Sizes are compared before bytes, so a path that is merely a prefix of the other doesn't
      // match and memcmp stays within both.
      size_t Size = DevicePathSize(DevicePath, Header->Path.size());
      if (Size != Header->Path.size() || std::memcmp(DevicePath, Header->Path.data(), Size) != 0) {
        continue;
      }
    }
    // An alternative configuration's first element is its ALTCFG id; the
    // answer leaves that element out.
    size_t Body = Header->End;
    std::optional<uint64_t> Id;
    if (Body < Text.size()) {
      ConfigElement First = ReadElement(Text, Body);
      if (First.Name == u"ALTCFG" && First.Value) {
        Id = ParseHex(*First.Value);
        Body = First.End;
      }
    }
    // Without an id only sections lacking an ALTCFG number match; with one, the numbers must be
    // equal, so id 2 matches "ALTCFG=0002" and passes over a section with no id.
    if (AltCfgId == nullptr ? Id.has_value() : (!Id || *Id != *AltCfgId)) {
      continue;
    }
    // Body is the header's end, or the end of the ALTCFG element when there is one, so header and
    // remainder join with their '&' intact.
    std::u16string Out(Text.substr(Range.Begin, Header->End - Range.Begin));
    Out += Text.substr(Body);
    *AltCfgResp = C.PoolString(Out);
    return *AltCfgResp != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

// The whole device path must match byte for byte. A handle without a path, or whose access
// protocol can't be fetched, is passed over, and null means no handle matched.
EFI_HII_CONFIG_ACCESS_PROTOCOL *Core::FindConfigAccess(std::span<const uint8_t> Path) {
  for (EFI_HANDLE Handle : ConfigAccessHandles()) {
    VOID *PathInterface = nullptr;
    if (EFI_ERROR(Bs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &PathInterface)) ||
        PathInterface == nullptr) {
      continue;
    }
    size_t Size = DevicePathSize(PathInterface, Path.size());
    if (Size != Path.size() || std::memcmp(PathInterface, Path.data(), Size) != 0) {
      continue;
    }
    VOID *Access = nullptr;
    if (!EFI_ERROR(Bs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid), &Access))) {
      return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE> Core::ConfigAccessHandles() {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  std::vector<EFI_HANDLE> Handles;
  // The boot service allocates the buffer and leaves freeing it to the caller, so the handles are
  // copied out first. A failed lookup gives an empty list, not an error.
  if (!EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid),
                                        nullptr, &Count, &Buffer)) &&
      Buffer != nullptr) {
    Handles.assign(Buffer, Buffer + Count);
    FreePool(Buffer);
  }
  return Handles;
}

// The initialiser is positional: the functions must stay in the order of the protocol structure's
// members.
EFI_HII_CONFIG_ROUTING_PROTOCOL MakeConfigRoutingProtocol() {
  return {ExtractConfig, ExportConfig, RouteConfig, BlockToConfig, ConfigToBlock, GetAltConfig};
}

}  // namespace host::hii
