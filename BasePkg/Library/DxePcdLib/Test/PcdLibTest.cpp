// Configuration values read and set by token number through the protocol
// (here the host platform's stand-in with the machine's values).
#include "SupportLibFixture.h"

#include <Library/PcdLib.h>

namespace {

class PcdLib : public test::SupportLibTest {};

TEST_F(PcdLib, ReadsAndSetsThroughTheProtocol) {
  EXPECT_EQ(PcdGet16ByToken(2), 0x29C0);
  EXPECT_EQ(LibPcdGet32(13), 1u);
  EXPECT_EQ(PcdGetBoolByToken(22), FALSE);
  EXPECT_EQ(PcdSet32ByToken(18, 1024), EFI_SUCCESS);
  EXPECT_EQ(PcdSet32ByTokenWithStatus(19, 768), EFI_SUCCESS);
  EXPECT_EQ(LibPcdGet32(18), 1024u);
  EXPECT_EQ(Pcd->At(19).Value, 768u);
  // The protocol's own refusal: token 2 is 16 bits wide.
  EXPECT_EQ(PcdSet32ByToken(2, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PcdSet32ByTokenWithStatus(2, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mPcd, Pcd->Protocol());
  EXPECT_TRUE(Asserts().empty());
}

}  // namespace
