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

// Two work buffers per print call: 7999 characters and the terminator.
constexpr UINTN kPrintBufferSize = 16000;

// The colour codes, escaped in this order before formatting.
constexpr const CHAR16 *kColourCodes[] = {u"%N", u"%E", u"%H", u"%B", u"%V"};
constexpr const CHAR16 *kEscapedCodes[] = {u"%%N", u"%%E", u"%%H", u"%%B", u"%%V"};

// Whether "%" and Code is one of the colour codes.
bool IsColourCode(CHAR16 Code) {
  for (const CHAR16 *Each : kColourCodes) {
    if (Each[1] == Code) {
      return true;
    }
  }
  return false;
}

// The attribute a code selects, from the attribute in force at the start.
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

// Writes Length characters of Text (not terminated there).
EFI_STATUS WritePiece(CHAR16 *Text, UINTN Length) {
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 Saved = Text[Length];
  Text[Length] = 0;
  EFI_STATUS Status = ShellWriteText(Text);
  Text[Length] = Saved;
  return Status;
}

}  // namespace

EFIAPI EFI_STATUS ShellWriteText(CONST CHAR16 *Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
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

EFIAPI EFI_STATUS ShellPrintWithColours(INT32 Col, INT32 Row, CONST CHAR16 *Format, VA_LIST Args) {
  if (Format == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty format prints nothing.
  if (*Format == 0) {
    return EFI_SUCCESS;
  }
  // A format without colour codes that fits a buffer is formatted as it
  // stands: escaping would only copy it five times.
  bool HasCode = false;
  UINTN Length = 0;
  for (; Format[Length] != 0; Length++) {
    HasCode |= Format[Length] == u'%' && IsColourCode(Format[Length + 1]);
  }
  const bool Plain = !HasCode && (Length + 1) * sizeof(CHAR16) <= kPrintBufferSize;
  PoolPointer<CHAR16> Escaped(
      Plain ? nullptr : static_cast<CHAR16 *>(AllocatePoolOfType(EfiBootServicesData, kPrintBufferSize)));
  PoolPointer<CHAR16> Text(static_cast<CHAR16 *>(AllocatePoolOfType(EfiBootServicesData, kPrintBufferSize)));
  if ((!Plain && !Escaped) || !Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Original = ConOut != nullptr && ConOut->Mode != nullptr ? (UINTN)ConOut->Mode->Attribute : 0;

  if (Plain) {
    StrFormatV(Text.Get(), kPrintBufferSize, Format, Args);
  } else {
    // So that the formatter leaves the codes alone, each is doubled: the
    // format goes back and forth between the two buffers.
    CHAR16 *Buffers[2] = {Escaped.Get(), Text.Get()};
    CONST CHAR16 *From = Format;
    for (UINTN Index = 0; Index < ARRAY_SIZE(kColourCodes); Index++) {
      CHAR16 *To = Buffers[Index % 2];
      EFI_STATUS Status = ShellSubstituteText(From, To, kPrintBufferSize, kColourCodes[Index], kEscapedCodes[Index],
                                              FALSE);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      From = To;
    }
    // Five steps end in the first buffer; the text is formatted into the second.
    StrFormatV(Text.Get(), kPrintBufferSize, Escaped.Get(), Args);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  if (Col != -1 && Row != -1 && ConOut != nullptr) {
    Status = ConOut->SetCursorPosition(ConOut, (UINTN)Col, (UINTN)Row);
  }
  CHAR16 *Walk = Text.Get();
  for (;;) {
    CHAR16 *Percent = Walk;
    while (*Percent != 0 && *Percent != u'%') {
      Percent++;
    }
    if (Percent != Walk) {
      Status = WritePiece(Walk, (UINTN)(Percent - Walk));
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    if (*Percent == 0) {
      break;
    }
    UINTN Attribute = 0;
    if (Percent != Text.Get() && Percent[-1] == u'^') {
      // The caret has just been written: the percent sign takes its place.
      if (ConOut != nullptr && ConOut->Mode != nullptr && ConOut->Mode->CursorColumn > 0) {
        ConOut->SetCursorPosition(ConOut, (UINTN)(ConOut->Mode->CursorColumn - 1), (UINTN)ConOut->Mode->CursorRow);
      }
      Status = ShellWriteText(u"%");
      if (EFI_ERROR(Status)) {
        break;
      }
      Walk = Percent + 1;
    } else if (AttributeOfCode(Percent[1], Original, &Attribute)) {
      if (ConOut != nullptr) {
        ConOut->SetAttribute(ConOut, Attribute);
      }
      Walk = Percent + 2;
    } else {
      Status = ShellWriteText(u"%");
      if (EFI_ERROR(Status)) {
        break;
      }
      Walk = Percent + 1;
    }
  }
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
