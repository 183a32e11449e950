// Scrivel, the form renderer: its entry and unload, the renderer protocol,
// the status dialogs that a form's status asks for, and the question about
// unsaved changes.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BrowserServices.h>

#include "Scrivel.h"

// Connects a form browser to the display code through a protocol of three routines. For a form
// with a zero status, RenderForm records the form and the answer record in gCurrentForm and
// gUserInput and runs DisplayForm; a nonzero status gets a dialog instead, which may leave an
// action in the answer record. The entry routine publishes the strings, installs the protocol and
// fills a string table that the dialogs read through RendererText. Unload takes the protocol away
// before it frees that table.
EFI_HII_HANDLE gHiiHandle;
HIGHLIGHT_MENU_STATE gHighligthMenuInfo;
LAST_FORM_INFO gLastForm;
// Starts TRUE because nothing has been drawn yet; LeaveDisplay sets it again after it clears the
// screen.
BOOLEAN gRepaintAll = TRUE;
FORM_DISPLAY_DATA *gCurrentForm;
USER_INPUT_RECORD *gUserInput;

namespace {

#define FORM_DISPLAY_DRIVER_SIGNATURE SIGNATURE_32('F', 'D', 'D', 'V')

EFIAPI EFI_STATUS RenderForm(FORM_DISPLAY_DATA *FormData, USER_INPUT_RECORD *UserInput);
EFIAPI VOID LeaveDisplay(VOID);
EFIAPI UINTN ConfirmSave(VOID);

// The protocol's private record.
struct FORM_DISPLAY_DRIVER_PRIVATE {
  UINT64                 Signature;
  EFI_HANDLE             Handle;
  FORM_RENDERER_PROTOCOL Protocol;
};

// The routines are matched to the protocol's members by position, so their order here must follow
// FORM_RENDERER_PROTOCOL. The null Handle makes InstallProtocolInterface create a new handle,
// which unload later needs.
FORM_DISPLAY_DRIVER_PRIVATE mPrivateData = {FORM_DISPLAY_DRIVER_SIGNATURE, nullptr,
                                            {RenderForm, LeaveDisplay, ConfirmSave}};

constexpr EFI_GUID kRendererPackageListGuid = {
    0xE38C1029, 0xE38F, 0x45B9, {0x8F, 0x0D, 0xE2, 0xE6, 0x0B, 0xC9, 0xB2, 0x62}};

constexpr EFI_STRING_ID kLastRendererString = STR_NO_INTERACTIVE;
// Indexed directly by string id. Each filled slot owns its pool text until unload; the ids named
// in ReadWhereUsed stay null.
CHAR16 *mRendererStrings[kLastRendererString + 1];

// Strings read where they are used, not at entry.
BOOLEAN ReadWhereUsed(EFI_STRING_ID Id) {
  // The entry loop skips these ids, so RendererText answers "!" for them. Code that needs one has
  // to read it itself, as RegisterHotKey does with its help text.
  return Id == STR_RESET_TO_DEFAULTS || Id == STR_SAVE_KEY || Id == STR_MORE_DOWN || Id == STR_MORE_UP ||
         Id == STR_DATE_TIME_FAILED;
}

// What the countdown of a warning dialog needs at each firing.
struct WARNING_IF_CONTEXT {
  EFI_EVENT     TimeoutEvent;
  // Points to a local variable of ShowWarningCountdown, as the context itself is one, so the timer
  // must be closed before that routine returns.
  UINT8        *Remaining;
  const CHAR16 *Message;
  BOOLEAN       Finished;
};

// One firing of the countdown: the dialog with the seconds left, or, when
// none are left, the time-out. The timer is stopped here and closed by the
// dialog, once.
EFIAPI VOID WarningCountdownNotify(EFI_EVENT Event, VOID *Context) {
  WARNING_IF_CONTEXT *Warning = (WARNING_IF_CONTEXT *)Context;
  // A firing already queued when the timer is cancelled can still arrive; it must not signal the
  // time-out again.
  if (Warning->Finished) {
    return;
  }
  // With a time-out of 3, the firings show 3, 2 and 1, and the fourth, three seconds after the
  // first, ends the dialog.
  if (*Warning->Remaining == 0) {
    Warning->Finished = TRUE;
    gBS->SetTimer(Event, TimerCancel, 0);
    gBS->SignalEvent(Warning->TimeoutEvent);
    return;
  }
  // The count is a UINT8, so at most three digits and the terminator are stored.
  CHAR16 Seconds[8];
  StrFormat(Seconds, sizeof(Seconds), u"%d", (UINTN)*Warning->Remaining);
  // No key is asked for here, since a notification must not wait; the loop in ShowWarningCountdown
  // reads ENTER.
  ShowDialog(nullptr, u"", Warning->Message, RendererText(STR_PRESS_ENTER), u"", Seconds, nullptr);
  (*Warning->Remaining)--;
}

// The warning dialog with its countdown: ENTER or the time-out ends it.
VOID ShowWarningCountdown(const CHAR16 *Message, UINT8 Timeout) {
  EFI_EVENT TimeoutEvent = nullptr;
  EFI_EVENT TimerEvent = nullptr;
  UINT8 Remaining = Timeout;
  WARNING_IF_CONTEXT Context = {nullptr, &Remaining, Message, FALSE};
  // WaitForEvent refuses events of type EVT_NOTIFY_SIGNAL, which the timer is, so the time-out
  // needs an event of its own that can be waited on.
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, EmptyEventNotify, nullptr, &TimeoutEvent);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  Context.TimeoutEvent = TimeoutEvent;
  Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WarningCountdownNotify, &Context,
                            &TimerEvent);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(TimeoutEvent);
    return;
  }
  // Signalling the timer event by hand draws the dialog at once instead of after the first second.
  gBS->SignalEvent(TimerEvent);
  // The period is in units of 100 ns, so 10000000 is one second.
  gBS->SetTimer(TimerEvent, TimerPeriodic, 10000000);
  EFI_EVENT Events[2] = {TimeoutEvent, gST->ConIn->WaitForKey};
  for (;;) {
    EFI_INPUT_KEY Key;
    // Keys are read until none is left before the loop waits, and keys other than ENTER are
    // dropped.
    Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (!EFI_ERROR(Status)) {
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        break;
      }
      continue;
    }
    if (Status != EFI_NOT_READY) {
      continue;
    }
    UINTN Index = 0;
    Status = gBS->WaitForEvent(2, Events, &Index);
    // Index 0 is TimeoutEvent because it stands first in Events; index 1 only means that a key may
    // be ready to read.
    if (!EFI_ERROR(Status) && Index == 0) {
      break;
    }
  }
  // The timer goes first: a later firing would signal a closed TimeoutEvent and use a context that
  // is no longer on the stack.
  gBS->CloseEvent(TimerEvent);
  gBS->CloseEvent(TimeoutEvent);
}

// The upper-case form of an ASCII letter.
CHAR16 UpperLetter(CHAR16 Character) {
  return (Character >= u'a' && Character <= u'z') ? (CHAR16)(Character - u'a' + u'A') : Character;
}

// Whether Key is the letter that begins Text, in either case.
BOOLEAN KeyIsLetterOf(const EFI_INPUT_KEY &Key, const CHAR16 *Text) {
  // Keys such as the arrows carry no character, and their 0 would otherwise match the terminator
  // of an empty Text.
  return Key.UnicodeChar != 0 && UpperLetter(Key.UnicodeChar) == UpperLetter(Text[0]);
}

// A status of the form, shown as a dialog in place of the form.
VOID ShowStatusDialog(FORM_DISPLAY_DATA *FormData, USER_INPUT_RECORD *UserInput) {
  // RenderForm branches here before its own assignments, so the shared pointers are set here as
  // well.
  gUserInput = UserInput;
  gCurrentForm = FormData;
  const UINT32 Status = FormData->Status;
  EFI_STRING_ID MessageId = 0;
  UINT8 Timeout = 0;
  const DISPLAY_STATEMENT *Highlighted = FormData->Highlighted;
  if (Highlighted != nullptr && Highlighted->OpCode != nullptr && Highlighted->OpCode->Length >= 4) {
    const UINT8 *OpCode = (const UINT8 *)Highlighted->OpCode;
    const UINT8 Kind = OpCode[0];
    // The opcode must be of the kind the status names; in another kind of statement, bytes 2 and 3
    // need not be a message id.
    if ((Status == FORM_STATUS_WARNING_IF && Kind == EFI_IFR_WARNING_IF_OP) ||
        (Status == FORM_STATUS_NO_SUBMIT_IF && Kind == EFI_IFR_NO_SUBMIT_IF_OP) ||
        (Status == FORM_STATUS_INCONSISTENT_IF && Kind == EFI_IFR_INCONSISTENT_IF_OP)) {
      // The id follows the two-byte opcode header, low byte first: 0x34, 0x12 gives 0x1234.
      MessageId = (EFI_STRING_ID)(OpCode[2] | (OpCode[3] << 8));
      // Only a warning carries a time-out, in byte 4. A shorter opcode leaves Timeout at 0, which
      // means waiting for ENTER without a countdown.
      if (Kind == EFI_IFR_WARNING_IF_OP && Highlighted->OpCode->Length >= 5) {
        Timeout = OpCode[4];
      }
    }
  }
  // Owns the text read from the form's own strings. Message only borrows it, so this must live
  // until the dialog has ended.
  PoolPointer<CHAR16> FromForm;
  const CHAR16 *Message;
  // The form's own message comes first, then the browser's ErrorText, and only then a fixed text
  // chosen by status.
  if (MessageId != 0) {
    FromForm.Reset(GetLibraryString(MessageId, FormData->HiiHandle));
    Message = FromForm.Get();
  } else if (FormData->ErrorText != nullptr) {
    Message = FormData->ErrorText;
  } else {
    EFI_STRING_ID Id;
    switch (Status) {
      case FORM_STATUS_SAVE_FAILED:           Id = STR_SAVE_FAILED; break;
      case FORM_STATUS_FORM_NOT_FOUND:        Id = STR_FORM_NOT_FOUND; break;
      case FORM_STATUS_FORM_SUPPRESSED:       Id = STR_FORM_SUPPRESSED; break;
      case FORM_STATUS_BAD_DEVICE_PATH:       Id = STR_BAD_DEVICE_PATH; break;
      case FORM_STATUS_NO_SUBMIT_IF_CHECK:    Id = STR_NO_SUBMIT_IF_CHECK_FAILED; break;
      case FORM_STATUS_RECONNECT_REQUIRED:    Id = STR_RECONNECT_REQUIRED; break;
      case FORM_STATUS_RECONNECT_FAILED:      Id = STR_RECONNECT_FAILED; break;
      case FORM_STATUS_RECONNECT_CONFIRM:     Id = STR_RECONNECT_CONFIRM; break;
      default:                                Id = STR_BROWSER_ERROR; break;
    }
    Message = RendererText(Id);
  }

  // The two-key dialogs: the prompt and the keys with their actions.
  EFI_STRING_ID Prompt = 0, FirstKey = 0, SecondKey = 0;
  // The actions go by position: the first key discards and the second confirms. A new two-key
  // dialog must therefore name its discarding key first, as the reconnect question does with
  // STR_KEY_N.
  UINT32 FirstAction = ACTION_DISCARD, SecondAction = ACTION_CONFIRM;
  if (Status == FORM_STATUS_SAVE_FAILED) {
    Prompt = STR_DISCARD_OR_GO, FirstKey = STR_KEY_D, SecondKey = STR_KEY_G;
  } else if (Status == FORM_STATUS_NO_SUBMIT_IF_CHECK) {
    Prompt = STR_DISCARD_OR_CHECK, FirstKey = STR_KEY_D, SecondKey = STR_KEY_C;
  } else if (Status == FORM_STATUS_RECONNECT_CONFIRM) {
    Prompt = STR_SAVE_OR_DISCARD, FirstKey = STR_KEY_N, SecondKey = STR_KEY_Y;
  }
  // Another key just shows the dialog again. These dialogs are the only ones here that write
  // UserInput->Action; those ended by ENTER or a time-out leave it as the caller set it.
  if (Prompt != 0) {
    for (;;) {
      EFI_INPUT_KEY Key;
      ShowDialog(&Key, u"", Message, RendererText(Prompt), u"", nullptr);
      if (KeyIsLetterOf(Key, RendererText(FirstKey))) {
        UserInput->Action = FirstAction;
        return;
      }
      if (KeyIsLetterOf(Key, RendererText(SecondKey))) {
        UserInput->Action = SecondAction;
        return;
      }
    }
  }
  if (Timeout == 0) {
    ShowMessageUntilEnter(Message);
    return;
  }
  ShowWarningCountdown(Message, Timeout);
}

EFIAPI EFI_STATUS RenderForm(FORM_DISPLAY_DATA *FormData, USER_INPUT_RECORD *UserInput) {
  // Both null pointers are refused, but only a null FormData also raises an assertion.
  if (!ASSERT_HOLDS(FormData != nullptr) || UserInput == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FormData->Status != 0) {
    ShowStatusDialog(FormData, UserInput);
    return EFI_SUCCESS;
  }
  gCurrentForm = FormData;
  gUserInput = UserInput;
  return DisplayForm();
}

EFIAPI VOID LeaveDisplay(VOID) {
  gST->ConOut->SetAttribute(gST->ConOut, SCREEN_ATTRIBUTE);
  gST->ConOut->ClearScreen(gST->ConOut);
  gRepaintAll = TRUE;
}

// ESC returns ACTION_NONE, the "no" letter ACTION_DISCARD and the "yes" letter ACTION_SUBMIT;
// after other keys the question is asked again. The first read does not block, and its result is
// ignored because there may be no key waiting.
EFIAPI UINTN ConfirmSave(VOID) {
  EFI_INPUT_KEY Key;
  // A key typed before the question is not its answer.
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  for (;;) {
    ShowDialog(&Key, LibraryText(DISPLAY_STR_EMPTY), LibraryText(DISPLAY_STR_SAVE_CHANGES_AND_EXIT),
               LibraryText(DISPLAY_STR_SAVE_EXIT_DISCARD_KEYS), LibraryText(DISPLAY_STR_EMPTY), nullptr);
    if (Key.ScanCode == SCAN_ESC) {
      return ACTION_NONE;
    }
    if (KeyIsLetterOf(Key, LibraryText(DISPLAY_STR_NO))) {
      return ACTION_DISCARD;
    }
    if (KeyIsLetterOf(Key, LibraryText(DISPLAY_STR_YES))) {
      return ACTION_SUBMIT;
    }
  }
}

// Registers one of the renderer's hot keys with the browser.
VOID RegisterHotKey(BROWSER_SERVICES_PROTOCOL *Browser, UINT16 ScanCode, UINT32 Action, EFI_STRING_ID Help) {
  // A function key is identified by its scan code alone, so the character is 0.
  EFI_INPUT_KEY Key = {ScanCode, 0};
  CHAR16 *Text = FetchHiiString(gHiiHandle, Help, nullptr);
  ASSERT(Text != nullptr);
  if (Text != nullptr) {
    // The browser keeps the help text.
    Browser->RegisterBrowserHotKey(&Key, Action, 0, Text);
  }
}

}  // namespace

// The result belongs to the table or is a literal, so callers must not free it. An id past the
// table or an empty slot gives "!", which keeps the dialogs usable when a string is missing.
const CHAR16 *RendererText(EFI_STRING_ID Id) {
  if (Id > kLastRendererString || mRendererStrings[Id] == nullptr) {
    return u"!";
  }
  return mRendererStrings[Id];
}

CHAR16 *GetRendererString(EFI_STRING_ID Id) { return GetLibraryString(Id, gHiiHandle); }

VOID ShowMessageUntilEnter(const CHAR16 *Message) {
  EFI_INPUT_KEY Key;
  do {
    ShowDialog(&Key, u"", Message, RendererText(STR_PRESS_ENTER), u"", nullptr);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

EFIAPI EFI_STATUS ScrivelEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = InitializeDisplayLibrary(ImageHandle);
  ASSERT_EFI_ERROR(Status);
  // Must come before the strings are read, because GetRendererString looks them up through
  // gHiiHandle.
  gHiiHandle = PublishHiiPackages(&kRendererPackageListGuid, ImageHandle, ScrivelStrings, nullptr);
  ASSERT(gHiiHandle != nullptr);
  Status = gBS->InstallProtocolInterface(&mPrivateData.Handle, (EFI_GUID *)&gFormRendererProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &mPrivateData.Protocol);
  ASSERT_EFI_ERROR(Status);
  for (EFI_STRING_ID Id = STR_MISSING; Id <= kLastRendererString; Id++) {
    if (!ReadWhereUsed(Id)) {
      mRendererStrings[Id] = GetRendererString(Id);
    }
  }
  ZeroBytes(&gHighligthMenuInfo, sizeof(gHighligthMenuInfo));
  ZeroBytes(&gLastForm, sizeof(gLastForm));

  BROWSER_SERVICES_PROTOCOL *Browser = nullptr;
  // Without the browser's services only the hot keys are left out; the renderer is already
  // installed and the entry still succeeds.
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gBrowserServicesProtocolGuid, nullptr, (VOID **)&Browser))) {
    return EFI_SUCCESS;
  }
  RegisterHotKey(Browser, SCAN_F10, ACTION_SUBMIT, STR_SAVE_KEY);
  RegisterHotKey(Browser, SCAN_F9, ACTION_DEFAULT, STR_RESET_TO_DEFAULTS);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS ScrivelUnload(EFI_HANDLE ImageHandle) {
  gBS->UninstallProtocolInterface(mPrivateData.Handle, (EFI_GUID *)&gFormRendererProtocolGuid, &mPrivateData.Protocol);
  if (gHiiHandle != nullptr) {
    RemoveHiiPackageList(gHiiHandle);
    gHiiHandle = nullptr;
  }
  // The loop variable is a reference, so the slot itself is cleared and RendererText falls back to
  // "!" instead of returning freed pool.
  for (CHAR16 *&Text : mRendererStrings) {
    if (Text != nullptr) {
      ReleasePool(Text);
      Text = nullptr;
    }
  }
  ReleaseHighlightState();
  ReleaseDisplayLibrary();
  return EFI_SUCCESS;
}
