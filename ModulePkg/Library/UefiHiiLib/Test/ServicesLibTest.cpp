// The HII services library's constructor: the three required protocols,
// and the optional font and image protocols.
#include <SupportLibFixture.h>

#include <HostHii.h>
#include <Library/UefiHiiServicesLib.h>

namespace test {
namespace {

using HiiServicesLib = SupportLibTest;

TEST_F(HiiServicesLib, ARequiredProtocolMissingIsReportedAndStopsTheImage) {
  EXPECT_EQ(EFI_NOT_FOUND, UefiHiiServicesLibConstructor(Image, &St));
  EXPECT_EQ(std::vector<std::string>(3, "!EFI_ERROR (Status)"), Asserts());
  EXPECT_EQ(nullptr, HiiDatabaseService);
}

TEST_F(HiiServicesLib, WithoutAnImageProtocolTheImageStillStarts) {
  host::HiiServices Hii(Boot.Table());
  ASSERT_EQ(EFI_SUCCESS, Hii.Install());
  EXPECT_EQ(EFI_SUCCESS, UefiHiiServicesLibConstructor(Image, &St));
  EXPECT_EQ(Hii.String(), HiiStringService);
  EXPECT_EQ(Hii.Database(), HiiDatabaseService);
  EXPECT_EQ(Hii.ConfigRouting(), HiiConfigRoutingService);
  EXPECT_EQ(Hii.Font(), HiiFontService);
  EXPECT_EQ(nullptr, HiiImageService);
  EXPECT_TRUE(Asserts().empty());
}

}  // namespace
}  // namespace test
