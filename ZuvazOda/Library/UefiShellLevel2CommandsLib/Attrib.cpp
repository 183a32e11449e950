// attrib: shows or changes the archive, system, hidden and read-only
// attributes of files and directories.
#include "FileCommands.h"

#include <Library/DebugLib.h>

namespace {

// Turns the flags into two bit masks, Add and Remove, and applies them to every entry each
// argument matches. With both masks empty the command lists attributes instead, defaulting to
// everything in the current directory. AttribCommand builds and checks the masks, AttribArgument
// expands one argument and walks its matches, and ChangeAttributes rewrites one entry's file
// information. A failure on one entry or argument does not stop the others; it is only remembered
// in the returned status.
constexpr SHELL_OPTION_ROW kAttribOptions[] = {
    {u"-a", OptFlag}, {u"+a", OptFlag}, {u"-s", OptFlag}, {u"+s", OptFlag}, {u"-h", OptFlag},
    {u"+h", OptFlag}, {u"-r", OptFlag}, {u"+r", OptFlag}, {nullptr, OptEnd}};

// The attribute of each letter, as the flags name them.
constexpr struct {
  CONST CHAR16 *Add;
  CONST CHAR16 *Remove;
  UINT64 Bit;
} kBits[] = {{u"+a", u"-a", EFI_FILE_ARCHIVE},
             {u"+s", u"-s", EFI_FILE_SYSTEM},
             {u"+h", u"-h", EFI_FILE_HIDDEN},
             {u"+r", u"-r", EFI_FILE_READ_ONLY}};

// A clear bit gives a space rather than nothing, so each letter keeps its position in the line.
CHAR16 Letter(UINT64 Attributes, UINT64 Bit, CHAR16 Char) { return (Attributes & Bit) != 0 ? Char : u' '; }

// Writes one entry's attributes back, reporting a refusal.
BOOLEAN StoreAttributes(EFI_SHELL_FILE_INFO *Node, EFI_FILE_INFO *Info, CONST CHAR16 *Argument) {
  // SetFileInfo takes the whole record, so Info must be one that GetFileInfo filled, with only
  // Attribute altered.
  if (EFI_ERROR(mShellProtocol->SetFileInfo(Node->Handle, Info))) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_AD), u"attrib", Argument);
    return FALSE;
  }
  return TRUE;
}

// Sets the bits of Add and clears those of Remove on one entry; read-only
// is cleared first, so that the other changes can be written to an entry
// that was read-only.
SHELL_STATUS ChangeAttributes(EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *Argument, UINT64 Add, UINT64 Remove) {
  PoolPointer<EFI_FILE_INFO> Info(mShellProtocol->GetFileInfo(Node->Handle));
  if (!Info) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_AD), u"attrib", Argument);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if ((Remove & EFI_FILE_READ_ONLY) != 0) {
    // With -r +h on an archive, read-only file (0x21), this first write stores 0x20 and the one
    // below stores 0x22. If the first is refused the second is still tried, but the result stays
    // access denied.
    Info.Get()->Attribute &= ~(UINT64)EFI_FILE_READ_ONLY;
    if (!StoreAttributes(Node, Info.Get(), Argument)) {
      Result = SHELL_ACCESS_DENIED;
    }
  }
  // Bits in neither mask, such as the directory bit, go back as they were read.
  Info.Get()->Attribute = (Info.Get()->Attribute & ~Remove) | Add;
  if (!StoreAttributes(Node, Info.Get(), Argument)) {
    Result = SHELL_ACCESS_DENIED;
  }
  return Result;
}

// Shows (with no bits to add or remove) or changes the attributes of
// everything Argument matches.
SHELL_STATUS AttribArgument(CONST CHAR16 *Argument, UINT64 Add, UINT64 Remove) {
  WildcardList List;
  if (EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ, List.Out())) || List.Empty()) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"attrib", Argument);
    return SHELL_NOT_FOUND;
  }
  const BOOLEAN Show = Add == 0 && Remove == 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto *Node : Entries(List.Get())) {
    // Only a listing stops on a break; a change runs through all matched entries.
    if (Show && ShellBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    // A listing includes the "." and ".." entries, while a change skips them.
    if (Show) {
      // An entry without file information is listed with no letters.
      const UINT64 Bits = Node->Info != nullptr ? Node->Info->Attribute : 0;
      LEVEL2_PRINT(STRING_TOKEN(STR_ATTRIB_OUTPUT_LINE), Letter(Bits, EFI_FILE_DIRECTORY, u'D'),
                   Letter(Bits, EFI_FILE_ARCHIVE, u'A'), Letter(Bits, EFI_FILE_SYSTEM, u'S'),
                   Letter(Bits, EFI_FILE_HIDDEN, u'H'), Letter(Bits, EFI_FILE_READ_ONLY, u'R'), Node->FileName);
    } else if (!IsDotName(Node->FileName) && ChangeAttributes(Node, Argument, Add, Remove) != SHELL_SUCCESS) {
      Result = SHELL_ACCESS_DENIED;
    }
  }
  // A failed close takes precedence over the result gathered in the loop.
  if (EFI_ERROR(List.Close())) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_CLOSE_FAIL), u"attrib", Argument);
    return SHELL_NOT_FOUND;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI AttribCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kAttribOptions, u"attrib");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINT64 Add = 0, Remove = 0;
  for (const auto &Row : kBits) {
    Add |= Options.Has(Row.Add) ? Row.Bit : 0;
    Remove |= Options.Has(Row.Remove) ? Row.Bit : 0;
  }
  SHELL_STATUS Last = SHELL_SUCCESS;
  if (Add == 0 && Remove == 0) {
    // Item 0 is not an operand, so a count below 2 means none was given; raising it to 2 runs the
    // loop once, with "*".
    const UINTN Count = Options.Count() < 2 ? 2 : Options.Count();
    for (UINTN Index = 1; Index < Count; Index++) {
      CONST CHAR16 *Argument = Options.Count() < 2 ? u"*" : Options.Positional(Index);
      Result = AttribArgument(Argument, 0, 0);
      // Keeps the latest failure, so a later success does not hide it.
      Last = Result != SHELL_SUCCESS ? Result : Last;
      if (Result == SHELL_ABORTED) {
        break;
      }
    }
    return Last;
  }
  // Asking for +r and -r together leaves the same bit in both masks and is refused before any
  // entry is touched.
  if ((Add & Remove) != 0) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_CONFLICT), u"attrib");
    return SHELL_INVALID_PARAMETER;
  }
  // A change needs a named target; only a listing falls back to "*".
  if (Options.Count() < 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"attrib");
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 1; Index < Options.Count(); Index++) {
    Result = AttribArgument(Options.Positional(Index), Add, Remove);
    Last = Result != SHELL_SUCCESS ? Result : Last;
  }
  return Last;
}
