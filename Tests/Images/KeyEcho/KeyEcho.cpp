// KeyEcho: reads keys from the console and writes what it read. A printable
// character is written as itself, Enter as a line end, a letter typed with
// Control as '^' and the letter, any other key as "<scan N>". Ctrl-C (with
// either control key) is also registered as a key notification, which
// writes "[break]" before the key itself is read. Esc ends the run with the
// number of keys read as its status.
#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

namespace {

EFI_SYSTEM_TABLE *gST;
EFI_EVENT mBreak;

void Write(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Text)); }

void WriteNumber(UINTN Value) {
  CHAR16 Digits[24];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  CHAR16 Text[24];
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[Index] = Digits[Count - 1 - Index];
  }
  Text[Count] = 0;
  Write(Text);
}

EFI_STATUS EFIAPI OnBreak(EFI_KEY_DATA *) { return gST->BootServices->SignalEvent(mBreak); }

}  // namespace

IMAGE_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  if (Bs->CreateEvent(0, 0, nullptr, nullptr, &mBreak) != EFI_SUCCESS) {
    return EFI_DEVICE_ERROR;
  }
  EFI_GUID ExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = nullptr;
  if (Bs->HandleProtocol(SystemTable->ConsoleInHandle, &ExGuid, reinterpret_cast<VOID **>(&Ex)) != EFI_SUCCESS) {
    return EFI_UNSUPPORTED;
  }
  VOID *Notify[2] = {};
  const UINT32 Controls[2] = {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED,
                              EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED};
  for (UINTN Index = 0; Index < 2; Index++) {
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = u'c';
    Key.KeyState.KeyShiftState = Controls[Index];
    Ex->RegisterKeyNotify(Ex, &Key, OnBreak, &Notify[Index]);
  }
  UINTN Keys = 0;
  for (;;) {
    EFI_EVENT Events[2] = {mBreak, Ex->WaitForKeyEx};
    UINTN Which = 0;
    if (Bs->WaitForEvent(2, Events, &Which) != EFI_SUCCESS) {
      break;
    }
    if (Which == 0) {
      Write(u"[break]");
      continue;
    }
    EFI_KEY_DATA Key;
    if (Ex->ReadKeyStrokeEx(Ex, &Key) != EFI_SUCCESS) {
      continue;
    }
    Keys++;
    const CHAR16 Char = Key.Key.UnicodeChar;
    const bool Control = (Key.KeyState.KeyShiftState & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0;
    if (Key.Key.ScanCode == SCAN_ESC) {
      Write(u"\r\nbye\r\n");
      break;
    }
    if (Char == CHAR_CARRIAGE_RETURN) {
      Write(u"\r\n");
    } else if (Control && Char >= u'a' && Char <= u'z') {
      CHAR16 Text[3] = {u'^', static_cast<CHAR16>(Char - u'a' + u'A'), 0};
      Write(Text);
    } else if (Key.Key.ScanCode != SCAN_NULL) {
      Write(u"<scan ");
      WriteNumber(Key.Key.ScanCode);
      Write(u">");
    } else {
      CHAR16 Text[2] = {Char, 0};
      Write(Text);
    }
  }
  for (VOID *Handle : Notify) {
    if (Handle != nullptr) {
      Ex->UnregisterKeyNotify(Ex, Handle);
    }
  }
  Bs->CloseEvent(mBreak);
  return Keys;
}
