// The HII library's tests run on the support library's test platform with
// the host HII services installed and this image's HII services library
// started. Byte builders write packages independently of the library.
#pragma once

#include <SupportLibFixture.h>

#include <HostHii.h>
#include <HostHiiPackageBytes.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "../HiiLibInternal.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace test {

using host::hii::bytes::ByteVector;
using host::hii::bytes::Bytes;

inline ByteVector Package(uint8_t Type, const ByteVector &Body) { return host::hii::bytes::PackageBytes(Type, Body); }

inline ByteVector List(const EFI_GUID &Guid, std::initializer_list<ByteVector> Packages) {
  return host::hii::bytes::ListBytes(Guid, Packages);
}

// A package array as images hand them over: its length, then the bytes.
inline ByteVector PackageArray(std::initializer_list<ByteVector> Packages) {
  Bytes Body;
  for (const ByteVector &P : Packages) {
    Body.Raw(P);
  }
  return Bytes().U32(static_cast<uint32_t>(Body.Out.size() + 4)).Raw(Body);
}

inline constexpr EFI_GUID kListGuid = {0x4F2B9C10, 0x7D3E, 0x4A51, {0x9B, 0x60, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
inline constexpr EFI_GUID kFormSetGuid = {0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};

class HiiLibTest : public SupportLibTest {
 protected:
  HiiLibTest() : Hii(Boot.Table()) {
    EXPECT_EQ(EFI_SUCCESS, Hii.Install());
    mHiiLibFormBrowser = nullptr;
    EXPECT_EQ(EFI_SUCCESS, UefiHiiServicesLibConstructor(Image, &St));
    Mark = Boot.AllocationMark();
  }
  ~HiiLibTest() override { mHiiLibFormBrowser = nullptr; }

  // The bytes of a list as the database exports them.
  ByteVector Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, HiiDatabaseService->ExportPackageLists(HiiDatabaseService, Handle, &Size, nullptr));
    ByteVector Out(Size);
    EXPECT_EQ(EFI_SUCCESS, HiiDatabaseService->ExportPackageLists(
                               HiiDatabaseService, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())));
    return Out;
  }
  EFI_HII_HANDLE Add(const ByteVector &Bytes, EFI_HANDLE Driver = nullptr) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(EFI_SUCCESS, HiiDatabaseService->NewPackageList(
                               HiiDatabaseService, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data()),
                               Driver, &Handle));
    return Handle;
  }
  // Takes a pool string the library returned.
  std::u16string Take(CHAR16 *S) {
    std::u16string Out = S != nullptr ? std::u16string(S) : u"(null)";
    if (S != nullptr) {
      Boot.Table()->FreePool(S);
    }
    return Out;
  }

  host::HiiServices Hii;
};

}  // namespace test
