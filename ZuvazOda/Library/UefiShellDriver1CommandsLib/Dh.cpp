// dh: handles with the names of their protocols, one handle in detail with
// its driver-model picture, or names and GUIDs of protocols (decode).
#include "GuidText.h"
#include "UefiShellDriver1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// Shows handles and protocols in three ways, chosen in DhCommand by the first argument and -p: a
// listing, one handle in detail, or decode. A listing runs from DhShowByProtocol through
// DhShowHandle for each handle, while a single handle goes to DhShowHandle directly. There
// HandleProtocolsText builds the protocol text, and with -d PrintDriverModel adds the relations of
// the handle as a controller and as a driver. Decode needs no handle and works from the protocol
// names and GUIDs alone. Helpers that return text return pool memory, and a null result makes the
// caller print a substitute.
constexpr SHELL_OPTION_ROW kDhOptions[] = {
    {u"-p", OptValue}, {u"-d", OptFlag},  {u"-v", OptFlag}, {u"-verbose", OptFlag},
    {u"-sfo", OptFlag}, {u"-l", OptValue}, {nullptr, OptEnd}};

// Appends Text to the pool string *Out (which may be NULL); false when out
// of memory.
bool Append(CHAR16 **Out, UINTN *Size, CONST CHAR16 *Text) {
  return GrowAndAppendStr(Out, Size, Text, 0) != nullptr;
}

}  // namespace

namespace {

// The names of the handle's protocols joined by Separator (with ExtraInfo,
// each protocol's dump text too); new pool, NULL when it has none.
CHAR16 *HandleProtocolsText(EFI_HANDLE Handle, CONST CHAR8 *Language, CONST CHAR16 *Separator, BOOLEAN Verbose,
                            BOOLEAN ExtraInfo) {
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Guids, &Count))) {
    return nullptr;
  }
  // ProtocolsPerHandle allocates the array of pointers but not the GUIDs they point at, so only
  // the array is owned and released here.
  PoolPointer<EFI_GUID *> Kept(Guids);
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  bool Ok = true;
  // The first failed append clears Ok and ends the loop; the partial text is dealt with after it.
  for (UINTN Index = 0; Index < Count && Ok; Index++) {
    // The separator goes in front of each entry but the first, and one more follows the last entry
    // after the loop. Protocols A and B with the separator ";" therefore give "A;B;" once the
    // highlight codes are left out.
    if (Text != nullptr && *Text != 0) {
      Ok = Append(&Text, &Size, Separator);
    }
    PoolPointer<CHAR16> Name(LookupProtocolNameByGuid(Guids[Index], Language));
    // A GUID prints as 36 characters, so 40 characters hold it with its terminator; the 80 passed
    // to StrFormat is the same size in bytes.
    CHAR16 GuidText[40];
    if (!Name) {
      StrFormat(GuidText, 80, u"%g", Guids[Index]);
    }
    // The Shell's print codes %H (highlight) and %N (normal) are stored here as plain characters
    // of the text. Each name carries its own pair, so the highlight does not run on into the
    // separator or the dump text.
    Ok = Ok && Append(&Text, &Size, u"%H") && Append(&Text, &Size, Name ? Name.Get() : GuidText) &&
         Append(&Text, &Size, u"%N");
    if (ExtraInfo && Ok) {
      PoolPointer<CHAR16> Extra(DescribeProtocolOnHandle(Handle, Guids[Index], Verbose));
      if (Extra) {
        // Verbose dump text starts after a separator of its own; the short form follows the name
        // in brackets and ends the line.
        Ok = Verbose ? Append(&Text, &Size, Separator) && Append(&Text, &Size, Extra.Get())
                     : Append(&Text, &Size, u"(") && Append(&Text, &Size, Extra.Get()) &&
                           Append(&Text, &Size, u")\r\n");
      }
    }
  }
  if (Ok && Text != nullptr && *Text != 0) {
    Ok = Append(&Text, &Size, Separator);
  }
  // A text cut short by a failed append is dropped, so the caller gets the complete list or null.
  // Null thus covers a handle whose protocols could not be read as well as lack of memory, and the
  // callers print an empty text for it.
  if (!Ok && Text != nullptr) {
    ReleasePool(Text);
    Text = nullptr;
  }
  return Text;
}

// The driver's component name (pool copy) in Language.
EFI_STATUS DriverNameOfHandle(EFI_HANDLE Handle, CONST CHAR8 *Language, CHAR16 **Name) {
  *Name = nullptr;
  // The older protocol is tried only when the newer one cannot be opened. A newer protocol that is
  // there but fails to give a name ends the search with its error.
  VOID *Interface = nullptr;
  CHAR16 *Found = nullptr;
  EFI_STATUS Status;
  // Each form is called through its own table type.
  if (!EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiComponentName2ProtocolGuid), &Interface,
                                   gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
    // The language is chosen from those this driver supports, because GetDriverName takes one of
    // the codes in its own SupportedLanguages.
    PoolPointer<CHAR8> Chosen(PickDriverLanguage(Names->SupportedLanguages, Language));
    Status = Names->GetDriverName(Names, Chosen.Get(), &Found);
  } else if (!EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiComponentNameProtocolGuid), &Interface,
                                          gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    auto *Names = static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
    PoolPointer<CHAR8> Chosen(PickDriverLanguage(Names->SupportedLanguages, Language));
    Status = Names->GetDriverName(Names, Chosen.Get(), &Found);
  } else {
    return EFI_NOT_FOUND;
  }
  // Success without a string counts as not found. Found points at the driver's own string, which
  // must not be freed, so the caller is handed a copy that it can release.
  if (EFI_ERROR(Status) || Found == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Name = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Found), Found));
  return *Name == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// The text of the image's file path (pool).
EFI_STATUS DriverImagePathText(EFI_HANDLE Handle, CHAR16 **Text) {
  *Text = nullptr;
  // The output is already null at this point, so a caller that ignores the status, as
  // PrintDriverModel does, can test the text alone.
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                        reinterpret_cast<VOID **>(&Image), gImageHandle, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Text = FormatDevicePathText(Image->FilePath, TRUE, TRUE);
  return *Text == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// A device's name for the driver-model section, or NULL.
CHAR16 *ControllerNameOf(EFI_HANDLE Handle, CONST CHAR8 *Language) {
  return DeviceNameOf(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, Language);
}

// One "     Xxx[nn] : name" line of a related handle.
void PrintRelated(EFI_STRING_ID Id, EFI_HANDLE Handle, CONST CHAR8 *Language) {
  PoolPointer<CHAR16> Name(ControllerNameOf(Handle, Language));
  DRIVER1_PRINT(Id, LookupNumberOfHandle(Handle), Name ? Name.Get() : u"<Unknown>");
}

// The driver-model section of dh -d: the handle as a controller (its name,
// path, type, drivers, parents and children), then as a driver.
void PrintDriverModel(EFI_HANDLE Handle, CONST CHAR8 *Language) {
  // Drivers, parents and children are gathered before anything is printed, because their counts
  // decide whether the controller half appears and which type it shows.
  UINTN DriverCount = 0, ParentCount = 0, ChildCount = 0;
  PoolPointer<EFI_HANDLE> Drivers, Parents, Children;
  SelectRelatedHandles(nullptr, Handle, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER, &DriverCount, Drivers.Out());
  SelectRelatedHandles(nullptr, Handle, HR_PARENT_HANDLE, &ParentCount, Parents.Out());
  CollectChildControllers(Handle, &ChildCount, Children.Out());
  // Both flags are read from Handle itself, not from the drivers that manage it as in the devices
  // listing, and they are printed in both halves.
  const bool Configurable = HandleHas(Handle, &gEfiDriverConfigurationProtocolGuid) ||
                            HandleHas(Handle, &gEfiDriverConfiguration2ProtocolGuid);
  const bool Diagnosable = HandleHas(Handle, &gEfiDriverDiagnosticsProtocolGuid) ||
                           HandleHas(Handle, &gEfiDriverDiagnostics2ProtocolGuid);

  // A handle without any relation skips the controller half. It may still be a driver, so the
  // function goes on to the driver half instead of returning.
  if (DriverCount != 0 || ParentCount != 0 || ChildCount != 0) {
    PoolPointer<CHAR16> Name(ControllerNameOf(Handle, Language));
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER1), Name ? Name.Get() : u"<Unknown>");
    PoolPointer<CHAR16> Path(FormatDevicePathText(GetHandleDevicePath(Handle), TRUE, FALSE));
    // Having no parent decides first: no parent and 2 children prints ROOT, one parent and 2
    // children prints BUS, one parent and no child prints DEVICE.
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER2), Path ? Path.Get() : u"<None>",
                  ParentCount == 0 ? u"ROOT" : ChildCount != 0 ? u"BUS" : u"DEVICE", Configurable ? u"YES" : u"NO",
                  Diagnosable ? u"YES" : u"NO");
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER3), DriverCount == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < DriverCount; Index++) {
      const EFI_HANDLE Driver = Drivers.Get()[Index];
      PoolPointer<CHAR16> DriverName;
      // A driver without a usable component name is shown by its image path. Both helpers set the
      // output to null before they try, so a double failure ends in the "<Unknown>" text.
      if (EFI_ERROR(DriverNameOfHandle(Driver, Language, DriverName.Out()))) {
        DriverImagePathText(Driver, DriverName.Out());
      }
      DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER4A), LookupNumberOfHandle(Driver),
                    DriverName ? DriverName.Get() : u"<Unknown>");
    }
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER5), ParentCount == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < ParentCount; Index++) {
      PrintRelated(STRING_TOKEN(STR_DH_OUTPUT_DRIVER5B), Parents.Get()[Index], Language);
    }
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER6), ChildCount == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < ChildCount; Index++) {
      PrintRelated(STRING_TOKEN(STR_DH_OUTPUT_DRIVER6B), Children.Get()[Index], Language);
    }
  }

  // Only a driver binding handle has a second half; for others the output ends here.
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiDriverBindingProtocolGuid),
                                  reinterpret_cast<VOID **>(&Binding), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return;
  }
  UINTN ControllerCount = 0, MadeCount = 0;
  PoolPointer<EFI_HANDLE> Controllers;
  SelectRelatedHandles(Handle, nullptr, HR_CONTROLLER_HANDLE | HR_DEVICE_HANDLE, &ControllerCount, Controllers.Out());
  // The children are counted ahead of the listing because the type line needs the total. Two
  // controllers with 3 and 0 children give MadeCount 3 and "Bus"; two controllers with none give
  // "Device"; no controller at all gives "<Unknown>".
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    UINTN Count = 0;
    // A null list asks for the number only. The handles themselves are fetched again in the last
    // loop, one controller at a time.
    if (!EFI_ERROR(SelectRelatedHandles(Handle, Controllers.Get()[Index], HR_CHILD_HANDLE | HR_DEVICE_HANDLE, &Count,
                                        nullptr))) {
      MadeCount += Count;
    }
  }
  PoolPointer<CHAR16> Name, ImagePath;
  DriverNameOfHandle(Handle, Language, Name.Out());
  DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER6B), LookupNumberOfHandle(Handle), Name ? Name.Get() : u"<Unknown>");
  DriverImagePathText(Handle, ImagePath.Out());
  DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER7), ImagePath ? ImagePath.Get() : u"<Unknown>");
  DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER8), (UINTN)Binding->Version,
                MadeCount != 0 ? u"Bus" : ControllerCount != 0 ? u"Device" : u"<Unknown>",
                Configurable ? u"YES" : u"NO", Diagnosable ? u"YES" : u"NO");
  if (ControllerCount == 0) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER6), u"None");
    return;
  }
  DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DRIVER6), u"");
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    const EFI_HANDLE Controller = Controllers.Get()[Index];
    PrintRelated(STRING_TOKEN(STR_DH_OUTPUT_DRIVER9), Controller, Language);
    UINTN Count = 0;
    PoolPointer<EFI_HANDLE> Made;
    // The children listed under a controller are those that this driver made on it, not all the
    // children the controller has.
    if (!EFI_ERROR(SelectRelatedHandles(Handle, Controller, HR_CHILD_HANDLE | HR_DEVICE_HANDLE, &Count,
                                        Made.Out()))) {
      for (UINTN Child = 0; Child < Count; Child++) {
        PrintRelated(STRING_TOKEN(STR_DH_OUTPUT_DRIVER6B), Made.Get()[Child], Language);
      }
    }
  }
}

// Prints one handle: a standard-format record, a line of a listing
// (Multiple), or the handle alone with a protocol per line.
void DhShowHandle(EFI_HANDLE Handle, BOOLEAN Verbose, CONST CHAR8 *Language, BOOLEAN Sfo, BOOLEAN DriverInfo,
                  BOOLEAN Multiple) {
  // The standard-format record returns before the driver-model section and asks for plain protocol
  // names, so -d and -v change nothing in it.
  if (Sfo) {
    PoolPointer<CHAR16> Text(HandleProtocolsText(Handle, Language, u";", FALSE, FALSE));
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_SFO), Multiple ? u"HandlesInfo" : u"HandleInfo", u"DriverName",
                  u"ControllerName", LookupNumberOfHandle(Handle), u"DevPath", Text ? Text.Get() : u"");
    return;
  }
  // A listing keeps the protocols of a handle together with spaces; a single handle puts each on a
  // line of its own and also prints the handle value next to its number.
  if (Multiple) {
    PoolPointer<CHAR16> Text(HandleProtocolsText(Handle, Language, u" ", Verbose, TRUE));
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT), LookupNumberOfHandle(Handle), Text ? Text.Get() : u"");
  } else {
    PoolPointer<CHAR16> Text(HandleProtocolsText(Handle, Language, u"\r\n", Verbose, TRUE));
    DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_SINGLE), LookupNumberOfHandle(Handle), Handle,
                  Text ? Text.Get() : u"");
  }
  if (DriverInfo) {
    PrintDriverModel(Handle, Language);
  }
}

// Every handle with Protocol (all handles for NULL), with a header unless
// standard-format output is asked for.
SHELL_STATUS DhShowByProtocol(CONST EFI_GUID *Protocol, BOOLEAN Verbose, CONST CHAR8 *Language, BOOLEAN Sfo,
                              BOOLEAN DriverInfo) {
  if (!Sfo) {
    if (Protocol == nullptr) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_ALL_HEADER));
    } else {
      PoolPointer<CHAR16> Name(LookupProtocolNameByGuid(Protocol, nullptr));
      if (Name) {
        DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_NAME_HEADER), Name.Get());
      } else {
        DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_GUID_HEADER), Protocol);
      }
    }
  }
  PoolPointer<EFI_HANDLE> Handles(CollectHandlesByProtocol(Protocol));
  // The list ends with a null handle. A null list, as when no handle matches, skips the loop and
  // leaves the header as the only output.
  for (EFI_HANDLE *Walk = Handles.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    DhShowHandle(*Walk, Verbose, Language, Sfo, DriverInfo, TRUE);
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// The protocol a "-p" value names: its GUID text, else its name.
EFI_STATUS ProtocolOfValue(CONST CHAR16 *Value, CONST CHAR8 *Language, EFI_GUID *Storage, CONST EFI_GUID **Guid) {
  // GUID text is tried first, and then *Guid points into the caller's Storage. Storage must
  // therefore live as long as *Guid is used. A name found by lookup leaves Storage without a
  // meaning for the caller.
  if (!EFI_ERROR(ParseGuidText(Value, Storage))) {
    *Guid = Storage;
    return EFI_SUCCESS;
  }
  return LookupProtocolGuidByName(Value, Language, Guid);
}

// dh decode: one protocol's name and GUID, or every protocol the Shell
// knows.
SHELL_STATUS DhDecode(CONST CHAR16 *Value, CONST CHAR8 *Language) {
  if (Value != nullptr) {
    EFI_GUID Guid;
    // Text that reads as a GUID is never looked up as a name. An unknown GUID or name prints its
    // own message, and the command still returns success.
    if (!EFI_ERROR(ParseGuidText(Value, &Guid))) {
      PoolPointer<CHAR16> Name(LookupProtocolNameByGuid(&Guid, Language));
      if (Name) {
        DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DECODE), Name.Get(), &Guid);
      } else {
        DRIVER1_PRINT(STRING_TOKEN(STR_DH_NO_GUID_FOUND), &Guid);
      }
      return SHELL_SUCCESS;
    }
    CONST EFI_GUID *Found = nullptr;
    if (EFI_ERROR(LookupProtocolGuidByName(Value, Language, &Found))) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DH_NO_NAME_FOUND), Value);
    } else {
      DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DECODE), Value, Found);
    }
    return SHELL_SUCCESS;
  }
  // The first call has no buffer and only fills in Count; the second copies that many GUIDs. The
  // array holds the GUIDs themselves, so the address of an element is what the lookup and the
  // print take.
  UINTN Count = 0;
  CopyKnownProtocolGuids(nullptr, &Count);
  PoolPointer<EFI_GUID> Guids(static_cast<EFI_GUID *>(AllocateClearedPool(Count * sizeof(EFI_GUID))));
  if (!Guids || EFI_ERROR(CopyKnownProtocolGuids(Guids.Get(), &Count))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    PoolPointer<CHAR16> Name(LookupProtocolNameByGuid(&Guids.Get()[Index], Language));
    if (Name) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DH_OUTPUT_DECODE), Name.Get(), &Guids.Get()[Index]);
    } else {
      DRIVER1_PRINT(STRING_TOKEN(STR_DH_NO_GUID_FOUND), &Guids.Get()[Index]);
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI DhCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kDhOptions, u"dh", &ParseStatus, &Done);
  // Done means the parse has settled the command and Result is its answer. Options must not be
  // read unless Parsed is true.
  if (Done || !Options.Parsed()) {
    return Result;
  }
  // The count includes the command name at position 0, so "dh 1A" counts 2 and a second argument
  // makes 3.
  if (Options.Count() > 2) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.ValueMissing(u"-l", u"dh")) {
    return SHELL_INVALID_PARAMETER;
  }
  // Without -l the language is a pool copy of "en-us", so that PoolPointer can release it like a
  // converted value; 6 bytes are the five characters and the terminator.
  PoolPointer<CHAR8> Language(Options.Has(u"-l") ? AsciiLanguageOf(Options.Value(u"-l"))
                                                 : static_cast<CHAR8 *>(AllocatePoolCopy(6, "en-us")));
  const BOOLEAN Sfo = Options.Has(u"-sfo");
  const BOOLEAN DriverInfo = Options.Has(u"-d");
  const BOOLEAN Verbose = Options.Has(u"-v") || Options.Has(u"-verbose");
  CONST CHAR16 *Raw = Options.Positional(1);
  const BOOLEAN HasProtocol = Options.Has(u"-p");
  CONST CHAR16 *Protocol = Options.Value(u"-p");

  // Without a first argument, -p selects the handles to list, and no -p means all of them.
  if (Raw == nullptr) {
    if (HasProtocol && Protocol == nullptr) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    if (!HasProtocol) {
      return DhShowByProtocol(nullptr, Verbose, Language.Get(), Sfo, DriverInfo);
    }
    // Guid may point at Storage, so Storage stays in this scope until DhShowByProtocol has
    // returned.
    EFI_GUID Storage;
    CONST EFI_GUID *Guid = nullptr;
    if (EFI_ERROR(ProtocolOfValue(Protocol, Language.Get(), &Storage, &Guid))) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DH_NO_NAME_FOUND), Protocol);
      return SHELL_NOT_FOUND;
    }
    return DhShowByProtocol(Guid, Verbose, Language.Get(), Sfo, DriverInfo);
  }
  // The word is compared without regard to case, and before the argument is read as a handle.
  // Without a collation protocol the comparison is skipped and the word goes to ReadHandleArgument
  // like any other.
  if (mCollation != nullptr &&
      mCollation->StriColl(mCollation, const_cast<CHAR16 *>(Raw), const_cast<CHAR16 *>(u"decode")) == 0) {
    if (HasProtocol && Protocol == nullptr) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    return DhDecode(Protocol, Language.Get());
  }
  // One handle and a protocol filter exclude each other; -p beside an argument is accepted only
  // for decode, which was handled above.
  if (HasProtocol) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle;
  UINT64 Number;
  if (ReadHandleArgument(Raw, &Handle, &Number) != HandleArgument::Found) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"dh", Raw);
    return SHELL_INVALID_PARAMETER;
  }
  DhShowHandle(Handle, Verbose, Language.Get(), Sfo, DriverInfo, FALSE);
  return SHELL_SUCCESS;
}
