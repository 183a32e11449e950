// tftp's progress: which packets count, how the steps grow with the bytes,
// and the bar's text; a server that sends more than it announced never
// takes the bar past its 40 steps, and a packet shorter than its header is
// not counted.
#include "../TftpProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<UINT8> Data(size_t Length, UINT8 OpcodeLow = 0, UINT8 OpcodeHigh = 3) {
  std::vector<UINT8> Packet(Length < 2 ? 2 : Length, 0);
  Packet[0] = OpcodeLow;
  Packet[1] = OpcodeHigh;
  return Packet;
}

std::string Bar(UINTN Steps) {
  CHAR16 Text[43];
  TftpProgressBar(Steps, Text);
  return std::string(Text, Text + 42);
}

TEST(TftpProgress, StepsAreWholeFortiethsAndStopAtForty) {
  struct Case {
    UINTN Bytes, Total, Steps;
  } Cases[] = {{0, 1000, 0},    {24, 1000, 0},   {25, 1000, 1},     {999, 1000, 39}, {1000, 1000, 40},
               {5000, 1000, 40}, {512, 0, 0},    {MAX_UINTN, 3, 40}, {1, 1, 40}};
  for (const Case &C : Cases) {
    EXPECT_EQ(TftpProgressStep(C.Bytes, C.Total), C.Steps) << C.Bytes << " of " << C.Total;
  }
}

TEST(TftpProgress, OnlyDataPacketsOfTheirHeaderAtLeastCount) {
  TFTP_DOWNLOAD_CONTEXT Context{1024, 0, 0};
  BOOLEAN First = FALSE;
  UINTN Steps = 99;
  // Shorter than the DATA header, an OACK, an ACK: not counted.
  for (UINT16 Length : {0, 1, 2, 3}) {
    EXPECT_FALSE(TftpCountPacket(&Context, Length, Data(Length).data(), &First, &Steps)) << Length;
  }
  EXPECT_FALSE(TftpCountPacket(&Context, 20, Data(20, 0, 6).data(), &First, &Steps));
  EXPECT_FALSE(TftpCountPacket(&Context, 4, Data(4, 0, 4).data(), &First, &Steps));
  EXPECT_EQ(Context.DownloadedBytes, 0u);
  // The first DATA packet counts, says it is the first, and grows the bar.
  EXPECT_TRUE(TftpCountPacket(&Context, 4 + 512, Data(516).data(), &First, &Steps));
  EXPECT_TRUE(First);
  EXPECT_EQ(Steps, 20u);
  EXPECT_EQ(Context.DownloadedBytes, 512u);
  EXPECT_EQ(Context.LastReportedBytes, 512u);
  // An empty last block adds nothing and does not draw.
  EXPECT_FALSE(TftpCountPacket(&Context, 4, Data(4).data(), &First, &Steps));
  EXPECT_FALSE(First);
}

TEST(TftpProgress, MoreThanAnnouncedStaysAtFortySteps) {
  TFTP_DOWNLOAD_CONTEXT Context{1000, 0, 0};
  BOOLEAN First = FALSE;
  UINTN Steps = 0;
  std::vector<UINTN> Drawn;
  for (int Block = 0; Block < 8; Block++) {
    if (TftpCountPacket(&Context, 4 + 512, Data(516).data(), &First, &Steps)) {
      Drawn.push_back(Steps);
    }
  }
  EXPECT_EQ(Drawn, (std::vector<UINTN>{20, 40}));
  EXPECT_EQ(Context.DownloadedBytes, 8u * 512);
}

TEST(TftpProgress, TheBarHasItsArrowAtTheStep) {
  EXPECT_EQ(Bar(0), "[                                        ]");
  EXPECT_EQ(Bar(1), "[>                                       ]");
  EXPECT_EQ(Bar(3), "[==>                                     ]");
  EXPECT_EQ(Bar(40), "[=======================================>]");
}

}  // namespace
