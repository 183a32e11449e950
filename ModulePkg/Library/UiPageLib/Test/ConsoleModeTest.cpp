// The switch between the setup and boot console modes against a graphics
// output and a text output of the test's own on the console-output handle:
// which modes it sets, the resolution values it stores, and when it
// refuses.
#include "SupportLibFixture.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

#include <utility>
#include <vector>

namespace {

// Runs the console mode switch against a fake screen whose protocol functions answer from lists of
// modes. Attach fills the screen, publishes it through gScreen and installs its protocols on one
// handle; TearDown undoes this. Each test attaches a screen first, saves the modes and then
// switches. The fakes log the mode numbers they are asked to set, so the tests can check both
// which modes were tried and that nothing was set needlessly.
struct Resolution {
  UINT32 Width, Height;
  bool Refuses = false;  // SetMode fails
};

// The fakes: every member the switch calls; the calls are counted.
struct FakeScreen {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Graphics{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE GraphicsMode{};
  // GraphicsMode.Info points here, so a change made by SetGraphics is what the switch next sees as
  // the current resolution.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Current{};
  std::vector<Resolution> Modes;
  // Holds every attempt in order, refused ones included.
  std::vector<UINT32> GraphicsModesSet;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Text{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE TextMode{};
  std::vector<std::pair<UINTN, UINTN>> TextModes;
  std::vector<UINTN> TextModesSet;
};
// The fakes ignore their protocol argument and find the screen here. It is null outside the span
// from Attach to TearDown, so they must not be called then.
FakeScreen *gScreen = nullptr;

EFIAPI EFI_STATUS QueryGraphics(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (Mode >= gScreen->Modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // Allocated from pool because the switch hands each answer to ReleasePool; a pointer into the
  // screen would not do.
  gST->BootServices->AllocatePool(EfiBootServicesData, sizeof(**Info), (VOID **)Info);
  **Info = {};
  (*Info)->HorizontalResolution = gScreen->Modes[Mode].Width;
  (*Info)->VerticalResolution = gScreen->Modes[Mode].Height;
  *Size = sizeof(**Info);
  return EFI_SUCCESS;
}
EFIAPI EFI_STATUS SetGraphics(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode) {
  // Logged before the refusal is decided, which lets a test see that a refusing mode was tried.
  // The current resolution changes only on success.
  gScreen->GraphicsModesSet.push_back(Mode);
  if (gScreen->Modes[Mode].Refuses) {
    return EFI_DEVICE_ERROR;
  }
  gScreen->GraphicsMode.Mode = Mode;
  gScreen->Current.HorizontalResolution = gScreen->Modes[Mode].Width;
  gScreen->Current.VerticalResolution = gScreen->Modes[Mode].Height;
  return EFI_SUCCESS;
}
EFIAPI EFI_STATUS QueryText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  if (Mode >= gScreen->TextModes.size()) {
    return EFI_UNSUPPORTED;
  }
  *Columns = gScreen->TextModes[Mode].first;
  *Rows = gScreen->TextModes[Mode].second;
  return EFI_SUCCESS;
}
EFIAPI EFI_STATUS SetText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  gScreen->TextModesSet.push_back(Mode);
  // The switch queries the text mode by this number, so a repeated switch finds the wanted size
  // already current.
  gScreen->TextMode.Mode = (INT32)Mode;
  return EFI_SUCCESS;
}

class ConsoleModeTest : public test::SupportLibTest {
 protected:
  // A screen of the given graphics modes (the current one first) and text
  // modes (the current one first) on a new console-output handle.
  void Attach(std::vector<Resolution> Modes, std::vector<std::pair<UINTN, UINTN>> TextModes, bool WithGraphics = true) {
    Screen.Modes = std::move(Modes);
    Screen.TextModes = std::move(TextModes);
    Screen.GraphicsMode.MaxMode = (UINT32)Screen.Modes.size();
    Screen.GraphicsMode.Info = &Screen.Current;
    // Modes must hold at least one entry. The mode numbers themselves start at 0 through the value
    // initialisation of the screen.
    Screen.Current.HorizontalResolution = Screen.Modes[0].Width;
    Screen.Current.VerticalResolution = Screen.Modes[0].Height;
    Screen.Graphics.QueryMode = QueryGraphics;
    Screen.Graphics.SetMode = SetGraphics;
    Screen.Graphics.Mode = &Screen.GraphicsMode;
    Screen.TextMode.MaxMode = (INT32)Screen.TextModes.size();
    Screen.Text.QueryMode = QueryText;
    Screen.Text.SetMode = SetText;
    Screen.Text.Mode = &Screen.TextMode;
    gScreen = &Screen;
    Handle = Install(gEfiSimpleTextOutProtocolGuid, &Screen.Text);
    if (WithGraphics) {
      // Placed on the text output's handle, because the switch asks the console-output handle for
      // both protocols.
      Install(gEfiGraphicsOutputProtocolGuid, &Screen.Graphics, Handle);
    }
    HasGraphics = WithGraphics;
    St.ConsoleOutHandle = Handle;
  }
  void TearDown() override {
    // The protocols point into Screen, a member of the fixture, so they have to be gone before it
    // is destroyed.
    Uninstall(Handle, gEfiSimpleTextOutProtocolGuid, &Screen.Text);
    if (HasGraphics) {
      Uninstall(Handle, gEfiGraphicsOutputProtocolGuid, &Screen.Graphics);
    }
    St.ConsoleOutHandle = nullptr;
    gScreen = nullptr;
  }

  FakeScreen Screen;
  EFI_HANDLE Handle = nullptr;
  // Tells TearDown whether there is a graphics protocol to uninstall.
  bool HasGraphics = false;
};

// The setup resolution of the configuration values is 800 x 600.
TEST_F(ConsoleModeTest, AModeThatRefusesIsPassedOverAndTheResolutionIsStored) {
  // Mode 0 has the wrong size, mode 1 fits but refuses, and mode 2 fits and is accepted. The
  // current text mode, 80 x 25, is saved as the boot text size.
  Attach({{1024, 768}, {800, 600, true}, {800, 600}}, {{80, 25}, {100, 31}});
  CONSOLE_MODE_SET Set = {};
  SaveConsoleModes(&Set);
  EXPECT_EQ(1024u, Set.BootHorizontalResolution);
  EXPECT_EQ(80u, Set.BootTextColumns);
  // Cleared first, so that the 800 found later can only have been stored by the switch.
  Pcd->SetValue(18, 0);
  EXPECT_EQ(EFI_SUCCESS, SetConsoleMode(&Set, TRUE));
  EXPECT_EQ((std::vector<UINT32>{1, 2}), Screen.GraphicsModesSet);
  EXPECT_EQ(800u, Pcd->At(18).Value);
  EXPECT_EQ(600u, Pcd->At(19).Value);
  // Back to the boot mode: 1024 x 768, mode 0.
  EXPECT_EQ(EFI_SUCCESS, SetConsoleMode(&Set, FALSE));
  // Mode 0 is the only one with the saved 1024 x 768, so it is the last number logged.
  EXPECT_EQ(0u, Screen.GraphicsModesSet.back());
  EXPECT_EQ(1024u, Pcd->At(18).Value);
}

TEST_F(ConsoleModeTest, TheRightResolutionChangesOnlyTheTextModeOrNothing) {
  // The resolution already matches the setup one, but the current text mode is 100 x 31. The
  // switch therefore leaves the graphics alone and sets text mode 1.
  Attach({{800, 600}}, {{100, 31}, {80, 25}});
  CONSOLE_MODE_SET Set = {};
  SaveConsoleModes(&Set);
  EXPECT_EQ(EFI_SUCCESS, SetConsoleMode(&Set, TRUE));
  EXPECT_TRUE(Screen.GraphicsModesSet.empty());
  EXPECT_EQ((std::vector<UINTN>{1}), Screen.TextModesSet);
  EXPECT_EQ(EFI_SUCCESS, SetConsoleMode(&Set, TRUE));  // already there: nothing set
  EXPECT_EQ(1u, Screen.TextModesSet.size());
}

TEST_F(ConsoleModeTest, NoFittingModeOrNoGraphicsIsRefused) {
  // The resolution fits, so the refusal comes from the text mode search alone.
  Attach({{800, 600}}, {{100, 31}});
  CONSOLE_MODE_SET Set = {};
  SaveConsoleModes(&Set);
  EXPECT_EQ(EFI_UNSUPPORTED, SetConsoleMode(&Set, TRUE));  // no 80 x 25 text mode
  EXPECT_TRUE(Screen.TextModesSet.empty());
}

TEST_F(ConsoleModeTest, WithoutGraphicsTheBootResolutionIsZeroAndNothingSwitches) {
  // The text mode would already fit, which leaves the absent graphics protocol as the only reason
  // for the refusal.
  Attach({{800, 600}}, {{80, 25}}, false);
  CONSOLE_MODE_SET Set = {};
  SaveConsoleModes(&Set);
  EXPECT_EQ(0u, Set.BootHorizontalResolution);
  EXPECT_EQ(0u, Set.BootVerticalResolution);
  EXPECT_EQ(EFI_UNSUPPORTED, SetConsoleMode(&Set, TRUE));
}

}  // namespace
