// Graphics output, the simple pointer and the console set in the system
// table.
#include <HostConsoles.h>

#include <gtest/gtest.h>

namespace {

// Boot is declared first because Gop is built on it, and so it is also destroyed last. The leak
// check runs in the destructor's body, while both still exist.
class Graphics : public ::testing::Test {
 protected:
  Graphics() { Boot.UseVirtualTime(); }
  ~Graphics() override { EXPECT_EQ("", Boot.LeakReport()); }

  host::BootServices Boot;
  // Mode 0 is 8 by 4 pixels and current from the start, mode 1 is 16 by 8. They are small enough
  // to work out positions by hand.
  host::GraphicsOutput Gop{Boot, {{8, 4}, {16, 8}}};
  EFI_GRAPHICS_OUTPUT_PROTOCOL *P = Gop.Protocol();
};

// Takes red, green, blue, while the structure stores blue first.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour(UINT8 Red, UINT8 Green, UINT8 Blue) { return {Blue, Green, Red, 0}; }
// The reserved byte is left out, as it is no part of the colour.
bool Same(EFI_GRAPHICS_OUTPUT_BLT_PIXEL A, EFI_GRAPHICS_OUTPUT_BLT_PIXEL B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

TEST_F(Graphics, ModesAndTheirFrameBuffers) {
  EXPECT_EQ(2u, P->Mode->MaxMode);
  EXPECT_EQ(8u, P->Mode->Info->HorizontalResolution);
  // Eight columns, four rows and four bytes a pixel: 128 bytes.
  EXPECT_EQ(8u * 4u * 4u, P->Mode->FrameBufferSize);
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  ASSERT_EQ(EFI_SUCCESS, P->QueryMode(P, 1, &Size, &Info));
  EXPECT_EQ(sizeof(*Info), Size);
  EXPECT_EQ(16u, Info->HorizontalResolution);
  EXPECT_EQ(PixelBlueGreenRedReserved8BitPerColor, Info->PixelFormat);
  // QueryMode allocates the record and the caller has to free it, or it would still be held at the
  // fixture's leak check.
  Boot.Table()->FreePool(Info);
  // Two modes are numbered 0 and 1, so 2 is the first that does not exist. The two members refuse
  // it with different codes.
  EXPECT_EQ(EFI_INVALID_PARAMETER, P->QueryMode(P, 2, &Size, &Info));
  EXPECT_EQ(EFI_UNSUPPORTED, P->SetMode(P, 2));
  ASSERT_EQ(EFI_SUCCESS, P->SetMode(P, 1));
  EXPECT_EQ(1u, P->Mode->Mode);
  EXPECT_EQ(16u * 8u * 4u, P->Mode->FrameBufferSize);
  // The frame buffer is the screen.
  reinterpret_cast<uint32_t *>(P->Mode->FrameBufferBase)[16 + 2] = 0x00FF0000;
  // Entry 16 + 2 is column 2 of row 1 at 16 pixels a row. In memory the value's bytes run blue,
  // green, red, reserved, so 0x00FF0000 is pure red.
  EXPECT_TRUE(Same(Colour(0xFF, 0, 0), Gop.Pixel(2, 1)));
}

TEST_F(Graphics, BlockTransfersInEachDirection) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red = Colour(0xFF, 0, 0);
  // The numbers are source column and row, destination column and row, width, height and bytes per
  // buffer row. This fills columns 1 to 3 of rows 1 and 2, so (3, 2) is the last red pixel and (4,
  // 2) is still black.
  ASSERT_EQ(EFI_SUCCESS, P->Blt(P, &Red, EfiBltVideoFill, 0, 0, 1, 1, 3, 2, 0));
  EXPECT_TRUE(Same(Red, Gop.Pixel(3, 2)));
  EXPECT_TRUE(Same(Colour(0, 0, 0), Gop.Pixel(4, 2)));
  // Into a buffer two pixels wider than the rectangle, at column 1.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Buffer[2][5] = {};
  // Buffer rows are five pixels, 20 bytes, and the last argument says so. Screen pixel (3, 2) is
  // the third of the second row copied and lands at column 1 + 2 of row 1.
  ASSERT_EQ(EFI_SUCCESS, P->Blt(P, &Buffer[0][0], EfiBltVideoToBltBuffer, 1, 1, 1, 0, 3, 2, sizeof(Buffer[0])));
  EXPECT_TRUE(Same(Red, Buffer[1][3]));
  EXPECT_TRUE(Same(Colour(0, 0, 0), Buffer[1][4]));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Green[2] = {Colour(0, 0xFF, 0), Colour(0, 0xFF, 0)};
  // A row length of 0 means the buffer is as wide as the rectangle. The two pixels go to columns 6
  // and 7 of the bottom row.
  ASSERT_EQ(EFI_SUCCESS, P->Blt(P, Green, EfiBltBufferToVideo, 0, 0, 6, 3, 2, 1, 0));
  EXPECT_TRUE(Same(Green[0], Gop.Pixel(7, 3)));
  // Overlapping screen-to-screen copy one row down.
  ASSERT_EQ(EFI_SUCCESS, P->Blt(P, nullptr, EfiBltVideoToVideo, 1, 1, 1, 2, 3, 2, 0));
  // Rows 1 and 2 go to rows 2 and 3. Row 3 was black here, and row 2 is source and destination at
  // once.
  EXPECT_TRUE(Same(Red, Gop.Pixel(1, 3)));
  EXPECT_TRUE(Same(Red, Gop.Pixel(1, 2)));
}

TEST_F(Graphics, RefusesRectanglesOffTheScreen) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel{};
  // On a screen of 8 by 4 the first row reaches column 6 + 3 = 9. In the third, the largest column
  // plus 2 wraps round to 1, so a check on the plain sum would let it through. The narrow buffer
  // has 4 bytes a row where column 1 needs 8.
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
    UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta;
  } Cases[] = {
      {EfiBltVideoFill, 0, 0, 6, 0, 3, 1, 0},
      {EfiBltVideoFill, 0, 0, 0, 0, 0, 1, 0},
      {EfiBltVideoFill, 0, 0, ~UINTN(0), 0, 2, 1, 0},
      {EfiBltVideoToBltBuffer, 0, 3, 0, 0, 1, 2, 0},
      {EfiBltBufferToVideo, 0, 0, 0, 4, 1, 1, 0},
      {EfiBltBufferToVideo, 1, 0, 0, 0, 1, 1, 4},  // a buffer row too narrow for column 1
      {EfiBltVideoToVideo, 7, 0, 0, 0, 2, 1, 0},
      {EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, 0},
  };
  for (const auto &C : Cases) {
    // One pixel is enough for every case, since each must be refused before the buffer is used.
    EXPECT_EQ(EFI_INVALID_PARAMETER, P->Blt(P, &Pixel, C.Operation, C.SourceX, C.SourceY, C.DestinationX,
                                            C.DestinationY, C.Width, C.Height, C.Delta));
  }
}

TEST_F(Graphics, PointerReportsMovementOnce) {
  host::PointerDevice Pointer(Boot);
  auto *Mouse = Pointer.Protocol();
  EFI_SIMPLE_POINTER_STATE State;
  EXPECT_EQ(EFI_NOT_READY, Mouse->GetState(Mouse, &State));
  // Two reports before anyone asks add up: 3 + 1 across and -2 + 0 down.
  Pointer.Report(3, -2, 0, true, false);
  Pointer.Report(1, 0, 0, true, false);
  EXPECT_EQ(EFI_SUCCESS, Boot.Table()->CheckEvent(Mouse->WaitForInput));
  ASSERT_EQ(EFI_SUCCESS, Mouse->GetState(Mouse, &State));
  EXPECT_EQ(4, State.RelativeMovementX);
  EXPECT_EQ(-2, State.RelativeMovementY);
  EXPECT_TRUE(State.LeftButton);
  // Reading takes the movement away. The button is still held, but that alone is no news.
  EXPECT_EQ(EFI_NOT_READY, Mouse->GetState(Mouse, &State));
}

TEST_F(Graphics, ConsolesFillTheSystemTable) {
  EFI_SYSTEM_TABLE System{};
  // The header's size has to be set before Attach, which leaves a checksum over the table in it.
  System.Hdr.HeaderSize = sizeof(System);
  {
    host::Consoles Set(Boot, nullptr);
    Set.Attach(&System);
    EXPECT_EQ(Set.Out().Protocol(), System.ConOut);
    EXPECT_EQ(Set.Out().Protocol(), System.StdErr);
    EXPECT_EQ(Set.In().Protocol(), System.ConIn);
    VOID *Interface = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Boot.Table()->HandleProtocol(System.ConsoleOutHandle,
                                                        const_cast<EFI_GUID *>(&gEfiGraphicsOutputProtocolGuid),
                                                        &Interface));
    EXPECT_EQ(EFI_SUCCESS, Boot.Table()->HandleProtocol(System.ConsoleInHandle,
                                                        const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid),
                                                        &Interface));
    UINT32 Stored = System.Hdr.CRC32, Crc = 0;
    // The checksum is defined with its own field as zero, so the stored value is set aside for the
    // calculation and put back after it.
    System.Hdr.CRC32 = 0;
    Boot.Table()->CalculateCrc32(&System, sizeof(System), &Crc);
    EXPECT_EQ(Stored, Crc);
    System.Hdr.CRC32 = Stored;
    System.ConOut->OutputString(System.ConOut, const_cast<CHAR16 *>(u"hello\r\n"));
    // The log keeps a carriage return and line feed as a single line feed.
    EXPECT_EQ("hello\n", Set.Log().Text());
    // Detach comes before Set is destroyed, so the table is not left pointing at consoles that no
    // longer exist.
    Set.Detach(&System);
    EXPECT_EQ(nullptr, System.ConOut);
  }
}

}  // namespace
