// Configuration headers against a second implementation written here, their
// comparisons, a buffer store's round trip through the routing service, and
// the exchange of results with a form browser.
#include "HiiLibFixture.h"

#include <Library/PrintLib.h>
#include <Protocol/FormBrowser2.h>

#include <cstdio>

namespace test {
namespace {

// The header as the configuration string format defines it, computed from
// the raw bytes.
std::u16string ExpectedHeader(const EFI_GUID &Guid, std::u16string_view Name, const ByteVector &Path) {
  // Built as narrow text and widened in the return, which loses nothing because the output holds
  // only tags and hexadecimal digits.
  std::string Out = "GUID=";
  char Digits[8];
  const uint8_t *G = reinterpret_cast<const uint8_t *>(&Guid);
  // The GUID goes out in memory order, not in its printed grouping: on a little-endian machine a
  // first field of 0x8BE4DF61 gives 61dfe48b.
  for (int I = 0; I < 16; ++I) {
    std::snprintf(Digits, sizeof(Digits), "%02x", G[I]);
    Out += Digits;
  }
  Out += "&NAME=";
  // A name character is printed as a number, high digits first, and not as its bytes in memory:
  // u"A" gives 0041 where its bytes would give 4100.
  for (char16_t C : Name) {
    std::snprintf(Digits, sizeof(Digits), "%04x", static_cast<unsigned>(C));
    Out += Digits;
  }
  Out += "&PATH=";
  for (uint8_t B : Path) {
    std::snprintf(Digits, sizeof(Digits), "%02x", B);
    Out += Digits;
  }
  return std::u16string(Out.begin(), Out.end());
}

// A vendor node of 20 bytes (4 of header, 16 of GUID) and the 4-byte end node. Seed makes the
// paths differ: the GUID bytes start 37, 66, 95 for seed 1, and 7 * 37 = 259 wraps to 3 for seed
// 7.
ByteVector VendorPath(uint8_t Seed) {
  ByteVector Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  for (int I = 0; I < 16; ++I) {
    Path.push_back(static_cast<uint8_t>(Seed * 37 + I * 29));
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

using ConfigHeaders = HiiLibTest;

TEST_F(ConfigHeaders, HeadersMatchASecondImplementation) {
  static const EFI_GUID GlobalVariable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  // A header spelled out in full ties the test to fixed text, so a mistake shared by the library
  // and ExpectedHeader would still show. Without a driver handle the PATH tag stays, with nothing
  // after it.
  EXPECT_EQ(u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=0041&PATH=", Take(BuildConfigHdr(&GlobalVariable, u"A", nullptr)));
  ByteVector Paths[] = {VendorPath(1), VendorPath(2), VendorPath(3)};
  // The last name needs leading zeros and lower-case digits: it must come out as 00e9abcd0001.
  const char16_t *Names[] = {u"BmmData", u"SECUREBOOT_CONFIGURATION", u"\u00e9\uABCD\u0001"};
  const EFI_GUID *Guids[] = {&kFormSetGuid, &kListGuid, &GlobalVariable};
  for (int I = 0; I < 3; ++I) {
    // The path bytes themselves are installed as the interface, so Paths has to stay in place
    // until the Uninstall at the end of the pass.
    EFI_HANDLE Driver = Install(gEfiDevicePathProtocolGuid, Paths[I].data());
    std::u16string Built = Take(BuildConfigHdr(Guids[I], Names[I], Driver));
    EXPECT_EQ(ExpectedHeader(*Guids[I], Names[I], Paths[I]), Built) << I;
    EXPECT_TRUE(ConfigHdrMatches(Built.c_str(), Guids[I], Names[I])) << I;
    // The GUID of the next pass (0 with 1, 1 with 2, 2 with 0) must not match, though name and
    // path are the same.
    EXPECT_FALSE(ConfigHdrMatches(Built.c_str(), Guids[(I + 1) % 3], Names[I])) << I;
    EXPECT_FALSE(ConfigHdrMatches(Built.c_str(), Guids[I], u"Other")) << I;
    Uninstall(Driver, gEfiDevicePathProtocolGuid, Paths[I].data());
  }
  // A handle without a device path has no header.
  EXPECT_EQ(u"(null)", Take(BuildConfigHdr(&kListGuid, u"A", Image)));
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(ConfigHeaders, SectionsCompareBetweenTheirMarkers) {
  // Text past the end marker may differ, and two empty sections are equal. A section that is only
  // a prefix of the other (ab, abc) is not, and a missing start or end marker makes the result
  // FALSE.
  struct Case {
    const char16_t *First;
    const char16_t *Second;
    bool Equal;
  } Cases[] = {
      {u"GUID=ab&NAME=01&PATH=x", u"GUID=ab&NAME=02&PATH=y", true},
      {u"GUID=ab&NAME=01", u"GUID=ac&NAME=01", false},
      {u"GUID=ab&NAME=01", u"GUID=abc&NAME=01", false},
      {u"GUID=&NAME=", u"GUID=&NAME=", true},
      {u"GUID=ab", u"GUID=ab&NAME=", false},
      {u"NAME=01", u"GUID=ab&NAME=01", false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Equal, ConfigSectionsEqual(C.First, C.Second, u"GUID=", u"&NAME=") != FALSE);
  }
  EXPECT_FALSE(ConfigHdrMatches(nullptr, &kListGuid, u"A"));
  // The exact list also proves that the comparisons above, those with missing markers included,
  // raised no assertion.
  EXPECT_EQ(std::vector<std::string>{"ConfigHdr != ((void *) 0)"}, Asserts());
}

TEST_F(ConfigHeaders, ABufferStoreRoundTripsThroughTheRoutingService) {
  ByteVector Path = VendorPath(7);
  EFI_HANDLE Driver = Install(gEfiDevicePathProtocolGuid, Path.data());
  uint8_t Store[90];
  for (size_t I = 0; I < sizeof(Store); ++I) {
    // Since 7 is odd, the 90 values are all different even after wrapping at 256, so a byte that
    // is moved, swapped or dropped changes the comparison below.
    Store[I] = static_cast<uint8_t>(I * 7 + 3);
  }
  // The request a page writes for its whole store.
  std::u16string Header = Take(BuildConfigHdr(&kFormSetGuid, u"SECUREBOOT_CONFIGURATION", Driver));
  CHAR16 Request[512];
  // The width is written with sixteen digits, 000000000000005A for 90 bytes; the answer below has
  // it back as 005a.
  StrFormat(Request, sizeof(Request), u"%s&OFFSET=0&WIDTH=%016LX", Header.c_str(), static_cast<UINT64>(sizeof(Store)));
  EFI_STRING Config = nullptr, Progress = nullptr;
  ASSERT_EQ(EFI_SUCCESS, HiiConfigRoutingService->BlockToConfig(HiiConfigRoutingService, Request, Store, sizeof(Store),
                                                               &Config, &Progress));
  std::u16string Answer(Config);
  // The 30 characters after the header are 12 for the offset, 11 for the width and 7 for the VALUE
  // tag.
  EXPECT_EQ(Header + u"&OFFSET=0000&WIDTH=005a&VALUE=", Answer.substr(0, Header.size() + 30));
  EXPECT_TRUE(ConfigHdrMatches(Config, &kFormSetGuid, u"SECUREBOOT_CONFIGURATION"));
  uint8_t Back[90] = {};
  // Size goes in as the room in Back, which is exactly what the 90 bytes need.
  UINTN Size = sizeof(Back);
  ASSERT_EQ(EFI_SUCCESS, HiiConfigRoutingService->ConfigToBlock(HiiConfigRoutingService, Config, Back, &Size, &Progress));
  EXPECT_EQ(0, std::memcmp(Store, Back, sizeof(Store)));
  Boot.Table()->FreePool(Config);
  Uninstall(Driver, gEfiDevicePathProtocolGuid, Path.data());
}

// A form browser that keeps one results string.
struct Browser {
  EFI_FORM_BROWSER2_PROTOCOL Protocol;
  std::u16string Results;
  bool HasResults = true;
  UINTN LastSize = 0;
};
// BrowserCallback ignores its protocol argument and finds its state here, so this must be set
// before a call can reach the callback.
Browser *gBrowser;

EFI_STATUS EFIAPI BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                  BOOLEAN RetrieveData, CONST EFI_GUID *, CONST CHAR16 *VariableName) {
  if (std::u16string_view(VariableName) != u"BmmData") {
    return EFI_NOT_FOUND;
  }
  if (!RetrieveData) {
    gBrowser->Results = ResultsData;
    gBrowser->LastSize = *ResultsDataSize;
    return EFI_SUCCESS;
  }
  // Success with neither the size nor the buffer touched: the exchange must turn this into an
  // empty string, not into a null one.
  if (!gBrowser->HasResults) {
    return EFI_SUCCESS;
  }
  // Bytes with the terminator: the 25 characters of the first results string need (25 + 1) * 2 =
  // 52.
  UINTN Needed = (gBrowser->Results.size() + 1) * 2;
  if (*ResultsDataSize < Needed) {
    *ResultsDataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(ResultsData, gBrowser->Results.c_str(), Needed);
  return EFI_SUCCESS;
}

TEST_F(ConfigHeaders, ResultsAreExchangedWithTheFormBrowser) {
  // This has to come before the Install below; the fixture has cleared the library's cached
  // browser pointer, so the lookup finds nothing.
  EXPECT_EQ(u"(null)", Take(ExchangeBrowserResults(&kFormSetGuid, u"BmmData", nullptr)));  // no browser yet
  Browser B{{nullptr, BrowserCallback}, u"OFFSET=0&WIDTH=1&VALUE=07"};
  gBrowser = &B;
  EFI_HANDLE Handle = Install(gEfiFormBrowser2ProtocolGuid, &B.Protocol);
  EXPECT_EQ(u"OFFSET=0&WIDTH=1&VALUE=07", Take(ExchangeBrowserResults(&kFormSetGuid, u"BmmData", nullptr)));
  EXPECT_EQ(u"(null)", Take(ExchangeBrowserResults(&kFormSetGuid, u"Other", nullptr)));
  B.HasResults = false;
  EXPECT_EQ(u"", Take(ExchangeBrowserResults(&kFormSetGuid, u"BmmData", nullptr)));
  CHAR16 New[] = u"OFFSET=0&WIDTH=1&VALUE=09";
  // Both sides are pointers: storing hands back the caller's own buffer. It is an array on the
  // stack, so it must not go through Take, which would free it.
  EXPECT_EQ(New, ExchangeBrowserResults(&kFormSetGuid, u"BmmData", New));
  EXPECT_EQ(u"OFFSET=0&WIDTH=1&VALUE=09", B.Results);
  // The callback is told the size in bytes with the terminator, 52 here.
  EXPECT_EQ(sizeof(New), B.LastSize);
  Uninstall(Handle, gEfiFormBrowser2ProtocolGuid, &B.Protocol);
}

}  // namespace
}  // namespace test
