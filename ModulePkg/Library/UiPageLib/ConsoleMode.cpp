// The switch between the setup console mode of the pages and the boot mode
// the consoles had when the application started.
#include <Library/UiPageLib.h>

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOut.h>

// Switches the console between a setup mode and the boot mode, both held in a CONSOLE_MODE_SET.
// SaveConsoleModes has to fill the set before SetConsoleMode reads it. The switch searches the
// graphics modes for the wanted resolution. If that resolution is already current, only the text
// mode may change; otherwise the graphics mode is set, the resolution is stored in the
// configuration values and the text outputs are reconnected.
UINT32 gSetupTextColumns = 80;
UINT32 gSetupTextRows = 25;

namespace {

// Configuration values of the video resolution.
constexpr UINTN kVideoHorizontalToken = 18;
constexpr UINTN kVideoVerticalToken = 19;
constexpr UINTN kSetupHorizontalToken = 20;
constexpr UINTN kSetupVerticalToken = 21;

// The graphics and text output of the console-output handle (each NULL
// when absent).
VOID ConsoleOutputs(EFI_GRAPHICS_OUTPUT_PROTOCOL **Graphics, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Text) {
  *Graphics = nullptr;
  *Text = nullptr;
  // A failed lookup resets the pointer, so callers test only for null and need no status.
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, const_cast<EFI_GUID *>(&gEfiGraphicsOutputProtocolGuid),
                                    (VOID **)Graphics))) {
    *Graphics = nullptr;
  }
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle,
                                    const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid), (VOID **)Text))) {
    *Text = nullptr;
  }
}

// Sets the first text mode of Columns x Rows, unless the current one is.
EFI_STATUS SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text, UINT32 Columns, UINT32 Rows) {
  UINTN CurrentColumns = 0;
  UINTN CurrentRows = 0;
  EFI_STATUS Status = Text->QueryMode(Text, (UINTN)Text->Mode->Mode, &CurrentColumns, &CurrentRows);
  ASSERT_EFI_ERROR(Status);
  // Returning here avoids a needless SetMode, which would clear the screen.
  if (!EFI_ERROR(Status) && CurrentColumns == Columns && CurrentRows == Rows) {
    return EFI_SUCCESS;
  }
  // With modes 100 x 31 and 80 x 25 and 80 x 25 wanted, mode 1 is set. A mode number whose query
  // fails is passed over.
  for (INT32 Mode = 0; Mode < Text->Mode->MaxMode; Mode++) {
    if (!EFI_ERROR(Text->QueryMode(Text, (UINTN)Mode, &CurrentColumns, &CurrentRows)) && CurrentColumns == Columns &&
        CurrentRows == Rows) {
      Status = Text->SetMode(Text, (UINTN)Mode);
      ASSERT_EFI_ERROR(Status);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Disconnects every text output and connects each again, so that the
// consoles take the new graphics mode.
VOID ReconnectTextOutputs() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // The handles are collected before the first disconnect, because stopping a driver can remove
  // its text output protocol and a later search would miss that handle.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid),
                                        nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->DisconnectController(Handles[Index], nullptr, nullptr);
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // TRUE connects recursively, so controllers below the handle are started again too.
    gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  ReleasePool(Handles);
}

}  // namespace

EFIAPI VOID SaveConsoleModes(CONSOLE_MODE_SET *Set) {
  // Only the first call records anything. A second one made after a switch would otherwise take
  // the setup mode for the boot mode. The caller must therefore start with Initialised cleared.
  if (Set->Initialised) {
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Graphics;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text;
  ConsoleOutputs(&Graphics, &Text);
  // Zeros remain when there is no graphics output to ask, and mark the boot resolution as unknown.
  Set->BootHorizontalResolution = 0;
  Set->BootVerticalResolution = 0;
  if (Graphics != nullptr && Graphics->Mode != nullptr && Graphics->Mode->Info != nullptr) {
    Set->BootHorizontalResolution = Graphics->Mode->Info->HorizontalResolution;
    Set->BootVerticalResolution = Graphics->Mode->Info->VerticalResolution;
  }
  Set->BootTextColumns = 0;
  Set->BootTextRows = 0;
  if (Text != nullptr) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(Text->QueryMode(Text, (UINTN)Text->Mode->Mode, &Columns, &Rows))) {
      Set->BootTextColumns = (UINT32)Columns;
      Set->BootTextRows = (UINT32)Rows;
    }
  }
  // The setup resolution comes from tokens of its own, which the switch never writes; it stores
  // the active resolution under the two video tokens.
  Set->SetupHorizontalResolution = LibPcdGet32(kSetupHorizontalToken);
  Set->SetupVerticalResolution = LibPcdGet32(kSetupVerticalToken);
  Set->SetupTextColumns = gSetupTextColumns;
  Set->SetupTextRows = gSetupTextRows;
  Set->Initialised = TRUE;
}

EFIAPI EFI_STATUS SetConsoleMode(CONSOLE_MODE_SET *Set, BOOLEAN IsSetupMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Graphics;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text;
  ConsoleOutputs(&Graphics, &Text);
  if (Graphics == nullptr || Text == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 Horizontal = IsSetupMode ? Set->SetupHorizontalResolution : Set->BootHorizontalResolution;
  const UINT32 Vertical = IsSetupMode ? Set->SetupVerticalResolution : Set->BootVerticalResolution;
  const UINT32 Columns = IsSetupMode ? Set->SetupTextColumns : Set->BootTextColumns;
  const UINT32 Rows = IsSetupMode ? Set->SetupTextRows : Set->BootTextRows;
  // Several modes can share a resolution, so a refusal only moves the search on. With 1024 x 768,
  // a refusing 800 x 600 and another 800 x 600, mode 1 is tried and mode 2 is set.
  for (UINT32 Mode = 0; Mode < Graphics->Mode->MaxMode; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (EFI_ERROR(Graphics->QueryMode(Graphics, Mode, &InfoSize, &Info))) {
      continue;
    }
    // The comparison is made before the release, since QueryMode returns a pool buffer that the
    // caller frees.
    const BOOLEAN Fits = Info->HorizontalResolution == Horizontal && Info->VerticalResolution == Vertical;
    ReleasePool(Info);
    if (!Fits) {
      continue;
    }
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Current = Graphics->Mode->Info;
    // The resolution is already right, so the text outputs stay connected and the result is that
    // of the text mode search: EFI_UNSUPPORTED if no mode has the wanted size.
    if (Current != nullptr && Current->HorizontalResolution == Horizontal && Current->VerticalResolution == Vertical) {
      return SetTextMode(Text, Columns, Rows);
    }
    if (EFI_ERROR(Graphics->SetMode(Graphics, Mode))) {
      continue;
    }
    // Stored before the reconnection, so that a driver reading these values as it starts finds the
    // new resolution.
    EFI_STATUS Status = PcdSet32ByTokenWithStatus(kVideoHorizontalToken, Horizontal);
    ASSERT_EFI_ERROR(Status);
    Status = PcdSet32ByTokenWithStatus(kVideoVerticalToken, Vertical);
    ASSERT_EFI_ERROR(Status);
    // This comes last because reconnecting can replace the protocols behind Graphics and Text;
    // neither pointer is used afterwards.
    ReconnectTextOutputs();
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
