// tftp: downloads one file from a TFTP server into a file of the Shell's
// file systems. It asks the server for the size first (the "tsize"
// option), takes memory for the whole file, downloads it through MTFTPv4
// with a 40-step progress bar, then writes the file; it tries the network
// interfaces in turn, or only the one named with -i.
#include "UefiShellTftpCommandLib.h"
#include "TftpProgress.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/Mtftp4.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Each option takes a value: -i interface name, -l local port, -r server port, -c number of tries,
// -t timeout, -s block size. The null row ends the table.
constexpr SHELL_OPTION_ROW kTftpOptions[] = {{u"-i", OptValue}, {u"-l", OptValue}, {u"-r", OptValue},
                                             {u"-c", OptValue}, {u"-t", OptValue}, {u"-s", OptValue},
                                             {nullptr, OptEnd}};
// 512 is the TFTP block size when no "blksize" option is negotiated, which is why TftpDownload
// sends that option only for another size. The other two are the inclusive bounds checked for -s.
constexpr UINTN kDefaultBlockSize = 512, kMinBlockSize = 8, kMaxBlockSize = 65464;
constexpr UINTN kNameSize = 16;  // "eth" or "unk" and the index: at most 15 characters

// The boot services take non-const GUID pointers although they only read the GUID, so the cast is
// confined to this helper.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Converts Text (decimal, or hexadecimal when it is not a plain decimal
// number) to a UINT16; a value above 0xFFFF or no number says so and gives
// FALSE.
BOOLEAN TftpParseUint16(CONST CHAR16 *Text, UINT16 *Value) {
  // A missing value is turned into MAX_UINTN so that the one range check below refuses it too:
  // 65535 passes, 65536 and a null Text do not. *Value is left untouched on failure, so a default
  // already in it survives.
  const UINTN Number = Text == nullptr ? MAX_UINTN : ShellAutoStrToUintn(Text);
  if (Number > 0xFFFF) {
    TFTP_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"tftp", Text != nullptr ? Text : u"");
    return FALSE;
  }
  *Value = static_cast<UINT16>(Number);
  return TRUE;
}

// Opens the service binding of Controller, makes a child and opens Protocol
// on it; the child is destroyed again when that last open fails.
EFI_STATUS TftpOpenChild(EFI_HANDLE Controller, CONST EFI_GUID *ServiceBindingGuid, CONST EFI_GUID *ProtocolGuid,
                         EFI_HANDLE *Child, VOID **Interface) {
  // On success the caller owns the child and must hand it to TftpCloseChild with the same
  // controller and GUIDs. On failure *Child is null where a child was attempted, and there is
  // nothing to close.
  VOID *Binding = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, G(*ServiceBindingGuid), &Binding, gImageHandle, Controller,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Service = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Binding);
  *Child = nullptr;
  // *Child has to be null going in: CreateChild then makes a new handle, whereas a non-null value
  // would ask it to add the protocol to that existing handle.
  Status = Service->CreateChild(Service, Child);
  if (EFI_ERROR(Status)) {
    *Child = nullptr;
    return Status;
  }
  Status = gBS->OpenProtocol(*Child, G(*ProtocolGuid), Interface, gImageHandle, Controller,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    DestroyNetServiceChild(Controller, gImageHandle, ServiceBindingGuid, *Child);
    *Child = nullptr;
  }
  return Status;
}

// Closes Protocol on the child and destroys it.
VOID TftpCloseChild(EFI_HANDLE Controller, CONST EFI_GUID *ServiceBindingGuid, CONST EFI_GUID *ProtocolGuid,
                    EFI_HANDLE Child) {
  // The protocol is closed with the same agent and controller it was opened with, and before the
  // child that carries it goes away.
  gBS->CloseProtocol(Child, G(*ProtocolGuid), gImageHandle, Controller);
  DestroyNetServiceChild(Controller, gImageHandle, ServiceBindingGuid, Child);
}

// The name of the interface of Controller: "eth" (Ethernet) or "unk" and
// Index, from the managed network's mode data.
EFI_STATUS TftpInterfaceName(EFI_HANDLE Controller, UINTN Index, CHAR16 *Name) {
  // Name must have room for kNameSize characters and is written only on success. The child exists
  // just for this query and is closed on both outcomes.
  EFI_HANDLE Child = nullptr;
  VOID *Interface = nullptr;
  EFI_STATUS Status = TftpOpenChild(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                    &gEfiManagedNetworkProtocolGuid, &Child, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface);
  EFI_SIMPLE_NETWORK_MODE Mode{};
  Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
  // This child was never configured, so GetModeData answers EFI_NOT_STARTED while still filling in
  // the mode data. Treating that status as a failure would leave the interfaces without a name.
  if (!EFI_ERROR(Status) || Status == EFI_NOT_STARTED) {
    // Index is the position in the handle list, not a count per type: an Ethernet interface at
    // position 1 is "eth1" even when position 0 is "unk0".
    StrFormat(Name, kNameSize * sizeof(CHAR16), Mode.IfType == 1 ? u"eth%d" : u"unk%d", Index);
    Status = EFI_SUCCESS;
  }
  TftpCloseChild(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &gEfiManagedNetworkProtocolGuid, Child);
  return Status;
}

// The MTFTPv4 token's packet check: draws the progress bar as DATA packets
// come in; never stops the transfer.
EFI_STATUS EFIAPI TftpShowProgress(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token, UINT16 PacketLength,
                                   EFI_MTFTP4_PACKET *Packet) {
  // MTFTPv4 calls this for packets received during ReadFile, and a status other than EFI_SUCCESS
  // would abort the transfer, so every path returns success. The context is the one TftpDownload
  // put in the token.
  auto *Context = static_cast<TFTP_DOWNLOAD_CONTEXT *>(Token->Context);
  if (Context == nullptr) {
    return EFI_SUCCESS;
  }
  BOOLEAN First = FALSE;
  UINTN Steps = 0;
  const BOOLEAN Draw = TftpCountPacket(Context, PacketLength, Packet, &First, &Steps);
  // Room for the 40 steps, the two brackets and the terminator.
  CHAR16 Bar[kTftpProgressSteps + 3];
  // The empty bar has to be printed before the redraw below, which backs up over text already on
  // the screen. One packet can do both: the first 512 bytes of a 1024-byte file print the empty
  // bar and then redraw it at step 20.
  if (First) {
    TftpProgressBar(0, Bar);
    ShellPrintFormatAt(-1, -1, u"%s       0 Kb", Bar);
  }
  if (Draw) {
    // 53 backspaces cover exactly one printed line: 42 characters of bar and 11 of " %7d Kb" (a
    // blank, seven digits' width, " Kb"). The first line pads its 0 to the same width. Changing
    // either format or the bar's length means changing this count.
    CHAR16 Back[54];
    for (UINTN Index = 0; Index < 53; Index++) {
      Back[Index] = u'\b';
    }
    Back[53] = u'\0';
    ShellPrintFormatAt(-1, -1, u"%s", Back);
    TftpProgressBar(Steps, Bar);
    ShellPrintFormatAt(-1, -1, u"%s", Bar);
    // Whole units of 1024 bytes, rounded down: 1536 bytes show as 1.
    ShellPrintFormatAt(-1, -1, u" %7d Kb", (UINT32)(Context->DownloadedBytes / 1024));
  }
  return EFI_SUCCESS;
}

// The value of "tsize" as a decimal number: leading blanks, tabs and zeros
// skipped, digits up to the first other character; an overflow gives the
// largest value.
UINTN TftpReadSize(CONST UINT8 *Text) {
  // Text must end in a zero byte, which stops both loops. For example " 0012a" gives 12, and "0"
  // or a text without digits gives 0.
  while (*Text == ' ' || *Text == '\t' || *Text == '0') {
    Text++;
  }
  UINTN Value = 0;
  for (; *Text >= '0' && *Text <= '9'; Text++) {
    const UINTN Digit = (UINTN)(*Text - '0');
    // Tests before multiplying, so Value * 10 + Digit cannot wrap. With a 64-bit UINTN,
    // 1844674407370955161 may still take the digit 5, giving MAX_UINTN itself, but the digit 6
    // overflows. TftpOnInterface then finds no page count for MAX_UINTN and refuses the download.
    if (Value > (MAX_UINTN - Digit) / 10) {
      return MAX_UINTN;
    }
    Value = Value * 10 + Digit;
  }
  return Value;
}

// Compares two zero-terminated strings, folding only the letters A to Z, because TFTP option names
// are case-insensitive: "TSize" matches "tsize".
bool AsciiEqualsIgnoringCase(CONST UINT8 *A, CONST CHAR8 *B) {
  for (; *A != 0 && *B != 0; A++, B++) {
    const CHAR8 X = (*A >= 'A' && *A <= 'Z') ? (CHAR8)(*A + 32) : (CHAR8)*A;
    const CHAR8 Y = (*B >= 'A' && *B <= 'Z') ? (CHAR8)(*B + 32) : *B;
    if (X != Y) {
      return false;
    }
  }
  // The loop also stops when just one string ends, so both must be at their end: "tsiz" does not
  // match "tsize".
  return *A == 0 && *B == 0;
}

// The file's size from the server's answer to a "tsize" request.
EFI_STATUS TftpGetFileSize(EFI_MTFTP4_PROTOCOL *Mtftp, CHAR8 *Path, UINTN *Size) {
  // The option structure takes non-const byte pointers, hence writable arrays instead of literals.
  // The request carries "0" as the value, and the server replaces it with the real size in its
  // answer.
  static CHAR8 TsizeName[] = "tsize";
  static CHAR8 Zero[] = "0";
  EFI_MTFTP4_OPTION Ask = {reinterpret_cast<UINT8 *>(TsizeName), reinterpret_cast<UINT8 *>(Zero)};
  UINT32 PacketLength = 0;
  EFI_MTFTP4_PACKET *Packet = nullptr;
  EFI_STATUS Status = Mtftp->GetInfo(Mtftp, nullptr, reinterpret_cast<UINT8 *>(Path), nullptr, 1, &Ask,
                                     &PacketLength, &Packet);
  if (EFI_ERROR(Status)) {
    // GetInfo can hand back a packet along with an error, for instance the server's error packet,
    // and it is the caller's to free.
    if (Packet != nullptr) {
      ReleasePool(Packet);
    }
    return Status;
  }
  UINT32 Count = 0;
  EFI_MTFTP4_OPTION *Options = nullptr;
  Status = Mtftp->ParseOptions(Mtftp, PacketLength, Packet, &Count, &Options);
  if (!EFI_ERROR(Status)) {
    // A server may answer without the "tsize" option, so EFI_UNSUPPORTED stands until the option
    // is found. *Size is set only on success.
    Status = EFI_UNSUPPORTED;
    for (UINT32 Index = 0; Index < Count; Index++) {
      if (AsciiEqualsIgnoringCase(Options[Index].OptionStr, "tsize")) {
        *Size = TftpReadSize(Options[Index].ValueStr);
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  // The option list points into the packet, so both are released only after the value has been
  // read.
  if (Options != nullptr) {
    ReleasePool(Options);
  }
  if (Packet != nullptr) {
    ReleasePool(Packet);
  }
  return Status;
}

// Downloads the file into Buffer (Size bytes) with the progress bar.
EFI_STATUS TftpDownload(EFI_MTFTP4_PROTOCOL *Mtftp, CHAR8 *AsciiPath, CONST CHAR16 *Path, VOID *Buffer, UINTN Size,
                        UINTN BlockSize) {
  TFTP_DOWNLOAD_CONTEXT *Context = static_cast<TFTP_DOWNLOAD_CONTEXT *>(AllocateClearedPool(sizeof(*Context)));
  if (Context == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Context->TotalSize = Size;
  static CHAR8 BlksizeName[] = "blksize";
  // The largest block size, 65464, needs five digits and the terminator.
  CHAR8 BlksizeValue[8];
  AsciiFormat(BlksizeValue, sizeof(BlksizeValue), "%d", (UINT32)BlockSize);
  EFI_MTFTP4_OPTION Option = {reinterpret_cast<UINT8 *>(BlksizeName), reinterpret_cast<UINT8 *>(BlksizeValue)};
  // The token's Event stays null, which makes ReadFile block until the transfer ends. That is why
  // the option, its text and the token can live on the stack and Context can be freed right after
  // the call.
  EFI_MTFTP4_TOKEN Token{};
  Token.Filename = reinterpret_cast<UINT8 *>(AsciiPath);
  // Tells MTFTPv4 how much room Buffer has, so a file larger than the announced size ends in an
  // error instead of running past the buffer.
  Token.BufferSize = Size;
  Token.Buffer = Buffer;
  Token.Context = Context;
  Token.CheckPacket = TftpShowProgress;
  if (BlockSize != kDefaultBlockSize) {
    Token.OptionCount = 1;
    Token.OptionList = &Option;
  }
  TFTP_PRINT(STRING_TOKEN(STR_TFTP_DOWNLOADING), Path);
  EFI_STATUS Status = Mtftp->ReadFile(Mtftp, &Token);
  // The progress bar leaves the cursor at the end of its line, so the line is ended here whether
  // or not the read succeeded.
  TFTP_PRINT(STRING_TOKEN(STR_GEN_CRLF));
  ReleasePool(Context);
  return Status;
}

// Writes Size bytes of Buffer as the file LocalPath, replacing one that is
// there.
SHELL_STATUS TftpWriteFile(CONST CHAR16 *LocalPath, VOID *Buffer, UINTN Size) {
  // Opening with EFI_FILE_MODE_CREATE does not truncate an existing file: writing 100 bytes over a
  // 300-byte file would keep the last 200 old bytes. The old file is therefore removed first.
  if (!EFI_ERROR(ShellPathIsFile(LocalPath))) {
    ShellRemoveByName(LocalPath);
  }
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = ShellOpenNamedFile(LocalPath, &File, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ |
                                                               EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) {
    TFTP_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"tftp", LocalPath);
    return SHELL_NOT_FOUND;
  }
  UINTN Written = Size;
  Status = ShellFileWrite(File, &Written, Buffer);
  SHELL_STATUS Result = SHELL_SUCCESS;
  // ShellFileWrite puts the count really written into Written; a short write without an error
  // status is turned into one so that it is reported below.
  if (!EFI_ERROR(Status) && Written != Size) {
    Status = EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_WRITE), LocalPath, Status);
    Result = SHELL_NOT_FOUND;
  }
  ShellReleaseFile(&File);
  return Result;
}

// What the command line decides, gathered once and reused for each interface tried. AsciiPath
// holds the characters of RemotePath as single bytes, for the protocol; RemotePath itself is used
// for messages.
struct TftpSettings {
  EFI_MTFTP4_CONFIG_DATA Config;
  UINTN BlockSize;
  CONST CHAR16 *InterfaceName;
  CONST CHAR16 *RemotePath;
  CHAR8 *AsciiPath;
  CONST CHAR16 *LocalPath;
};

// One interface's attempt: MTFTPv4 opened and configured, the size asked,
// the file downloaded and written. SHELL_SUCCESS when the file was written.
SHELL_STATUS TftpOnInterface(EFI_HANDLE Controller, CONST CHAR16 *Name, TftpSettings &S) {
  EFI_HANDLE Child = nullptr;
  VOID *Interface = nullptr;
  EFI_STATUS Status = TftpOpenChild(Controller, &gEfiMtftp4ServiceBindingProtocolGuid, &gEfiMtftp4ProtocolGuid,
                                    &Child, &Interface);
  if (EFI_ERROR(Status)) {
    TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_OPEN_PROTOCOL), Name, Status);
    return SHELL_NOT_FOUND;
  }
  auto *Mtftp = static_cast<EFI_MTFTP4_PROTOCOL *>(Interface);
  // Stays SHELL_NOT_FOUND through every failure below, which lets the caller go on to the next
  // interface. Each failure prints its own message with the status.
  SHELL_STATUS Result = SHELL_NOT_FOUND;
  Status = Mtftp->Configure(Mtftp, &S.Config);
  if (EFI_ERROR(Status)) {
    TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_CONFIGURE), Name, Status);
  } else {
    UINTN Size = 0;
    Status = TftpGetFileSize(Mtftp, S.AsciiPath, &Size);
    if (EFI_ERROR(Status)) {
      TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_FILE_SIZE), S.RemotePath, Name, Status);
    } else {
      // Whole pages for the file; an empty file still gets one.
      const UINTN Pages = Size == 0 ? 1 : (Size > MAX_UINTN - (EFI_PAGE_SIZE - 1) ? 0 : EFI_SIZE_TO_PAGES(Size));
      EFI_PHYSICAL_ADDRESS Address = 0;
      // A page count of 0 marks a size too large to round up to whole pages without wrapping.
      // Otherwise a size of 4097, for example, takes 2 pages.
      Status = Pages == 0 ? EFI_OUT_OF_RESOURCES
                          : gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Address);
      VOID *Buffer = EFI_ERROR(Status) ? nullptr : (VOID *)(UINTN)Address;
      if (!EFI_ERROR(Status)) {
        Status = TftpDownload(Mtftp, S.AsciiPath, S.RemotePath, Buffer, Size, S.BlockSize);
      }
      if (EFI_ERROR(Status)) {
        TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_DOWNLOAD), S.RemotePath, Name, Status);
      } else {
        Result = TftpWriteFile(S.LocalPath, Buffer, Size) == SHELL_SUCCESS ? SHELL_SUCCESS : SHELL_NOT_FOUND;
      }
      // Buffer is null when the allocation failed, and then there is nothing to free. The pages go
      // back with the same count they were taken with.
      if (Buffer != nullptr) {
        gBS->FreePages(Address, Pages);
      }
    }
  }
  // Reached after every outcome once the child is open, so no early return may be added between
  // the open and this line without closing the child.
  TftpCloseChild(Controller, &gEfiMtftp4ServiceBindingProtocolGuid, &gEfiMtftp4ProtocolGuid, Child);
  return Result;
}

// The part of Path after its last '/' or '\' (all of it without either).
CONST CHAR16 *LastComponent(CONST CHAR16 *Path) {
  // "boot/img/a.efi" gives "a.efi", and a path ending in a separator gives the empty string. The
  // result points into Path and lives no longer than it.
  CONST CHAR16 *Last = Path;
  for (CONST CHAR16 *Cursor = Path; *Cursor != u'\0'; Cursor++) {
    if (*Cursor == u'/' || *Cursor == u'\\') {
      Last = Cursor + 1;
    }
  }
  return Last;
}

}  // namespace

SHELL_STATUS EFIAPI TftpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    return SHELL_ABORTED;
  }
  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ShellParseCommandOptions(kTftpOptions, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    // With this status Problem names the argument that could not be parsed, so it can be shown;
    // another failure is not expected here and asserts.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
      TFTP_PRINT(STRING_TOKEN(STR_GEN_PROBLEM), u"tftp", Problem);
    } else {
      ASSERT(FALSE);
    }
    if (Problem != nullptr) {
      ReleasePool(Problem);
    }
    if (Package != nullptr) {
      ShellFreeOptionPackage(Package);
    }
    return SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  // Frees the package on every return from here on. It is declared before AsciiPath and the handle
  // list, so it is destroyed after them.
  struct PackageGuard {
    SHELL_OPTION_PACKAGE *Package;
    ~PackageGuard() { ShellFreeOptionPackage(Package); }
  } Guard{Package};

  // Positional 0 is the command name, so 3 means server and remote path, and 4 adds the local
  // path.
  const UINTN Count = ShellCountPositionals(Package);
  if (Count < 3) {
    TFTP_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"tftp");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 4) {
    TFTP_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"tftp");
    return SHELL_INVALID_PARAMETER;
  }
  TftpSettings S{};
  // MTFTPv4 takes the station address and subnet mask from the interface's default configuration,
  // so those fields stay zero.
  S.Config.UseDefaultSetting = TRUE;
  // 69 is the standard TFTP server port. This and the next two values are defaults that -r, -c and
  // -t replace; the local port stays 0, which lets the driver choose one.
  S.Config.InitialServerPort = 69;
  S.Config.TryCount = 6;
  S.Config.TimeoutValue = 4;
  S.BlockSize = kDefaultBlockSize;
  CONST CHAR16 *Server = ShellGetPositional(Package, 1);
  if (EFI_ERROR(ParseIpv4Address(Server, &S.Config.ServerIp))) {
    TFTP_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"tftp", Server);
    return SHELL_INVALID_PARAMETER;
  }
  S.RemotePath = ShellGetPositional(Package, 2);
  const UINTN PathLength = StrLen(S.RemotePath);
  for (UINTN Index = 0; Index < PathLength; Index++) {
    // The protocol wants one byte per character, and narrowing would silently change the name:
    // 0x0141 would become 0x41, an "A". Such a path is refused before any copying.
    if (S.RemotePath[Index] > 0xFF) {
      TFTP_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"tftp", S.RemotePath);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // The extra zeroed byte is the terminator, as the loop below copies only the characters.
  PoolPointer<CHAR8> AsciiPath(static_cast<CHAR8 *>(AllocateClearedPool(PathLength + 1)));
  if (!AsciiPath) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < PathLength; Index++) {
    AsciiPath.Get()[Index] = (CHAR8)S.RemotePath[Index];
  }
  S.AsciiPath = AsciiPath.Get();
  S.LocalPath = Count == 4 ? ShellGetPositional(Package, 3) : LastComponent(S.RemotePath);

  // Null without -i, which makes the loop over the interfaces try them all.
  S.InterfaceName = ShellGetOptionValue(Package, u"-i");
  struct {
    CONST CHAR16 *Name;
    UINT16 *Target;
  } Numbers[] = {{u"-l", &S.Config.LocalPort}, {u"-r", &S.Config.InitialServerPort}, {u"-c", &S.Config.TryCount}};
  for (const auto &Number : Numbers) {
    if (ShellHasOption(Package, Number.Name) &&
        !TftpParseUint16(ShellGetOptionValue(Package, Number.Name), Number.Target)) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (ShellHasOption(Package, u"-t")) {
    CONST CHAR16 *Text = ShellGetOptionValue(Package, u"-t");
    if (!TftpParseUint16(Text, &S.Config.TimeoutValue)) {
      return SHELL_INVALID_PARAMETER;
    }
    // Zero is refused for the timeout only; -l, -r and -c accept it.
    if (S.Config.TimeoutValue == 0) {
      TFTP_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"tftp", Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (ShellHasOption(Package, u"-s")) {
    CONST CHAR16 *Text = ShellGetOptionValue(Package, u"-s");
    // A missing value becomes MAX_UINTN and so fails the upper bound. 8 and 65464 themselves are
    // accepted.
    const UINTN Size = Text == nullptr ? MAX_UINTN : ShellAutoStrToUintn(Text);
    if (Size < kMinBlockSize || Size > kMaxBlockSize) {
      TFTP_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"tftp", Text != nullptr ? Text : u"");
      return SHELL_INVALID_PARAMETER;
    }
    S.BlockSize = Size;
  }

  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, G(gEfiManagedNetworkServiceBindingProtocolGuid), nullptr,
                                   &HandleCount, &Handles);
  PoolPointer<EFI_HANDLE> HandleList(Handles);
  if (EFI_ERROR(Status) || HandleCount == 0) {
    TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_NO_NIC));
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_NOT_FOUND;
  bool NameMatched = false;
  // Stops at the first interface that delivers the file. A failed one leaves Result at
  // SHELL_NOT_FOUND, so the next is tried.
  for (UINTN Index = 0; Index < HandleCount && Result != SHELL_SUCCESS; Index++) {
    CHAR16 Name[kNameSize] = {};
    Status = TftpInterfaceName(Handles[Index], Index, Name);
    if (EFI_ERROR(Status)) {
      TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_NIC_NAME), Index, Status);
      continue;
    }
    if (S.InterfaceName != nullptr) {
      if (StrCompare(Name, S.InterfaceName) != 0) {
        continue;
      }
      // Recorded before the attempt, so that a download failing on the named interface is not also
      // reported as an interface that was not found.
      NameMatched = true;
    }
    Result = TftpOnInterface(Handles[Index], Name, S);
  }
  if (S.InterfaceName != nullptr && !NameMatched) {
    TFTP_PRINT(STRING_TOKEN(STR_TFTP_ERR_NIC_NOT_FOUND), S.InterfaceName);
  }
  return Result;
}
