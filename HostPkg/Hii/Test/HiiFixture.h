// What the HII service tests share: byte builders for packages and package
// lists written independently of the services, and a fixture with the
// services installed on fresh boot services (every test must free what the
// services handed it).
#pragma once

#include <HostBootServices.h>
#include <HostHii.h>
#include <HostHiiPackageBytes.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace host::hii::test {

using bytes::ByteVector;
using bytes::Bytes;
using bytes::ListBytes;
using bytes::PackageBytes;

// A string package of Language whose blocks (their end block included) are
// Blocks.
inline ByteVector StringPackageBytes(std::string_view Language, const ByteVector &Blocks, uint16_t LanguageName = 0) {
  uint32_t HdrSize = 46 + static_cast<uint32_t>(Language.size()) + 1;
  Bytes Body;
  Body.U32(HdrSize).U32(HdrSize);
  for (int I = 0; I < 16; ++I) {
    Body.U16(0);
  }
  Body.U16(LanguageName).Ascii(Language).Raw(Blocks);
  return PackageBytes(EFI_HII_PACKAGE_STRINGS, Body);
}

inline constexpr EFI_GUID kListGuid = {0x1C3E5A7B, 0x2D4F, 0x4A6C, {0x8E, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
inline constexpr EFI_GUID kOtherGuid = {0x9A8B7C6D, 0x5E4F, 0x4321, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};

class HiiTest : public ::testing::Test {
 protected:
  HiiTest() : Hii(Boot.Table()) {
    EXPECT_EQ(EFI_SUCCESS, Hii.Install());
    Mark = Boot.AllocationMark();
  }
  ~HiiTest() override { EXPECT_EQ("", Boot.LeakReport(Mark)); }

  // Adds a list; the handle, or nullptr when the database refused it.
  EFI_HII_HANDLE Add(const ByteVector &List, EFI_HANDLE Driver = nullptr, EFI_STATUS *Status = nullptr) {
    EFI_HII_HANDLE Handle = nullptr;
    EFI_STATUS S = Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                      Driver, &Handle);
    if (Status != nullptr) {
      *Status = S;
    }
    return EFI_ERROR(S) ? nullptr : Handle;
  }

  // The exported bytes of one list (or all, for nullptr).
  ByteVector Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Db->ExportPackageLists(Db, Handle, &Size, nullptr));
    ByteVector Out(Size);
    EXPECT_EQ(EFI_SUCCESS,
              Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())));
    return Out;
  }

  // A string read through the string protocol (size probe, then read);
  // empty with Status set when it fails.
  std::u16string Get(EFI_HII_HANDLE Handle, uint16_t Id, const char *Language, EFI_STATUS *Status = nullptr) {
    UINTN Size = 0;
    EFI_STATUS S = Str->GetString(Str, Language, Handle, Id, nullptr, &Size, nullptr);
    std::u16string Text;
    if (S == EFI_BUFFER_TOO_SMALL) {
      std::vector<CHAR16> Buffer(Size / 2);
      S = Str->GetString(Str, Language, Handle, Id, Buffer.data(), &Size, nullptr);
      if (!EFI_ERROR(S)) {
        Text = Buffer.data();
      }
    }
    if (Status != nullptr) {
      *Status = S;
    }
    return Text;
  }

  std::string Languages(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Str->GetLanguages(Str, Handle, nullptr, &Size));
    std::string Out(Size, '\0');
    EXPECT_EQ(EFI_SUCCESS, Str->GetLanguages(Str, Handle, Out.data(), &Size));
    Out.resize(Size - 1);
    return Out;
  }

  void Free(void *Buffer) { Boot.Table()->FreePool(Buffer); }

  host::BootServices Boot;
  host::HiiServices Hii;
  uint64_t Mark = 0;
  EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database();
  EFI_HII_STRING_PROTOCOL *Str = Hii.String();
  EFI_HII_FONT_PROTOCOL *Font = Hii.Font();
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Hii.ConfigRouting();
};

}  // namespace host::hii::test
