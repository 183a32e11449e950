// The Shell's start-up, its start-up options, the banner, the start-up
// script with its countdown, the prompt loop and the tear-down.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/UnicodeCollation.h>

#include "ConsoleLogger.h"
#include "ConsoleWrappers.h"
#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellLineEditor.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellStrings.h"

// 7C04A583-9E3E-4F1C-AD65-E05268D0B4D1
constinit const EFI_GUID gShellStringPackageListGuid = {
    0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

namespace {

// The supplier named by the banner and by ver.
constexpr CONST CHAR16 *kSupplier = u"Drovane";

// One start-up option and its bit.
struct StartupOption {
  // Matched against the whole argument, ignoring case, so "-startup" and "-nostartup" cannot be
  // mistaken for one another and an abbreviation finds nothing.
  CONST CHAR16 *Name;
  // Or'd into OptionBits, so options add up in whatever order they are given, and repeating one
  // changes nothing.
  UINT16 Bit;
};

constexpr StartupOption kStartupOptions[] = {
    {u"-startup", ShellOptionStartup},         {u"-nostartup", ShellOptionNoStartup},
    {u"-noconsoleout", ShellOptionNoConsoleOut}, {u"-noconsolein", ShellOptionNoConsoleIn},
    {u"-nointerrupt", ShellOptionNoInterrupt}, {u"-nomap", ShellOptionNoMap},
    {u"-noversion", ShellOptionNoVersion},     {u"-delay", ShellOptionDelayGiven},
    {u"-exit", ShellOptionExit},               {u"-nonest", ShellOptionNoNest},
};

// The file-backed console input that -noconsolein puts in place, and the
// console input it replaced.
struct ReplacedConsoleIn {
  // Doubles as the mark that the replacement took place: while it is null, ShellTearDown leaves
  // the system table's console input alone.
  SHELL_TEXT_IN_ON_FILE *TextIn = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *OldConIn = nullptr;
  EFI_HANDLE OldConInHandle = nullptr;
};

ReplacedConsoleIn mReplacedConIn;

// The collation protocol that start-up located.
EFI_UNICODE_COLLATION_PROTOCOL *mStartupCollation = nullptr;

// Gives an answer about the command line only once ParseStartupOptions has filled OptionBits, so
// start-up steps that depend on an option have to come after it.
bool HasOption(UINT16 Bit) { return (ShellInfoObject.ShellInitSettings.OptionBits & Bit) != 0; }

// Prints Shell string Id at the cursor.
template <typename... Args>
VOID PrintShellString(EFI_STRING_ID Id, Args... Arguments) {
  // The string is looked up through HiiHandle, so start-up publishes the string package before the
  // first step that may print.
  ShellPrintStringIdAt(-1, -1, nullptr, Id, ShellInfoObject.HiiHandle, Arguments...);
}

// Prints Shell string Id at column 0 of the cursor's row.
template <typename... Args>
VOID PrintShellStringAtColumn0(EFI_STRING_ID Id, Args... Arguments) {
  // Staying on the same row lets a later print overwrite an earlier one, which is how the
  // countdown shows its remaining seconds on one line.
  ShellPrintStringIdAt(0, gST->ConOut->Mode->CursorRow, nullptr, Id, ShellInfoObject.HiiHandle, Arguments...);
}

bool HoldsBlank(CONST CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text == u' ') {
      return true;
    }
  }
  return false;
}

// Appends Text to the pool string *Buffer, in double quotes when it holds a
// blank; false when memory runs out.
bool AppendArgument(CHAR16 **Buffer, UINTN *Size, CONST CHAR16 *Text) {
  // For example, startup.nsh is appended as it stands, while my file.nsh becomes "my file.nsh"
  // with its quotes, so that it is still one word when the joined line is split again. After a
  // failure part of the text may already be in the buffer, which the caller has to release.
  if (!HoldsBlank(Text)) {
    return GrowAndAppendStr(Buffer, Size, Text, 0) != nullptr;
  }
  return GrowAndAppendStr(Buffer, Size, u"\"", 0) != nullptr && GrowAndAppendStr(Buffer, Size, Text, 0) != nullptr &&
         GrowAndAppendStr(Buffer, Size, u"\"", 0) != nullptr;
}

// Compares an argument with an option name ignoring case.
bool OptionIs(CONST CHAR16 *Argument, CONST CHAR16 *Name) {
  // A result of 0 means equal. The protocol takes non-const strings, hence the casts.
  // mStartupCollation must be set by now, so LocateCollation has to succeed before the options are
  // parsed.
  return mStartupCollation->StriColl(mStartupCollation, const_cast<CHAR16 *>(Argument),
                                     const_cast<CHAR16 *>(Name)) == 0;
}

// Reads the start-up options from the new instance's arguments.
EFI_STATUS ParseStartupOptions() {
  SHELL_START_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  Settings.OptionBits = 0;
  Settings.Delay = 5;
  CHAR16 **Argv = ShellInfoObject.NewShellParametersProtocol->Argv;
  UINTN Argc = ShellInfoObject.NewShellParametersProtocol->Argc;
  // With the arguments shell.efi, -delay, :10, -nomap, "my run.nsh", a, "b c", the loop passes
  // over the image name, sets Delay to 10 and steps over that value, sets the bit for -nomap, then
  // takes "my run.nsh" in quotes as FileName and joins the rest into FileOptions as a "b c".
  // Everything after the file name belongs to that file, even words that begin with a dash.
  for (UINTN Index = 0; Index < Argc; Index++) {
    CONST CHAR16 *Argument = Argv[Index];
    const StartupOption *Found = nullptr;
    for (const auto &Option : kStartupOptions) {
      if (OptionIs(Argument, Option.Name)) {
        Found = &Option;
        break;
      }
    }
    if (Found != nullptr) {
      Settings.OptionBits |= Found->Bit;
      // The number is optional. It may carry a leading colon, and its argument is consumed only
      // when it parses as a number. Otherwise Delay keeps its value, 5 unless an earlier -delay
      // changed it, and the next pass looks at that argument on its own account.
      if (Found->Bit == ShellOptionDelayGiven && Index + 1 < Argc) {
        CONST CHAR16 *Value = Argv[Index + 1];
        if (*Value == u':') {
          Value++;
        }
        UINT64 Delay = 0;
        if (!EFI_ERROR(ShellParseNumber(Value, &Delay, FALSE, FALSE))) {
          Settings.Delay = (UINTN)Delay;
          Index++;
        }
      }
      continue;
    }
    // This is reached only by words that match no option and stand before the file name. The error
    // ends start-up, so a mistyped option is reported instead of being taken for a file to run.
    if (Argument[0] == u'-') {
      PrintShellString(STRING_TOKEN(STR_SHELL_INVALID_PARAM), Argument);
      return EFI_INVALID_PARAMETER;
    }
    // The test comes after the option lookup, so an option is honoured even when it is the very
    // first argument; only a plain word in that place is passed over.
    if (Index == 0) {
      continue;  // the image's own name
    }
    UINTN Size = 0;
    if (!AppendArgument(&Settings.FileName, &Size, Argument)) {
      if (Settings.FileName != nullptr) {
        ReleasePool(Settings.FileName);
        Settings.FileName = nullptr;
      }
      return EFI_OUT_OF_RESOURCES;
    }
    // Naming a file implies -nostartup. An explicit -startup still wins over both:
    // ShellRunStartupFile then leaves the named file alone and looks for startup.nsh.
    Settings.OptionBits |= ShellOptionNoStartup;
    // Size describes the FileName buffer up to here. FileOptions is a separate string that starts
    // out empty, so its size has to start from 0 again.
    Size = 0;
    for (UINTN Rest = Index + 1; Rest < Argc; Rest++) {
      // A blank goes before each argument except the first, so the joined options neither begin
      // nor end with one.
      if ((Rest > Index + 1 && GrowAndAppendStr(&Settings.FileOptions, &Size, u" ", 0) == nullptr) ||
          !AppendArgument(&Settings.FileOptions, &Size, Argv[Rest])) {
        ReleasePool(Settings.FileName);
        Settings.FileName = nullptr;
        if (Settings.FileOptions != nullptr) {
          ReleasePool(Settings.FileOptions);
          Settings.FileOptions = nullptr;
        }
        return EFI_OUT_OF_RESOURCES;
      }
    }
    break;
  }
  return EFI_SUCCESS;
}

// Splits Text (Size bytes, not necessarily terminated) into a new argument
// vector.
EFI_STATUS SplitText(CONST VOID *Text, UINTN Size, CHAR16 ***Argv, UINTN *Argc) {
  *Argv = nullptr;
  *Argc = 0;
  if (Text == nullptr || Size == 0) {
    return EFI_SUCCESS;
  }
  // The four spare zero bytes terminate the text even when Size is odd. With 5 bytes of text the
  // buffer has 9: the third character takes byte 4 and a zero byte, and bytes 6 and 7 form the
  // terminator.
  PoolPointer<CHAR16> Buffer(static_cast<CHAR16 *>(AllocateClearedPool(Size + 2 * sizeof(CHAR16))));
  if (!Buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Buffer.Get(), Text, Size);
  EFI_STATUS Status = ShellSplitArguments(Buffer.Get(), TRUE, Argv, Argc);
  if (EFI_ERROR(Status)) {
    ShellFreeArguments(*Argv, *Argc);
    *Argv = nullptr;
    *Argc = 0;
  }
  return Status;
}

// Fills the new parameters instance's arguments from the load options and
// the "ShellOpt" variable, whose options count as if they had been written
// right after the image's name.
EFI_STATUS FillArguments(EFI_LOADED_IMAGE_PROTOCOL *LoadedImage) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  VOID *Options = LoadedImage != nullptr ? LoadedImage->LoadOptions : nullptr;
  UINTN OptionsSize = LoadedImage != nullptr ? LoadedImage->LoadOptionsSize : 0;

  UINTN VariableSize = 0;
  // Asking with a size of 0 and no buffer makes the firmware answer EFI_BUFFER_TOO_SMALL and
  // report the size needed, after which the second call fetches the data. A variable that does not
  // exist is no failure: Variable stays empty and the load options alone are used.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(u"ShellOpt"), const_cast<EFI_GUID *>(&ShellEnvVendorGuid),
                                       nullptr, &VariableSize, nullptr);
  PoolPointer<VOID> Variable;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Variable.Reset(AllocateClearedPool(VariableSize + OptionsSize + 2 * sizeof(CHAR16)));
    if (!Variable) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable(const_cast<CHAR16 *>(u"ShellOpt"), const_cast<EFI_GUID *>(&ShellEnvVendorGuid), nullptr,
                              &VariableSize, Variable.Get());
  }
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  Status = SplitText(Options, OptionsSize, &Parameters->Argv, &Parameters->Argc);
  if (EFI_ERROR(Status) || !Variable) {
    return Status;
  }
  CHAR16 **Extra = nullptr;
  UINTN ExtraCount = 0;
  Status = SplitText(Variable.Get(), VariableSize, &Extra, &ExtraCount);
  if (EFI_ERROR(Status) || ExtraCount == 0) {
    return Status;
  }
  UINTN Total = Parameters->Argc + ExtraCount;
  // The extra slot stays zero, so the joined vector ends in a null pointer after its Total
  // entries.
  auto *Joined = static_cast<CHAR16 **>(AllocateClearedPool((Total + 1) * sizeof(CHAR16 *)));
  if (Joined == nullptr) {
    ShellFreeArguments(Extra, ExtraCount);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Out = 0;
  // The image's name keeps slot 0 and the variable's words follow it. Load options of shell.efi
  // -nomap x.nsh and a variable holding -noversion give shell.efi -noversion -nomap x.nsh. The
  // variable has to come before the user's file name, because parsing stops there. With no load
  // options there is no name to keep and First is 0.
  UINTN First = Parameters->Argc > 0 ? 1 : 0;
  for (UINTN Index = 0; Index < First; Index++) {
    Joined[Out++] = Parameters->Argv[Index];
  }
  for (UINTN Index = 0; Index < ExtraCount; Index++) {
    Joined[Out++] = Extra[Index];
  }
  for (UINTN Index = First; Index < Parameters->Argc; Index++) {
    Joined[Out++] = Parameters->Argv[Index];
  }
  // Only the two pointer arrays are released. The strings they pointed to now belong to Joined and
  // are freed later, together with it, by RemoveParameters.
  if (Parameters->Argv != nullptr) {
    ReleasePool(Parameters->Argv);
  }
  ReleasePool(Extra);
  Parameters->Argv = Joined;
  Parameters->Argc = Total;
  return EFI_SUCCESS;
}

// Makes the Shell's parameters instance and installs it (or puts it in
// place of the instance of the Shell that started this one).
EFI_STATUS InstallParameters(EFI_HANDLE ImageHandle) {
  VOID *Old = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid), &Old,
                                        ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // No parameters on the image's own handle means that no Shell started this one. That makes it
  // the root instance, which later installs a fresh interface with the Shell's own standard files
  // instead of taking over existing ones.
  if (EFI_ERROR(Status)) {
    ShellInfoObject.RootShellInstance = TRUE;
    Old = nullptr;
  }
  ShellInfoObject.OldShellParameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(Old);
  // The instance goes into ShellInfoObject before it is filled, because FillArguments writes
  // through that pointer and RemoveParameters frees it from there if a later step fails.
  ShellInfoObject.NewShellParametersProtocol =
      static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(AllocateClearedPool(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL)));
  if (ShellInfoObject.NewShellParametersProtocol == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  // The result is not needed: on failure LoadedImage stays null, which FillArguments treats as
  // having no load options.
  gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&LoadedImage);
  Status = FillArguments(LoadedImage);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *New = ShellInfoObject.NewShellParametersProtocol;
  if (ShellInfoObject.RootShellInstance) {
    New->StdIn = ShellFileHandleOf(ShellStdInFile);
    New->StdOut = ShellFileHandleOf(ShellStdOutFile);
    New->StdErr = ShellFileHandleOf(ShellStdErrFile);
    return gBS->InstallProtocolInterface(&ImageHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid),
                                         EFI_NATIVE_INTERFACE, New);
  }
  // The new instance takes over the standard files of the one it replaces, so redirection set up
  // by the outer Shell stays in force. The old instance is kept in OldShellParameters for the
  // tear-down to put back.
  EFI_SHELL_PARAMETERS_PROTOCOL *OldParameters = ShellInfoObject.OldShellParameters;
  New->StdIn = OldParameters->StdIn;
  New->StdOut = OldParameters->StdOut;
  New->StdErr = OldParameters->StdErr;
  return gBS->ReinstallProtocolInterface(ImageHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid),
                                         OldParameters, New);
}

// Locates the collation protocol, the newer form first.
EFI_STATUS LocateCollation() {
  EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), nullptr,
                                          (VOID **)&mStartupCollation);
  if (EFI_ERROR(Status)) {
    Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollationProtocolGuid), nullptr,
                                 (VOID **)&mStartupCollation);
  }
  if (EFI_ERROR(Status)) {
    mStartupCollation = nullptr;
  }
  return Status;
}

// Keeps copies of the device path of the Shell's device and of its file.
VOID RememberImagePaths(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                    (VOID **)&LoadedImage)) ||
      LoadedImage == nullptr) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (LoadedImage->DeviceHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(LoadedImage->DeviceHandle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                    (VOID **)&DevicePath)) ||
      DevicePath == nullptr) {
    return;
  }
  // These are this Shell's own copies, released in ShellTearDown. When an earlier check returns,
  // both stay null from start-up, and FindStartupScript goes straight to the search along the
  // path.
  ShellInfoObject.ImageDevicePath = CloneDevicePath(DevicePath);
  ShellInfoObject.FileDevicePath = LoadedImage->FilePath != nullptr ? CloneDevicePath(LoadedImage->FilePath) : nullptr;
}

VOID PrintBanner() {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  // The revision holds the major number in its upper 16 bits and the minor number in the lower 16:
  // 0x00020046 is printed from the values 2 and 70.
  PrintShellStringAtColumn0(STRING_TOKEN(STR_VER_OUTPUT_MAIN_SHELL), u"Interactive", Shell->MajorVersion,
                            Shell->MinorVersion);
  PrintShellString(STRING_TOKEN(STR_VER_OUTPUT_MAIN_SUPPLIER), kSupplier);
  PrintShellString(STRING_TOKEN(STR_VER_OUTPUT_MAIN_UEFI), gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF,
                   gST->FirmwareVendor, gST->FirmwareRevision);
}

// Stores the start-up variables.
EFI_STATUS StoreStartupVariables() {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  CHAR16 Text[50];
  EFI_STATUS Status = EFI_SUCCESS;
  // Each store runs only if the ones before it succeeded, so the status returned is that of the
  // first failure, and later variables are then left unset.
  if (mProfileList != nullptr) {
    Status = ShellEnvStore(u"profiles", mProfileList, TRUE);
  }
  if (!EFI_ERROR(Status)) {
    StrFormat(Text, sizeof(Text), u"%d", 3);
    Status = ShellEnvStore(u"uefishellsupport", Text, TRUE);
  }
  if (!EFI_ERROR(Status)) {
    StrFormat(Text, sizeof(Text), u"%d.%d", Shell->MajorVersion, Shell->MinorVersion);
    Status = ShellEnvStore(u"uefishellversion", Text, TRUE);
  }
  if (!EFI_ERROR(Status)) {
    StrFormat(Text, sizeof(Text), u"%d.%d", gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF);
    Status = ShellEnvStore(u"uefiversion", Text, TRUE);
  }
  return Status;
}

// The Ctrl-C and Ctrl-S keys. A console without the extended input protocol
// is reported and is no failure.
EFI_STATUS RegisterKeys() {
  if (HasOption(ShellOptionNoInterrupt)) {
    return EFI_SUCCESS;
  }
  // This must run while gST->ConIn is still the real console, so start-up calls it before
  // ReplaceConsoleIn. The halt keys are registered only when console input is kept, since pausing
  // the output needs a user who can type.
  EFI_STATUS Status = ShellRegisterBreakKeys();
  if (Status == EFI_NOT_FOUND) {
    PrintShellString(STRING_TOKEN(STR_SHELL_NO_IN_EX));
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status) && !HasOption(ShellOptionNoConsoleIn)) {
    Status = ShellRegisterHaltKeys();
    if (Status == EFI_NOT_FOUND) {
      PrintShellString(STRING_TOKEN(STR_SHELL_NO_IN_EX));
      return EFI_SUCCESS;
    }
  }
  return Status;
}

// Replaces the console input by one that reads the NUL file.
EFI_STATUS ReplaceConsoleIn() {
  mReplacedConIn.OldConIn = gST->ConIn;
  mReplacedConIn.OldConInHandle = gST->ConsoleInHandle;
  mReplacedConIn.TextIn = ShellTextInFromFile(ShellFileHandleOf(ShellNulFile), &gST->ConsoleInHandle);
  if (mReplacedConIn.TextIn == nullptr) {
    // ShellTextInFromFile was given the address of this table field, so the old handle is written
    // back on failure. ConIn itself has not been touched yet, and with TextIn null the tear-down
    // has nothing to undo.
    gST->ConsoleInHandle = mReplacedConIn.OldConInHandle;
    return EFI_OUT_OF_RESOURCES;
  }
  gST->ConIn = &mReplacedConIn.TextIn->TextIn;
  // The header's checksum covers the pointers just changed, so it has to be computed again, here
  // and once more when ShellTearDown puts the old ones back.
  ShellRecomputeTableCrc(&gST->Hdr);
  return EFI_SUCCESS;
}

// The countdown before the start-up script; FALSE when ESC skipped it.
bool CountDown() {
  SHELL_START_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  EFI_INPUT_KEY Key = {0, 0};
  bool KeyRead = false;
  // Each round shows the seconds left, waits one second (Stall counts microseconds) and polls for
  // a key without blocking. A key is therefore noticed at the end of its second. A Delay of 0
  // skips the loop, and the script starts with no chance to press ESC.
  for (UINTN Delay = Settings.Delay; Delay != 0 && !KeyRead; Delay--) {
    PrintShellStringAtColumn0(STRING_TOKEN(STR_SHELL_STARTUP_QUESTION), Delay);
    gBS->Stall(1000000);
    if (!HasOption(ShellOptionNoConsoleIn) && gST->ConIn != nullptr) {
      KeyRead = !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key));
    }
  }
  PrintShellString(STRING_TOKEN(STR_SHELL_CRLF));
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  // Any key ends the wait, but only a plain ESC skips the script; another key starts it at once.
  return !(KeyRead && Key.ScanCode == SCAN_ESC && Key.UnicodeChar == 0);
}

// The path of startup.nsh: beside the Shell image, else along the path; a
// new pool string naming a file (each place is taken only when it opens as
// one), or NULL when there is none.
CHAR16 *FindStartupScript() {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  CHAR16 *Path = nullptr;
  UINTN Size = 0;
  if (ShellInfoObject.ImageDevicePath != nullptr && ShellInfoObject.FileDevicePath != nullptr) {
    // GetMapFromDevicePath takes the address of the pointer and may move it along the path. A
    // local copy is passed so that ImageDevicePath still points at the start of its pool buffer
    // when it is released.
    EFI_DEVICE_PATH_PROTOCOL *Walker = ShellInfoObject.ImageDevicePath;
    CONST CHAR16 *Maps = Shell->GetMapFromDevicePath(&Walker);
    CONST EFI_DEVICE_PATH_PROTOCOL *Node = ShellInfoObject.FileDevicePath;
    if (Maps != nullptr && DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP) {
      UINTN MapLength = 0;
      // A device can have several map names separated by semicolons, and the first is used: from
      // FS0:;HD0b: the length is 4, which gives FS0:.
      while (Maps[MapLength] != 0 && Maps[MapLength] != u';') {
        MapLength++;
      }
      // The node's name may be unaligned: copy it out.
      UINTN NameSize = DevicePathNodeSize(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
      PoolPointer<CHAR16> Name(static_cast<CHAR16 *>(AllocateClearedPool(NameSize + sizeof(CHAR16))));
      if (Name) {
        CopyBytes(Name.Get(), reinterpret_cast<CONST UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), NameSize);
        // For map FS0: and node \EFI\shell.efi the path grows to FS0:\EFI\shell.efi. The trim
        // takes off the last item, and startup.nsh is appended directly, so this relies on the
        // separator before that item staying in place.
        if (GrowAndAppendStr(&Path, &Size, Maps, MapLength) != nullptr &&
            GrowAndAppendStr(&Path, &Size, Name.Get(), 0) != nullptr) {
          TrimLastPathItem(Path);
          if (GrowAndAppendStr(&Path, &Size, u"startup.nsh", 0) == nullptr) {
            Path = nullptr;
          }
        }
      }
    }
  }
  if (Path != nullptr && !EFI_ERROR(ShellPathIsFile(Path))) {
    return Path;
  }
  if (Path != nullptr) {
    ReleasePool(Path);
  }
  return ShellLocateOnPath(u"startup.nsh");
}

}  // namespace

EFI_STATUS ShellRunStartupFile() {
  SHELL_START_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  if (Settings.FileName != nullptr && !HasOption(ShellOptionStartup)) {
    CHAR16 *Line = nullptr;
    UINTN Size = 0;
    if (GrowAndAppendStr(&Line, &Size, Settings.FileName, 0) == nullptr ||
        (Settings.FileOptions != nullptr && (GrowAndAppendStr(&Line, &Size, u" ", 0) == nullptr ||
                                             GrowAndAppendStr(&Line, &Size, Settings.FileOptions, 0) == nullptr))) {
      if (Line != nullptr) {
        ReleasePool(Line);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    // MAX_UINT64 marks that no code was reported. It lets a reported code of 0 be told apart from
    // none, and that 0 then counts rather than the line's status.
    UINT64 CommandStatus = MAX_UINT64;
    EFI_STATUS Status = ShellRunCommandLine(Line, &CommandStatus);
    ReleasePool(Line);
    // An exit the command itself asked for keeps its code. Otherwise the
    // Shell ends with the command's code; a script reports none, and then
    // the code of its last command ("lasterror") counts, as after
    // "exit /b"; failing that, the line's status.
    if (HasOption(ShellOptionExit) && !mExitState.ExitRequested) {
      UINT64 Code = (UINT64)Status;
      if (CommandStatus != MAX_UINT64) {
        Code = CommandStatus;
      } else if (!EFI_ERROR(Status)) {
        // ShellStoreLastError writes this variable as hexadecimal with a 0x prefix, so a last
        // command that ended with 5 left 0x5, which parses back to 5. If the variable is missing
        // or does not parse, Code stays the line's status.
        CONST CHAR16 *LastError = ShellInfoObject.NewEfiShellProtocol->GetEnv(u"lasterror");
        UINT64 Value = 0;
        if (LastError != nullptr && !EFI_ERROR(ShellParseNumber(LastError, &Value, FALSE, FALSE))) {
          Code = Value;
        }
      }
      ShellCommandRequestExit(ShellCommandCurrentScript() != nullptr, Code);
    }
    return Status;
  }
  // Leaving here also skips the countdown, so -delay has no effect together with -nostartup.
  if (HasOption(ShellOptionNoStartup) && !HasOption(ShellOptionStartup)) {
    return EFI_SUCCESS;
  }
  if (!CountDown()) {
    return EFI_SUCCESS;
  }
  // The search gives only a path that has just opened as a file.
  PoolPointer<CHAR16> Path(FindStartupScript());
  if (!Path) {
    return EFI_SUCCESS;
  }
  return ShellExecuteScript(Path.Get(), u"", ShellInfoObject.NewShellParametersProtocol);
}

namespace {

// Prints the prompt: the current directory when there is one.
VOID PrintPrompt() {
  CONST CHAR16 *Cwd = ShellInfoObject.NewEfiShellProtocol->GetEnv(u"cwd");
  // Going back to column 0 makes the prompt start at the left edge even if the last command left
  // the cursor in the middle of a row.
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, gST->ConOut->Mode->CursorRow);
  if (Cwd != nullptr && StrLen(Cwd) > 1) {
    PrintShellString(STRING_TOKEN(STR_SHELL_CURDIR), Cwd);
  } else {
    PrintShellString(STRING_TOKEN(STR_SHELL_SHELL));
  }
}

// One pass of the prompt loop: the prompt, one line read and run. Returns
// EFI_END_OF_FILE when the input has ended for good.
EFI_STATUS PromptOnce() {
  ReleaseBufferList(&ShellInfoObject.BufferToFreeList);
  ShellInfoObject.PageBreakEnabled = FALSE;
  if (ShellInfoObject.ConsoleInfo != nullptr) {
    ShellInfoObject.ConsoleInfo->OutputEnabled = TRUE;
    ShellInfoObject.ConsoleInfo->PageRowCount = 0;
  }
  // Checking a signalled event also clears it, so a Ctrl-C meant for the previous command does not
  // break off the next one.
  gBS->CheckEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);

  UINTN Columns = 0;
  UINTN Rows = 0;
  gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows);
  // A line may be as long as the screen has cells. A mode of 80 by 25 gives 2000 characters, or
  // 4000 bytes, and the allocation adds one character so that a completely full read can still be
  // terminated.
  UINTN BufferSize = Columns * Rows * sizeof(CHAR16);
  PoolPointer<CHAR16> Line(static_cast<CHAR16 *>(AllocateClearedPool(BufferSize + sizeof(CHAR16))));
  if (!Line || BufferSize == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The list's head is set aside and an empty list put in its place, so buffers collected while
  // this line is read and run are kept apart. ShellEndCommandBuffers must be reached on failure
  // too, which is why nothing returns in between.
  LIST_LINK Saved = ShellInfoObject.BufferToFreeList;
  InitListHead(&ShellInfoObject.BufferToFreeList);
  PrintPrompt();
  UINTN Size = BufferSize;
  EFI_STATUS Status =
      ShellInfoObject.NewEfiShellProtocol->ReadFile(ShellInfoObject.NewShellParametersProtocol->StdIn, &Size,
                                                    Line.Get());
  if (!EFI_ERROR(Status)) {
    // ReadFile has replaced Size with the number of bytes read, so halving it gives the index just
    // past the last character.
    Line.Get()[Size / sizeof(CHAR16)] = 0;
    Status = ShellRunCommandLine(Line.Get(), nullptr);
  }
  ShellEndCommandBuffers(&Saved);
  return Status;
}

// Frees the arguments and the parameters instance after putting back the
// instance the Shell replaced.
VOID RemoveParameters(EFI_HANDLE ImageHandle) {
  EFI_SHELL_PARAMETERS_PROTOCOL *New = ShellInfoObject.NewShellParametersProtocol;
  if (New == nullptr) {
    return;
  }
  // The interface on the handle is changed before New is freed, so the handle never offers memory
  // that has already been released.
  if (ShellInfoObject.OldShellParameters != nullptr) {
    gBS->ReinstallProtocolInterface(ImageHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid), New,
                                    ShellInfoObject.OldShellParameters);
  } else {
    gBS->UninstallProtocolInterface(ImageHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid), New);
  }
  ShellFreeArguments(New->Argv, New->Argc);
  ReleasePool(New);
  ShellInfoObject.NewShellParametersProtocol = nullptr;
}

}  // namespace

VOID ShellTearDown(EFI_HANDLE ImageHandle) {
  // Runs after a failed start-up as well, so each step checks whether its resource exists, and
  // many pointers are cleared once released.
  if (mReplacedConIn.TextIn != nullptr) {
    ShellTextInRemove(mReplacedConIn.TextIn);
    gST->ConIn = mReplacedConIn.OldConIn;
    gST->ConsoleInHandle = mReplacedConIn.OldConInHandle;
    ShellRecomputeTableCrc(&gST->Hdr);
    mReplacedConIn = {};
  }
  if (ShellInfoObject.ImageDevicePath != nullptr) {
    ReleasePool(ShellInfoObject.ImageDevicePath);
    ShellInfoObject.ImageDevicePath = nullptr;
  }
  if (ShellInfoObject.FileDevicePath != nullptr) {
    ReleasePool(ShellInfoObject.FileDevicePath);
    ShellInfoObject.FileDevicePath = nullptr;
  }
  RemoveParameters(ImageHandle);
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  if (Shell != nullptr) {
    // The root check and the cwd store come before ShellRestoreOldShells, while this instance is
    // still the one in place. The break event is read from Shell after the restore, so that
    // structure has to outlive the call.
    if (Shell->IsRootShell()) {
      ShellEnvStore(u"cwd", nullptr, TRUE);
    }
    ShellRestoreOldShells(Shell);
    if (Shell->ExecutionBreak != nullptr) {
      gBS->CloseEvent(Shell->ExecutionBreak);
      Shell->ExecutionBreak = nullptr;
    }
    ShellUnregisterKeys();
    ShellInfoObject.NewEfiShellProtocol = nullptr;
  }
  ShellEnsureListHead(&ShellInfoObject.BufferToFreeList);
  ReleaseBufferList(&ShellInfoObject.BufferToFreeList);
  ShellEnsureListHead(&ShellInfoObject.SplitList);
  while (!IsListEmpty(&ShellInfoObject.SplitList)) {
    LIST_LINK *Node = GetFirstNode(&ShellInfoObject.SplitList);
    RemoveListEntry(Node);
    // The node is released through its link, which works only while the link is the first member
    // of the structures kept in SplitList.
    ReleasePool(Node);
  }
  SHELL_START_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  if (Settings.FileName != nullptr) {
    ReleasePool(Settings.FileName);
    Settings.FileName = nullptr;
  }
  if (Settings.FileOptions != nullptr) {
    ReleasePool(Settings.FileOptions);
    Settings.FileOptions = nullptr;
  }
  if (ShellInfoObject.HiiHandle != nullptr) {
    RemoveHiiPackageList(ShellInfoObject.HiiHandle);
    ShellInfoObject.HiiHandle = nullptr;
  }
  ShellFreeCommandHistory();
  if (ShellInfoObject.ConsoleInfo != nullptr) {
    ConsoleLoggerDetach();
  }
  ShellFreeEnvList(ShellEnvList());
}

EFI_STATUS ShellStartUp(EFI_HANDLE ImageHandle) {
  // The paths and list heads are set first because every later failure leads to ShellTearDown,
  // which tests these pointers and walks the lists.
  ShellInfoObject.ImageDevicePath = nullptr;
  ShellInfoObject.FileDevicePath = nullptr;
  ShellInfoObject.PageBreakEnabled = FALSE;
  ShellInfoObject.InsertMode = TRUE;
  ShellInfoObject.LogScreenCount = 3;
  InitListHead(&ShellInfoObject.BufferToFreeList);
  InitListHead(&ShellInfoObject.CommandHistory);
  InitListHead(&ShellInfoObject.SplitList);
  InitListHead(&ShellInfoObject.OldShellList);
  ShellTakeNesting(ImageHandle);
  // A timeout of 0 turns the firmware's watchdog off. Otherwise it could reset the machine while
  // the Shell sits at its prompt.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  EFI_STATUS Status = ConsoleLoggerAttach();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gST->ConOut->EnableCursor(gST->ConOut, TRUE);
  ShellInfoObject.HiiHandle = PublishHiiPackages(&gShellStringPackageListGuid, ImageHandle, ShellStrings, nullptr);
  if (ShellInfoObject.HiiHandle == nullptr) {
    return EFI_NOT_STARTED;
  }
  Status = InstallParameters(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ShellInstallProtocol();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ShellLibAttach();
  ShellCommandLibEnsureCollation();
  ShellFreeEnvList(ShellEnvList());
  Status = ShellBuildEnvList(ShellEnvList());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = LocateCollation();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ParseStartupOptions();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // This comes after parsing so that it overrides an explicit -delay: with -nointerrupt the
  // start-up script cannot be held up or skipped by a key.
  if (HasOption(ShellOptionNoInterrupt)) {
    ShellInfoObject.ShellInitSettings.Delay = 0;
  }
  ShellCommandBuildInitialMaps();
  ShellEnvStore(u"nonesting", HasOption(ShellOptionNoNest) ? u"True" : u"False", TRUE);
  RememberImagePaths(ImageHandle);
  if (!HasOption(ShellOptionNoVersion)) {
    PrintBanner();
  }
  if (!HasOption(ShellOptionNoMap)) {
    ShellRunCommandLine(u"map", nullptr);
  }
  for (LIST_LINK *Node = GetFirstNode(&mStartupAliases); !IsListEnd(&mStartupAliases, Node);
       Node = GetNodeAfter(&mStartupAliases, Node)) {
    auto *Alias = reinterpret_cast<SHELL_ALIAS_ENTRY *>(Node);
    ShellWriteAliasVariable(Alias->CommandString, Alias->Alias, TRUE);
  }
  Status = StoreStartupVariables();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RegisterKeys();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (HasOption(ShellOptionNoConsoleIn)) {
    Status = ReplaceConsoleIn();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

VOID ShellRecomputeTableCrc(EFI_TABLE_HEADER *Header) {
  UINT32 Crc = 0;
  // The field lies inside the bytes being summed and has to count as zero, so the old checksum is
  // cleared before the calculation.
  Header->CRC32 = 0;
  gBS->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
}

EFI_STATUS EFIAPI ShellAppMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = gST->ConOut->ClearScreen(gST->ConOut);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ShellStartUp(ImageHandle);
  if (!EFI_ERROR(Status)) {
    Status = ShellRunStartupFile();
    // The prompt appears only if the start-up file or script returned no error, nothing asked for
    // an exit, and neither -exit nor -noconsolein was given. After that, a failing command does
    // not end the loop; only an exit request or the end of the input does.
    if (!HasOption(ShellOptionExit) && !mExitState.ExitRequested && !EFI_ERROR(Status) &&
        !HasOption(ShellOptionNoConsoleIn)) {
      while (!mExitState.ExitRequested) {
        Status = PromptOnce();
        if (Status == EFI_END_OF_FILE) {
          // The console's input has ended: no line will ever come.
          break;
        }
      }
    }
  }
  ShellTearDown(ImageHandle);
  // Read after the tear-down, so an exit code replaces whatever status start-up or the last line
  // left behind.
  if (mExitState.ExitRequested) {
    Status = (EFI_STATUS)mExitState.ExitCode;
  }
  return Status;
}
