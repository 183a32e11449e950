// Output through the bound shell with in-line colour codes, HII strings by
// id, and the prompts that read a user's answer key by key.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// The two work buffers of a print that does not fit the frame's: 7999
// characters and the terminator.
constexpr UINTN kPoolChars = 16000 / sizeof(CHAR16);

// What most prints need, kept in the caller's frame: a format (escaped) and
// its text of up to 511 characters each.
constexpr UINTN kFrameChars = 512;

// The attribute "%" and Code selects, from the attribute in force at the
// start; false when Code is not one of the colour codes.
bool AttributeOfCode(CHAR16 Code, UINTN Original, UINTN *Attribute) {
  UINTN Background = Original & 0x70;
  switch (Code) {
    case u'H': *Attribute = Background | 0x0F; return true;
    case u'E': *Attribute = Background | 0x0E; return true;
    case u'B': *Attribute = Background | 0x01; return true;
    case u'V': *Attribute = Background | 0x02; return true;
    case u'N': *Attribute = Original; return true;
    default: return false;
  }
}

bool IsColourCode(CHAR16 Code) {
  UINTN Unused = 0;
  return AttributeOfCode(Code, 0, &Unused);
}

// Copies Format (Length characters, Codes colour codes) into Escaped
// (Room characters) with the percent sign of every colour code doubled, so
// that the formatter passes the codes through to the text. Doubling never
// makes or breaks another code's "%X", so this is the text that escaping
// each of the five codes in turn gives. EFI_BUFFER_TOO_SMALL when it does
// not fit with its terminator.
EFI_STATUS EscapeColourCodes(CONST CHAR16 *Format, UINTN Length, UINTN Codes, CHAR16 *Escaped, UINTN Room) {
  if (Length + Codes >= Room) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CHAR16 *To = Escaped;
  for (CONST CHAR16 *From = Format; From != Format + Length; From++) {
    *To++ = *From;
    if (*From == u'%' && IsColourCode(From[1])) {
      *To++ = u'%';
    }
  }
  *To = 0;
  return EFI_SUCCESS;
}

// Writes Size bytes of Text (which needs no terminator) to standard output.
EFI_STATUS WriteSized(CONST CHAR16 *Text, UINTN Size) {
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  if (mShellParameters != nullptr) {
    EFI_SHELL_WRITE_FILE Write = mShellProtocol != nullptr ? mShellProtocol->WriteFile : FileFunctionMap.WriteFile;
    if (Write == nullptr) {
      return EFI_UNSUPPORTED;
    }
    return Write(mShellParameters->StdOut, &Size, const_cast<CHAR16 *>(Text));
  }
  if (mEfiShellInterface != nullptr && mEfiShellInterface->StdOut != nullptr) {
    if (mEfiShellInterface->OutputUnit == 0) {
      Size /= sizeof(CHAR16);
    }
    EFI_FILE_PROTOCOL *Out = mEfiShellInterface->StdOut;
    return Out->Write(Out, &Size, const_cast<CHAR16 *>(Text));
  }
  return EFI_UNSUPPORTED;
}

// Writes the formatted Text: the runs between percent signs as they stand,
// a colour code as the attribute it selects, any other percent sign as
// itself (over the caret just written before it). Returns the last write's
// status, or Status when nothing was written.
EFI_STATUS WriteWithColours(CONST CHAR16 *Text, UINTN Original, EFI_STATUS Status) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  CONST CHAR16 *Walk = Text;
  for (;;) {
    CONST CHAR16 *Percent = Walk;
    while (*Percent != 0 && *Percent != u'%') {
      Percent++;
    }
    if (Percent != Walk) {
      Status = WriteSized(Walk, (UINTN)(Percent - Walk) * sizeof(CHAR16));
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (*Percent == 0) {
      return Status;
    }
    UINTN Attribute = 0;
    if (Percent != Text && Percent[-1] == u'^') {
      // The caret has just been written: the percent sign takes its place.
      if (ConOut != nullptr && ConOut->Mode != nullptr && ConOut->Mode->CursorColumn > 0) {
        ConOut->SetCursorPosition(ConOut, (UINTN)(ConOut->Mode->CursorColumn - 1), (UINTN)ConOut->Mode->CursorRow);
      }
      Status = WriteSized(u"%", sizeof(CHAR16));
      Walk = Percent + 1;
    } else if (AttributeOfCode(Percent[1], Original, &Attribute)) {
      if (ConOut != nullptr) {
        ConOut->SetAttribute(ConOut, Attribute);
      }
      Walk = Percent + 2;
    } else {
      Status = WriteSized(u"%", sizeof(CHAR16));
      Walk = Percent + 1;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

// Formats Format (Length characters, Codes colour codes) with Args into
// Text (Room characters), escaping the codes first into Escaped (Room
// characters; unused when there are none and the format fits as it stands).
// *Formatted receives the characters formatted. EFI_BUFFER_TOO_SMALL, with
// nothing formatted, when the escaped format does not fit.
EFI_STATUS FormatWithCodes(CONST CHAR16 *Format, UINTN Length, UINTN Codes, VA_LIST Args, CHAR16 *Escaped,
                           CHAR16 *Text, UINTN Room, UINTN *Formatted) {
  if (Codes != 0 || Length >= Room) {
    EFI_STATUS Status = EscapeColourCodes(Format, Length, Codes, Escaped, Room);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Format = Escaped;
  }
  Text[0] = 0;
  *Formatted = StrFormatV(Text, Room * sizeof(CHAR16), Format, Args);
  return EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS ShellWriteText(CONST CHAR16 *Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteSized(Text, StrLen(Text) * sizeof(CHAR16));
}

EFIAPI EFI_STATUS ShellPrintWithColours(INT32 Col, INT32 Row, CONST CHAR16 *Format, VA_LIST Args) {
  if (Format == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty format prints nothing.
  if (*Format == 0) {
    return EFI_SUCCESS;
  }
  // One look at the format: its length, and the room its escaped form takes.
  UINTN Length = 0;
  UINTN Codes = 0;
  for (; Format[Length] != 0; Length++) {
    Codes += Format[Length] == u'%' && IsColourCode(Format[Length + 1]);
  }
  // Most prints are made in the frame's buffers. A text that fills the
  // frame's buffer may have been cut there: it is made again in the pool's,
  // so that every text is cut at the same length.
  CHAR16 FrameFormat[kFrameChars];
  CHAR16 FrameText[kFrameChars];
  CHAR16 *Text = FrameText;
  UINTN Formatted = 0;
  bool InFrame = Length + Codes < kFrameChars;
  if (InFrame) {
    // The pool's attempt reads the list again.
    VA_LIST Copy;
    VA_COPY(Copy, Args);
    InFrame = !EFI_ERROR(FormatWithCodes(Format, Length, Codes, Copy, FrameFormat, FrameText, kFrameChars,
                                         &Formatted)) &&
              Formatted + 1 < kFrameChars;
    VA_END(Copy);
  }
  PoolPointer<CHAR16> PoolFormat;
  PoolPointer<CHAR16> PoolText;
  if (!InFrame) {
    const bool Escaping = Codes != 0 || Length >= kPoolChars;
    PoolText.Reset(static_cast<CHAR16 *>(AllocatePoolOfType(EfiBootServicesData, kPoolChars * sizeof(CHAR16))));
    if (Escaping) {
      PoolFormat.Reset(static_cast<CHAR16 *>(AllocatePoolOfType(EfiBootServicesData, kPoolChars * sizeof(CHAR16))));
    }
    if (!PoolText || (Escaping && !PoolFormat)) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = FormatWithCodes(Format, Length, Codes, Args, PoolFormat.Get(), PoolText.Get(), kPoolChars,
                                        &Formatted);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Text = PoolText.Get();
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Original = ConOut != nullptr && ConOut->Mode != nullptr ? (UINTN)ConOut->Mode->Attribute : 0;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Col != -1 && Row != -1 && ConOut != nullptr) {
    Status = ConOut->SetCursorPosition(ConOut, (UINTN)Col, (UINTN)Row);
  }
  Status = WriteWithColours(Text, Original, Status);
  if (ConOut != nullptr) {
    ConOut->SetAttribute(ConOut, Original);
  }
  return Status;
}

EFIAPI EFI_STATUS ShellPrintFormatAt(INT32 Col, INT32 Row, CONST CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  EFI_STATUS Status = ShellPrintWithColours(Col, Row, Format, Args);
  VA_END(Args);
  return Status;
}

EFIAPI EFI_STATUS ShellPrintStringIdAt(INT32 Col, INT32 Row, CONST CHAR8 *Language, EFI_STRING_ID StringId,
                                       EFI_HII_HANDLE HiiHandle, ...) {
  if (HiiHandle == nullptr || StringId == 0) {
    return EFI_DEVICE_ERROR;
  }
  PoolPointer<CHAR16> Format(FetchHiiString(HiiHandle, StringId, Language));
  if (!Format) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Args;
  VA_START(Args, HiiHandle);
  EFI_STATUS Status = ShellPrintWithColours(Col, Row, Format.Get(), Args);
  VA_END(Args);
  return Status;
}

namespace {

// Waits for a key and reads it.
EFI_STATUS ReadKey(EFI_INPUT_KEY *Key) {
  UINTN Index = 0;
  EFI_STATUS Status = gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
}

void Echo(CHAR16 Char) {
  if (Char != 0) {
    ShellPrintFormatAt(-1, -1, u"%c", (UINTN)Char);
  }
}

// The answer a key gives to a prompt of Kind, or AnswerNone.
SHELL_PROMPT_ANSWER AnswerOfKey(SHELL_PROMPT_KIND Kind, CHAR16 Char) {
  switch (Char) {
    case u'Y': case u'y':
      return Kind == PromptEnterContinue ? AnswerNone : AnswerYes;
    case u'N': case u'n':
      return Kind == PromptEnterContinue ? AnswerNone : AnswerNo;
    case u'C': case u'c':
      return Kind == PromptYesNoCancel || Kind == PromptYesNoAllCancel ? AnswerCancel : AnswerNone;
    case u'A': case u'a':
      return Kind == PromptYesNoAllCancel ? AnswerAll : AnswerNone;
    case u'\r':
      return Kind == PromptEnterContinue ? AnswerContinue : AnswerNone;
    default:
      return AnswerNone;
  }
}

EFI_STATUS AskFreeText(VOID **Response) {
  CHAR16 *Typed = nullptr;
  UINTN TypedSize = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    if (ShellBreakRequested()) {
      Status = EFI_ABORTED;
      break;
    }
    EFI_INPUT_KEY Key = {};
    Status = ReadKey(&Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    Echo(Key.UnicodeChar);
    if (Key.UnicodeChar == u'\r') {
      break;
    }
    if (Key.UnicodeChar != 0) {
      CHAR16 Char[2] = {Key.UnicodeChar, 0};
      if (GrowAndAppendStr(&Typed, &TypedSize, Char, 1) == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
    }
  }
  if (Typed != nullptr) {
    if (Response != nullptr) {
      *Response = Typed;
    } else {
      ReleasePool(Typed);
    }
  }
  return Status;
}

}  // namespace

EFIAPI EFI_STATUS ShellAskUser(SHELL_PROMPT_KIND Kind, CONST CHAR16 *Prompt, VOID **Response) {
  SHELL_PROMPT_ANSWER *Answer = nullptr;
  if (Kind != PromptFreeText) {
    Answer = static_cast<SHELL_PROMPT_ANSWER *>(AllocateClearedPool(sizeof(SHELL_PROMPT_ANSWER)));
    if (Answer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Answer = AnswerNone;
  }
  if (Prompt != nullptr) {
    ShellPrintFormatAt(-1, -1, u"%s", Prompt);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (Kind == PromptFreeText) {
    Status = AskFreeText(Response);
  } else if (Kind == PromptQuitContinue) {
    EFI_INPUT_KEY Key = {};
    Status = ReadKey(&Key);
    if (!EFI_ERROR(Status)) {
      Echo(Key.UnicodeChar);
      *Answer = Key.UnicodeChar == u'Q' || Key.UnicodeChar == u'q' ? AnswerQuit : AnswerContinue;
    }
  } else {
    if (Kind > PromptEnterContinue) {
      Kind = PromptYesNo;
    }
    while (*Answer == AnswerNone) {
      if (ShellBreakRequested()) {
        Status = EFI_ABORTED;
        break;
      }
      EFI_INPUT_KEY Key = {};
      Status = ReadKey(&Key);
      if (EFI_ERROR(Status)) {
        break;
      }
      if (Kind != PromptYesNoAllCancel || (Key.UnicodeChar >= 0x20 && Key.UnicodeChar <= 0x7F)) {
        Echo(Key.UnicodeChar);
      }
      *Answer = AnswerOfKey(Kind, Key.UnicodeChar);
    }
  }
  if (Answer != nullptr) {
    if (Response != nullptr) {
      *Response = Answer;
    } else {
      ReleasePool(Answer);
    }
  }
  ShellPrintFormatAt(-1, -1, u"\r\n");
  return Status;
}

EFIAPI EFI_STATUS ShellAskUserHii(SHELL_PROMPT_KIND Kind, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle,
                                  VOID **Response) {
  CHAR16 *Prompt = HiiHandle != nullptr && StringId != 0 ? FetchHiiString(HiiHandle, StringId, nullptr) : nullptr;
  EFI_STATUS Status = ShellAskUser(Kind, Prompt, Response);
  if (Prompt != nullptr) {
    ReleasePool(Prompt);
  }
  return Status;
}
