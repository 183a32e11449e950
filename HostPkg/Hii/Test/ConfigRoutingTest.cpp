// Configuration routing: block-to-config and config-to-block against
// strings computed here, their errors and where Progress points, requests
// routed by the PATH of each header to the driver with that device path, and
// alternative configurations.
#include "HiiFixture.h"

#include <cstdio>

namespace host::hii::test {
namespace {

// Exercises configuration routing from both ends. Expected strings are built here from raw bytes,
// so a mistake in the services cannot hide in the expectation. The conversion tests hand a block
// or a string to the routing protocol and check the status, the output and the exact character
// where Progress stops. The routing tests install fake drivers, each on a handle with its own
// device path. The hex PATH in a request header selects the driver, which records the text it was
// given and answers with a canned string or a chosen failure.
std::u16string Hex(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%0*llx", Digits, static_cast<unsigned long long>(Value));
  return std::u16string(Text, Text + std::strlen(Text));
}

// Writes the bytes in memory order, two digits each, with no swapping for multi-byte fields. GUID
// and PATH use this form, while VALUE is written with its highest byte first.
std::u16string HexBytesOf(const uint8_t *Bytes, size_t Size) {
  std::u16string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out += Hex(Bytes[I], 2);
  }
  return Out;
}

// A routing header, computed independently of the services.
std::u16string Header(const EFI_GUID &Guid, std::u16string_view Name, const ByteVector &Path) {
  std::u16string Out = u"GUID=" + HexBytesOf(reinterpret_cast<const uint8_t *>(&Guid), sizeof(Guid)) + u"&NAME=";
  for (char16_t C : Name) {
    Out += Hex(C, 4);
  }
  return Out + u"&PATH=" + HexBytesOf(Path.data(), Path.size());
}

// Builds a 20-byte vendor node, a 4-byte header plus 16 GUID bytes counting up from Tag, followed
// by the 4-byte end node. Different tags therefore give paths that differ in their bytes, and so
// in the PATH text of a header.
ByteVector VendorPath(uint8_t Tag) {
  ByteVector Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  for (int I = 0; I < 16; ++I) {
    Path.push_back(static_cast<uint8_t>(Tag + I));
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// A driver's configuration access protocol that records what it is given.
struct Driver {
  // Has to stay the first member, because Of turns the protocol pointer straight back into a
  // Driver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  EFI_BOOT_SERVICES *Bs;
  std::u16string Answer;
  std::vector<std::u16string> Requests;  // "(null)" for a NULL request
  // While this is not EFI_SUCCESS, both callbacks return it and set Progress FailAt characters
  // into the string they were given.
  EFI_STATUS Fail = EFI_SUCCESS;
  size_t FailAt = 0;
};

Driver &Of(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return *reinterpret_cast<Driver *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

// Records the request before it looks at Fail, so a failing driver still shows that it was
// reached. A NULL request, which an export passes, has no end to point at, so Progress becomes
// NULL as well.
EFI_STATUS EFIAPI DriverExtract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  Driver &D = Of(This);
  D.Requests.push_back(Request != nullptr ? std::u16string(Request) : u"(null)");
  if (D.Fail != EFI_SUCCESS) {
    *Progress = Request != nullptr ? Request + D.FailAt : nullptr;
    return D.Fail;
  }
  VOID *Buffer;
  // The answer goes into pool memory because ownership passes to the routing service. The size
  // counts UTF-16 units plus the terminator, so "FIRST" takes (5 + 1) * 2 = 12 bytes.
  D.Bs->AllocatePool(EfiBootServicesData, (D.Answer.size() + 1) * 2, &Buffer);
  std::memcpy(Buffer, D.Answer.c_str(), (D.Answer.size() + 1) * 2);
  *Results = static_cast<EFI_STRING>(Buffer);
  *Progress = Request == nullptr ? nullptr : Request + std::u16string_view(Request).size();
  return EFI_SUCCESS;
}

// On success Progress points at the terminator, which says that the whole string was consumed.
// Requests is shared with DriverExtract, so after a mixed sequence its last entry belongs to the
// latest call of either kind.
EFI_STATUS EFIAPI DriverRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  Driver &D = Of(This);
  D.Requests.push_back(Configuration);
  *Progress = Configuration + (D.Fail != EFI_SUCCESS ? D.FailAt : std::u16string_view(Configuration).size());
  return D.Fail;
}

class Router : public HiiTest {
 protected:
  // A driver on a new handle with the device path of Tag.
  Driver &NewDriver(uint8_t Tag, std::u16string Answer) {
    auto D = std::make_unique<Driver>();
    D->Access = {DriverExtract, DriverRoute, nullptr};
    D->Bs = Boot.Table();
    D->Answer = std::move(Answer);
    // The path bytes are kept in Paths because the handle is given a pointer to them, not a copy.
    Paths.push_back(std::make_unique<ByteVector>(VendorPath(Tag)));
    // A null handle makes the install create a new one, so each driver gets a handle of its own
    // carrying both its path and its access protocol.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Boot.Table()->InstallMultipleProtocolInterfaces(
                               &Handle, &gEfiDevicePathProtocolGuid, Paths.back()->data(),
                               &gEfiHiiConfigAccessProtocolGuid, &D->Access, nullptr));
    Drivers.push_back(std::move(D));
    return *Drivers.back();
  }
  // Takes a string the services allocated.
  std::u16string Take(EFI_STRING S) {
    std::u16string Out = S != nullptr ? std::u16string(S) : u"(null)";
    if (S != nullptr) {
      Free(S);
    }
    return Out;
  }
  // Held by pointer so that a Driver keeps its address when the vector grows. The installed Access
  // interface and the references returned by NewDriver both rely on that.
  std::vector<std::unique_ptr<Driver>> Drivers;
  std::vector<std::unique_ptr<ByteVector>> Paths;
};

TEST_F(Router, BlockToConfigAndBackRoundTrip) {
  uint8_t Block[64];
  for (int I = 0; I < 64; ++I) {
    // Each byte differs from the others, so a value read from the wrong offset or in the wrong
    // byte order shows up.
    Block[I] = static_cast<uint8_t>(0xA0 + I);
  }
  std::u16string Hdr = Header(kListGuid, u"Store", VendorPath(1));
  struct Element {
    unsigned Offset, Width;
  } Elements[] = {{0, 1}, {2, 2}, {0x1C, 4}, {0x20, 8}, {0x3D, 3}};
  // The request writes its numbers in upper case and without padding.
  std::u16string Request = Hdr + u"&OFFSET=0&WIDTH=1&OFFSET=2&WIDTH=02&OFFSET=1C&WIDTH=4&OFFSET=20&WIDTH=8&OFFSET=3D&WIDTH=3";
  std::u16string Expected = Hdr;
  for (const Element &E : Elements) {
    // The answer normalises the numbers to four lower-case digits, so OFFSET=1C in the request
    // comes back as OFFSET=001c.
    Expected += u"&OFFSET=" + Hex(E.Offset, 4) + u"&WIDTH=" + Hex(E.Width, 4) + u"&VALUE=";
    // Counts down from Width - 1 to 0, since VALUE is one little-endian number written with its
    // highest digits first. The element at offset 2 with width 2 covers bytes A2 A3 and reads
    // "a3a2".
    for (unsigned I = E.Width; I-- > 0;) {
      Expected += Hex(Block[E.Offset + I], 2);
    }
  }
  EFI_STRING Config = nullptr, Progress = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Routing->BlockToConfig(Routing, Request.data(), Block, sizeof(Block), &Config, &Progress));
  EXPECT_EQ(Request.data() + Request.size(), Progress);
  std::u16string Answer = Take(Config);
  EXPECT_EQ(Expected, Answer);

  uint8_t Back[64] = {};
  UINTN Size = sizeof(Back);
  ASSERT_EQ(EFI_SUCCESS, Routing->ConfigToBlock(Routing, Answer.data(), Back, &Size, &Progress));
  // The last element starts at 0x3D and is 3 wide, so its final byte is 0x3D + 3 - 1 = 0x3F. On
  // success this is an index, unlike the byte count that comes back when the block is too small.
  EXPECT_EQ(0x3Fu, Size);  // the largest index written
  EXPECT_EQ(Answer.data() + Answer.size(), Progress);
  for (const Element &E : Elements) {
    EXPECT_EQ(0, std::memcmp(Block + E.Offset, Back + E.Offset, E.Width)) << E.Offset;
  }
  EXPECT_EQ(0, Back[1]);  // bytes no element names stay as they were
}

TEST_F(Router, BlockToConfigRefusesMalformedRequestsWhereTheyGoWrong) {
  uint8_t Block[16] = {};
  std::u16string Hdr = Header(kListGuid, u"S", VendorPath(1));
  // Progress points at the '&' before the first element that is wrong. An accepted
  // "&OFFSET=0&WIDTH=1" is 9 + 8 = 17 characters, hence the + 17. Well-formed elements outside the
  // 16-byte block give EFI_DEVICE_ERROR: 8 + 9 is 17, and ffffffffffffffff + 2 would wrap round to
  // 1 if it were simply added. The 17-digit width does not fit 64 bits and counts as malformed.
  struct Case {
    std::u16string Request;
    EFI_STATUS Status;
    size_t ProgressAt;  // from the start of the request
  } Cases[] = {
      {u"OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, 0},
      {u"GUID=00&NAME=0041&PATH=00", EFI_INVALID_PARAMETER, 0},  // a GUID of one byte
      {Hdr + u"&OFFSET=0", EFI_INVALID_PARAMETER, Hdr.size()},
      {Hdr + u"&OFFSET=0&WIDTH=1&WIDTH=1", EFI_INVALID_PARAMETER, Hdr.size() + 17},
      {Hdr + u"&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, Hdr.size()},
      {Hdr + u"&OFFSET=x&WIDTH=1", EFI_INVALID_PARAMETER, Hdr.size()},
      {Hdr + u"&OFFSET=8&WIDTH=9", EFI_DEVICE_ERROR, Hdr.size()},
      {Hdr + u"&OFFSET=ffffffffffffffff&WIDTH=2", EFI_DEVICE_ERROR, Hdr.size()},
      {Hdr + u"&OFFSET=0&WIDTH=10000000000000000", EFI_INVALID_PARAMETER, Hdr.size()},
  };
  for (Case &C : Cases) {
    // Starts as a non-null dummy so that the check below proves the service cleared it on failure.
    EFI_STRING Config = reinterpret_cast<EFI_STRING>(1), Progress = nullptr;
    EXPECT_EQ(C.Status, Routing->BlockToConfig(Routing, C.Request.data(), Block, sizeof(Block), &Config, &Progress));
    EXPECT_EQ(C.Request.data() + C.ProgressAt, Progress);
    EXPECT_EQ(nullptr, Config);
  }
  // The header alone asks for nothing and is answered by itself.
  EFI_STRING Config, Progress;
  ASSERT_EQ(EFI_SUCCESS, Routing->BlockToConfig(Routing, Hdr.data(), Block, sizeof(Block), &Config, &Progress));
  EXPECT_EQ(Hdr, Take(Config));
}

TEST_F(Router, ConfigToBlockChecksEverythingBeforeWritingAnything) {
  std::u16string Hdr = Header(kListGuid, u"S", VendorPath(1));
  uint8_t Block[8];
  // A recognisable fill, so that any byte written by a refused call is noticed.
  std::memset(Block, 0x55, sizeof(Block));
  EFI_STRING Progress;
  // The first row has a good element of 9 + 8 + 9 = 26 characters before a bad one, whose three
  // digits 123 do not fit one byte. The good element must not reach the block either, which is
  // what the loop over Block checks afterwards.
  struct Case {
    std::u16string Resp;
    EFI_STATUS Status;
    size_t ProgressAt;
  } Refused[] = {
      {Hdr + u"&OFFSET=0&WIDTH=1&VALUE=12&OFFSET=1&WIDTH=1&VALUE=123", EFI_INVALID_PARAMETER, Hdr.size() + 26},
      {Hdr + u"&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, Hdr.size()},
      {Hdr + u"&OFFSET=0&WIDTH=1&VALUE=", EFI_INVALID_PARAMETER, Hdr.size()},
      {Hdr + u"&OFFSET=0&WIDTH=1&VALUE=g1", EFI_INVALID_PARAMETER, Hdr.size()},
      {Hdr + u"&ALTCFG=0001", EFI_INVALID_PARAMETER, Hdr.size()},
  };
  for (Case &C : Refused) {
    // Set again for every case, because the call may store a result through the same variable.
    UINTN Size = sizeof(Block);
    EXPECT_EQ(C.Status, Routing->ConfigToBlock(Routing, C.Resp.data(), Block, &Size, &Progress));
    EXPECT_EQ(C.Resp.data() + C.ProgressAt, Progress);
  }
  for (uint8_t B : Block) {
    ASSERT_EQ(0x55, B);
  }
  // Too small a block: only the size needed comes back.
  std::u16string Resp = Hdr + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=6&WIDTH=4&VALUE=000000000A0B0C0D";
  UINTN Size = sizeof(Block);
  // The second element needs 6 + 4 = 10 bytes and the block has 8. Its value has 16 digits for a
  // width of 4, but the extra ones are leading zeros, so the size is reported and not a malformed
  // value.
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Routing->ConfigToBlock(Routing, Resp.data(), Block, &Size, &Progress));
  EXPECT_EQ(10u, Size);
  EXPECT_EQ(0x55, Block[0]);
  // A value shorter than its width fills the high bytes with zeros; the
  // string ends at the next routing header.
  std::u16string Short = Hdr + u"&OFFSET=2&WIDTH=4&VALUE=abc&GUID=" + Hdr.substr(5);
  // The refused call left 10 here, so the true size of the block has to be restored.
  Size = sizeof(Block);
  ASSERT_EQ(EFI_SUCCESS, Routing->ConfigToBlock(Routing, Short.data(), Block, &Size, &Progress));
  EXPECT_EQ(Short.data() + Short.find(u"&GUID="), Progress);
  // The digits abc are the number 0x00000ABC, stored little-endian from index 2 as BC 0A 00 00.
  // The bytes on either side keep the fill.
  EXPECT_EQ((ByteVector{0x55, 0x55, 0xBC, 0x0A, 0x00, 0x00, 0x55, 0x55}), ByteVector(Block, Block + 8));
}

TEST_F(Router, RequestsGoToTheDriverThatThePathNames) {
  Driver &First = NewDriver(0x10, u"FIRST");
  Driver &Second = NewDriver(0x20, u"SECOND");
  std::u16string A = Header(kListGuid, u"A", VendorPath(0x10)) + u"&OFFSET=0&WIDTH=1";
  std::u16string B = Header(kOtherGuid, u"B", VendorPath(0x20));
  std::u16string Request = B + u"&" + A;
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results));
  // Answers are joined by '&' in the order of the request, not in the order in which the drivers
  // were installed.
  EXPECT_EQ(u"SECOND&FIRST", Take(Results));
  EXPECT_EQ(Request.data() + Request.size(), Progress);
  // Each driver sees only its own header and elements, without the '&' that joins the two parts.
  EXPECT_EQ(std::vector<std::u16string>{A}, First.Requests);
  EXPECT_EQ(std::vector<std::u16string>{B}, Second.Requests);

  ASSERT_EQ(EFI_SUCCESS, Routing->RouteConfig(Routing, Request.data(), &Progress));
  EXPECT_EQ(A, First.Requests.back());

  // A path that no driver has: EFI_NOT_FOUND at that header.
  std::u16string Lost = A + u"&" + Header(kListGuid, u"C", VendorPath(0x30));
  ASSERT_EQ(EFI_NOT_FOUND, Routing->ExtractConfig(Routing, Lost.data(), &Progress, &Results));
  // The header that failed starts one character after A, past the joining '&'. First has already
  // answered by then, yet Results is null, so its partial answer must not be handed out or leaked.
  EXPECT_EQ(Lost.data() + A.size() + 1, Progress);
  EXPECT_EQ(nullptr, Results);
  // A driver's failure: its progress, moved into the caller's string.
  Second.Fail = EFI_INVALID_PARAMETER;
  Second.FailAt = 7;
  std::u16string Both = A + u"&" + B;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Routing->RouteConfig(Routing, Both.data(), &Progress));
  // The driver counts 7 characters from the start of its own part, which begins at A.size() + 1 in
  // the caller's string.
  EXPECT_EQ(Both.data() + A.size() + 1 + 7, Progress);
  // A malformed path is refused at its header.
  std::u16string BadPath = u"GUID=" + std::u16string(32, u'0') + u"&NAME=&PATH=7fff0300";
  // The path 7fff0300 is an end node whose length field says 3, less than the 4 bytes of a node
  // header.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Routing->RouteConfig(Routing, BadPath.data(), &Progress));
  EXPECT_EQ(BadPath.data(), Progress);

  // Exporting asks every driver for everything; a driver that fails is left out.
  ASSERT_EQ(EFI_SUCCESS, Routing->ExportConfig(Routing, &Results));
  // Second still has Fail set from the step above, so only the answer of First remains.
  EXPECT_EQ(u"FIRST", Take(Results));
  EXPECT_EQ(u"(null)", First.Requests.back());
}

TEST_F(Router, GetAltConfigPicksOneConfigurationOfOneStore) {
  ByteVector Path = VendorPath(1);
  std::u16string H1 = Header(kListGuid, u"One", Path);
  std::u16string H2 = Header(kOtherGuid, u"Two", Path);
  std::u16string Resp = H1 + u"&OFFSET=0&WIDTH=1&VALUE=01&" + H1 + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=02&" + H2 +
                        u"&OFFSET=0&WIDTH=1&VALUE=03&" + H2 + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=04";
  // A null GUID, name or path matches any value, and Alt without a value asks for the plain
  // configuration, not an alternative. The fourth row thus finds store Two by name and path alone.
  // The last row fails because its GUID and its name exist only in different stores. A match comes
  // back under its plain header, with the ALTCFG part removed.
  struct Case {
    const EFI_GUID *Guid;
    const char16_t *Name;
    bool WithPath;
    std::optional<uint16_t> Alt;
    std::u16string Expected;  // empty: EFI_NOT_FOUND
  } Cases[] = {
      {&kListGuid, u"One", true, std::nullopt, H1 + u"&OFFSET=0&WIDTH=1&VALUE=01"},
      {&kListGuid, u"One", true, 1, H1 + u"&OFFSET=0&WIDTH=1&VALUE=02"},
      {&kOtherGuid, nullptr, false, 1, H2 + u"&OFFSET=0&WIDTH=1&VALUE=04"},
      {nullptr, u"Two", true, std::nullopt, H2 + u"&OFFSET=0&WIDTH=1&VALUE=03"},
      {&kListGuid, u"One", true, 2, u""},
      {&kListGuid, u"Two", true, std::nullopt, u""},
  };
  for (const Case &C : Cases) {
    EFI_STRING Out = nullptr;
    // A mutable copy for the call below. C.Name is tested again there, so that no name is passed
    // as NULL and not as an empty string.
    std::u16string Name = C.Name != nullptr ? C.Name : u"";
    uint16_t Alt = C.Alt.value_or(0);
    EFI_STATUS Status = Routing->GetAltConfig(Routing, Resp.data(), C.Guid, C.Name != nullptr ? Name.data() : nullptr,
                                              C.WithPath ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()) : nullptr,
                                              C.Alt ? &Alt : nullptr, &Out);
    if (C.Expected.empty()) {
      EXPECT_EQ(EFI_NOT_FOUND, Status);
    } else {
      ASSERT_EQ(EFI_SUCCESS, Status);
      EXPECT_EQ(C.Expected, Take(Out));
    }
  }
}

}  // namespace
}  // namespace host::hii::test
