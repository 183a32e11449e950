// The manual-page reader: a command's page from its library's string
// package, a dynamic command's help, a ".man" file or an image's strings,
// cut down to the ".SH" sections asked for.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellParameters.h>

// The vendor GUID of the device path on the reader's own handle while an
// image's string package is registered.
extern const EFI_GUID gShellManHelpDevicePathGuid;

// Moves *Text to the ".TH" title line of Command in a page's text.
EFI_STATUS ManTextFindTitle(const CHAR16 **Text, const CHAR16 *Command);
// Appends the requested sections (all when NULL) of a page's text to the
// growing pool string *HelpText (*HelpSize bytes).
EFI_STATUS ManTextFindSections(const CHAR16 *Text, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize);
// Reads a ".man" file up to the ".TH" title line of Command.
EFI_STATUS ManFileFindTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, BOOLEAN *Ascii);
// Appends the requested sections of a ".man" file (read from its title on)
// to the growing pool string *HelpText (*HelpSize bytes).
EFI_STATUS ManFileReadSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize,
                               BOOLEAN *Ascii);

// Finds the manual page of Command (documented in the man file
// ManFileName) and cuts the requested Sections (all when NULL) out of it
// into a new pool string *HelpText. EFI_INVALID_PARAMETER for a NULL
// ManFileName, Command or HelpText.
EFI_STATUS ManPageRead(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText);
