// drvcfg: configures drivers through the driver configuration protocols
// (set options, validate, force defaults, with the action the driver asks
// for carried out), or through HII (the handles with configuration access,
// and package lists imported from and exported to files).
#include "UefiShellDriver1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

namespace {

// Runs drvcfg along one of two paths. DrvCfgCommand tries the HII option table first and the older
// table when the line does not fit, checks the values and then picks the path. The HII path lists
// handles or moves package lists between files and the database; WalkPackageLists checks an
// imported file as a whole before anything is updated, and FindHiiHandleOfDevicePath matches its
// lists to the database by device path. The older path takes an OlderRequest through
// ConfigureWithDriverConfiguration, which calls ConfigureOne for controllers and children and
// CarryOutActionRequired for what a driver asks afterwards.
constexpr SHELL_OPTION_ROW kHiiOptions[] = {{u"-s", OptFlag},  {u"-l", OptValue}, {u"-f", OptValue},
                                            {u"-o", OptValue}, {u"-i", OptValue}, {nullptr, OptEnd}};
// -c and -v exist only in this table, -i and -o only in the HII table. The options used can thus
// decide which of the two fits the command line.
constexpr SHELL_OPTION_ROW kOlderOptions[] = {{u"-c", OptFlag},  {u"-s", OptFlag},  {u"-v", OptFlag},
                                              {u"-l", OptValue}, {u"-f", OptValue}, {nullptr, OptEnd}};

// These are the smallest lengths a list and a package can state, since each length includes its
// own header.
constexpr UINTN kPackageListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);

//
// Package lists in a buffer.
//
// Whether Size bytes at Path hold one whole device path: nodes of at least
// four bytes each, inside the bytes, up to an end-entire node.
bool DevicePathFits(const UINT8 *Path, UINTN Size) {
  // At grows only by lengths already found to fit, so Size - At cannot wrap below zero. A 6-byte
  // node and a 4-byte end node in 10 bytes pass; with 9 bytes only 3 remain after the first node,
  // the loop ends and the answer is false.
  for (UINTN At = 0; Size - At >= sizeof(EFI_DEVICE_PATH_PROTOCOL);) {
    const UINTN Length = DevicePathNodeSize(Path + At);
    // A length under four, zero above all, would not carry the walk past the node header.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Size - At) {
      return false;
    }
    if (IsDevicePathEnd(Path + At)) {
      return true;
    }
    At += Length;
  }
  return false;
}

// Walks the package lists of Buffer and calls Visit(list, device path) for
// each device-path package. Every length is checked against what remains
// of the list (and of the buffer) before it is used, so that a length of
// zero cannot stall the walk and a length too large cannot read past the
// buffer. False, before any visit, when the buffer is not a sound run of
// package lists; else the visits' result (a false visit ends the walk).
template <typename Visitor>
bool WalkPackageLists(const UINT8 *Buffer, UINTN Size, Visitor &&Visit) {
  // The first pass only checks and the second only visits. A bad length in the last list is thus
  // found before the visitor has acted on the first one.
  for (int Pass = 0; Pass < 2; Pass++) {
    const bool Check = Pass == 0;
    // A Size of zero runs no loop and returns true without a visit, so a caller that needs at
    // least one list has to test for that itself.
    for (UINTN Offset = 0; Offset < Size;) {
      if (Size - Offset < kPackageListHeaderSize) {
        return false;
      }
      const UINT8 *List = Buffer + Offset;
      const UINTN ListLength = LoadU32(List + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
      // The list must cover its own header and end inside the buffer. With 100 bytes in all, a
      // first list of 40 leaves 60 for the second; a second list that states 61 is refused.
      if (ListLength < kPackageListHeaderSize || ListLength > Size - Offset) {
        return false;
      }
      for (UINTN At = kPackageListHeaderSize; At < ListLength;) {
        if (ListLength - At < kPackageHeaderSize) {
          return false;
        }
        const UINT32 Header = LoadU32(List + At);
        // The header packs the length into the low 24 bits and the type into the top 8. The value
        // 0x08000014 is type 8 with 20 bytes, of which 16 remain for the content after the 4-byte
        // header.
        const UINTN Length = Header & 0xFFFFFF;
        const UINT8 Type = (UINT8)(Header >> 24);
        if (Length < kPackageHeaderSize || Length > ListLength - At) {
          return false;
        }
        // The end package closes this list only. The next list is found from ListLength, so bytes
        // after the end package are passed over.
        if (Type == EFI_HII_PACKAGE_END) {
          break;
        }
        if (Type == EFI_HII_PACKAGE_DEVICE_PATH) {
          const UINT8 *Path = List + At + kPackageHeaderSize;
          if (Check) {
            if (!DevicePathFits(Path, Length - kPackageHeaderSize)) {
              return false;
            }
          } else if (!Visit(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List),
                            reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path))) {
            // A visitor that returns false ends the whole walk, not just the current list. The
            // result is still true, because false is kept for a malformed buffer; a visitor that
            // needs to report failure does so through a captured variable.
            return true;
          }
        }
        At += Length;
      }
      Offset += ListLength;
    }
  }
  return true;
}

// The HII handle of the package list that holds a device-path package of
// Path.
EFI_STATUS FindHiiHandleOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HII_HANDLE *Found,
                                     EFI_HII_DATABASE_PROTOCOL *Database) {
  *Found = nullptr;
  // With no buffer the call gives the size needed, in bytes. Any answer other than "too small"
  // means there is nothing to fetch, and a plain success is turned into not found.
  UINTN Length = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Length, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  PoolPointer<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocateClearedPool(Length)));
  if (!Handles) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Length, Handles.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The byte length is divided into handles here, and the search stops at the first match.
  for (UINTN Index = 0; Index < Length / sizeof(EFI_HII_HANDLE) && *Found == nullptr; Index++) {
    UINTN Size = 0;
    // A list that cannot be sized or exported is passed over, so one bad entry does not hide a
    // match further on.
    if (Database->ExportPackageLists(Database, Handles.Get()[Index], &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    PoolPointer<UINT8> Lists(static_cast<UINT8 *>(AllocateClearedPool(Size)));
    if (!Lists || EFI_ERROR(Database->ExportPackageLists(Database, Handles.Get()[Index], &Size,
                                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(
                                                             Lists.Get())))) {
      continue;
    }
    // The walk's own result is not needed, since *Found tells whether a path matched. The
    // comparison takes the addresses of the two path pointers, and returning false on a match
    // saves the rest of the walk.
    WalkPackageLists(Lists.Get(), Size, [&](const EFI_HII_PACKAGE_LIST_HEADER *, const EFI_DEVICE_PATH_PROTOCOL *Own) {
      if (CompareDevicePathText(&Path, &Own) == 0) {
        *Found = Handles.Get()[Index];
        return false;
      }
      return true;
    });
  }
  return *Found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The HII handle of a device's package list (none for no device).
EFI_STATUS HiiHandleOfHandle(EFI_HANDLE Handle, EFI_HII_HANDLE *Found, EFI_HII_DATABASE_PROTOCOL *Database) {
  if (Database == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Found = nullptr;
  // No device is a success with a null HII handle. ExportToFile relies on it, because
  // ExportPackageLists takes a null handle as a request for all package lists.
  if (Handle == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                  reinterpret_cast<VOID **>(&Path), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  return FindHiiHandleOfDevicePath(Path, Found, Database);
}

EFI_HII_DATABASE_PROTOCOL *LocateHiiDatabase() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  // The message is printed here, so the callers only clean up and return when they get null.
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid), nullptr,
                                    reinterpret_cast<VOID **>(&Database)))) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_PROTOCOL_NF), u"drvcfg", u"EfiHiiDatabaseProtocol",
                  &gEfiHiiDatabaseProtocolGuid);
    return nullptr;
  }
  return Database;
}

// drvcfg -i: the package lists of a file into the database.
SHELL_STATUS ImportFromFile(CONST CHAR16 *FileName, EFI_HANDLE Handle, UINTN Number) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellOpenNamedFile(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Database == nullptr) {
    ShellReleaseFile(&File);
    return SHELL_NOT_FOUND;
  }
  UINT64 FileSize = 0;
  PoolPointer<UINT8> Buffer;
  UINTN Size = 0;
  EFI_STATUS Status = ShellQueryFileSize(File, &FileSize);
  if (!EFI_ERROR(Status)) {
    // The limit keeps the cast of the 64-bit file size to UINTN exact even where UINTN has 32
    // bits.
    Status = FileSize > MAX_UINT32 ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    Size = (UINTN)FileSize;
    // An empty file still gets one byte, so that a null buffer means lack of memory and nothing
    // else. The empty file itself is turned away by the format check further down.
    Buffer.Reset(static_cast<UINT8 *>(AllocateClearedPool(Size == 0 ? 1 : Size)));
    Status = !Buffer ? EFI_OUT_OF_RESOURCES : ShellFileRead(File, &Size, Buffer.Get());
  }
  // The content is in memory by now, so the file is closed once here, ahead of the error test, and
  // the returns that follow need not do it.
  ShellReleaseFile(&File);
  // The read puts the number of bytes it got into Size, so a short read shows up as a difference
  // from FileSize.
  if (EFI_ERROR(Status) || Size != FileSize) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_FILE_READ_FAIL), u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  // The whole file is checked before anything of it reaches the database.
  if (!WalkPackageLists(Buffer.Get(), Size, [](auto, auto) { return true; }) || Size == 0) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"drvcfg", FileName);
    return SHELL_VOLUME_CORRUPTED;
  }

  // With a device given, its own HII handle is the target and the list at the start of the buffer
  // is what updates it. The device paths in the file play no part in choosing the target.
  if (Handle != nullptr) {
    EFI_HII_HANDLE Hii = nullptr;
    if (EFI_ERROR(HiiHandleOfHandle(Handle, &Hii, Database))) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_HANDLE_NOT), u"drvcfg", Number, u"Device");
      return SHELL_DEVICE_ERROR;
    }
    Status = Database->UpdatePackageList(Database, Hii,
                                         reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.Get()));
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_UEFI_FUNC_WARN), u"drvcfg", u"HiiDatabase->UpdatePackageList", Status);
      return SHELL_DEVICE_ERROR;
    }
  } else {
    // Without a device, each device-path package in the file names its own target. Result is
    // captured by reference because the walk returns true even when the visitor ends it early.
    SHELL_STATUS Result = SHELL_SUCCESS;
    WalkPackageLists(Buffer.Get(), Size, [&](const EFI_HII_PACKAGE_LIST_HEADER *List,
                                             const EFI_DEVICE_PATH_PROTOCOL *Path) {
      EFI_HII_HANDLE Hii = nullptr;
      // A path that the database does not have is reported and the walk goes on, so a file may
      // hold lists for devices that are absent here. A failed update, in contrast, ends the
      // import.
      if (EFI_ERROR(FindHiiHandleOfDevicePath(Path, &Hii, Database))) {
        PoolPointer<CHAR16> Text(FormatDevicePathText(Path, TRUE, TRUE));
        DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_IN_FILE_NF), Text ? Text.Get() : u"");
        return true;
      }
      const EFI_STATUS Updated = Database->UpdatePackageList(Database, Hii, List);
      if (EFI_ERROR(Updated)) {
        DRIVER1_PRINT(STRING_TOKEN(STR_GEN_UEFI_FUNC_WARN), u"drvcfg", u"HiiDatabase->UpdatePackageList", Updated);
        Result = SHELL_DEVICE_ERROR;
        return false;
      }
      // LocateDevicePath moves the pointer it is given along the path, so it gets a copy of the
      // pointer and Path stays where it was. The owner it finds is used only for the number in the
      // message.
      EFI_DEVICE_PATH_PROTOCOL *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
      EFI_HANDLE Owner = nullptr;
      gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiHiiConfigAccessProtocolGuid), &Rest, &Owner);
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_DONE_HII), LookupNumberOfHandle(Owner));
      return true;
    });
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_COMP));
  return SHELL_SUCCESS;
}

// drvcfg -o: the package lists of a device (of every device without one)
// into a new file; a file that could not be written is taken away again.
SHELL_STATUS ExportToFile(CONST CHAR16 *FileName, EFI_HANDLE Handle, UINTN Number) {
  // DrvCfgCommand has already refused a name that exists, so the file opened here is a new one.
  // That is why the failures below may delete it without losing earlier content.
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellOpenNamedFile(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                   0))) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  EFI_HII_DATABASE_PROTOCOL *Database = LocateHiiDatabase();
  if (Database == nullptr) {
    ShellRemoveFile(&File);
    return SHELL_NOT_FOUND;
  }
  EFI_HII_HANDLE Hii = nullptr;
  if (EFI_ERROR(HiiHandleOfHandle(Handle, &Hii, Database))) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_HANDLE_NOT), u"drvcfg", Number, u"Device");
    ShellRemoveFile(&File);
    return SHELL_DEVICE_ERROR;
  }
  UINTN Size = 0;
  // The first call asks for the size. Any status but "too small" goes straight to the error test,
  // and a success with size zero continues with no buffer.
  EFI_STATUS Status = Database->ExportPackageLists(Database, Hii, &Size, nullptr);
  PoolPointer<UINT8> Buffer;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Buffer.Reset(static_cast<UINT8 *>(AllocateClearedPool(Size)));
    Status = !Buffer ? EFI_OUT_OF_RESOURCES
                     : Database->ExportPackageLists(Database, Hii, &Size,
                                                    reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.Get()));
  }
  if (EFI_ERROR(Status)) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_UEFI_FUNC_WARN), u"drvcfg", u"HiiDatabase->ExportPackageLists", Status);
    ShellRemoveFile(&File);
    return SHELL_DEVICE_ERROR;
  }
  // The write gets its own count so that Size keeps the expected value and a short write can be
  // told from a full one. With nothing to export, the write is skipped and an empty file remains.
  UINTN Written = Size;
  Status = Size == 0 ? EFI_SUCCESS : ShellFileWrite(File, &Written, Buffer.Get());
  if (EFI_ERROR(Status) || Written != Size) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_FILE_WRITE_FAIL), u"drvcfg", FileName);
    ShellRemoveFile(&File);
    return SHELL_DEVICE_ERROR;
  }
  ShellReleaseFile(&File);
  DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_COMP));
  return SHELL_SUCCESS;
}

//
// The driver configuration protocols.
//
void ClearScreen() { gST->ConOut->ClearScreen(gST->ConOut); }

// Carries out what a driver asked for after its options changed; waits for
// Enter before a stop, a restart or a platform reset.
EFI_STATUS CarryOutActionRequired(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action) {
  // Only the pause matters: whatever the prompt returns is released without being looked at.
  auto WaitForEnter = [](CONST CHAR16 *What) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_ENTER_S), What);
    VOID *Response = nullptr;
    ShellAskUser(PromptEnterContinue, u"", &Response);
    if (Response != nullptr) {
      ReleasePool(Response);
    }
  };
  switch (Action) {
    case EfiDriverConfigurationActionNone:
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_NONE));
      return EFI_SUCCESS;
    case EfiDriverConfigurationActionStopController:
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_STOP));
      WaitForEnter(u"stop controller");
      gBS->DisconnectController(Controller, Driver, Child);
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_CTRL_S), u"stopped");
      return EFI_SUCCESS;
    case EfiDriverConfigurationActionRestartController: {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_RESTART_S), u"controller");
      WaitForEnter(u"restart controller");
      gBS->DisconnectController(Controller, Driver, Child);
      // The connect call takes a driver list that ends with a null handle, so the one driver needs
      // an array of two. The list puts the driver just disconnected first in line, and TRUE
      // connects the children below the controller again as well.
      EFI_HANDLE Drivers[2] = {Driver, nullptr};
      gBS->ConnectController(Controller, Drivers, nullptr, TRUE);
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_CTRL_S), u"restarted");
      return EFI_SUCCESS;
    }
    case EfiDriverConfigurationActionRestartPlatform:
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_RESTART_S), u"platform");
      WaitForEnter(u"restart platform");
      // A cold reset does not return when it works; the return after it serves the compiler and a
      // platform where the call comes back.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return EFI_SUCCESS;
    // An action outside the four known ones does nothing. The callers here do not read the status,
    // so it shows no message either.
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// One request to the older path. Force wins over Validate, and Validate over SetOptions; with none
// of the three, the matching controllers are only listed. A null Driver, Controller or Child
// places no limit at that level. DefaultType matters only together with Force.
struct OlderRequest {
  CONST CHAR8 *Language;  // NULL: none given
  BOOLEAN Force;
  UINT32 DefaultType;
  BOOLEAN AllChildren;
  BOOLEAN Validate;
  BOOLEAN SetOptions;
  EFI_HANDLE Driver, Controller, Child;
};

// One controller (or child) of a driver: forced, validated, set or listed;
// SHELL_DEVICE_ERROR when the driver refused.
SHELL_STATUS ConfigureOne(const OlderRequest &Request, EFI_DRIVER_CONFIGURATION2_PROTOCOL *Configuration,
                          CONST CHAR8 *Language, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  const UINTN DriverNumber = LookupNumberOfHandle(Driver), ControllerNumber = LookupNumberOfHandle(Controller);
  // A lambda because the title is needed twice when options are set: clearing the screen
  // afterwards wipes the first one.
  auto Title = [&]() {
    if (Child == nullptr) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_CTRL_LANG), DriverNumber, ControllerNumber,
                    Configuration->SupportedLanguages);
    } else {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_CHILD_LANG), DriverNumber, ControllerNumber, LookupNumberOfHandle(Child),
                    Configuration->SupportedLanguages);
    }
  };
  Title();
  // Starts as "none", so a driver that leaves the value alone causes no stop or restart.
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  if (Request.Force) {
    const EFI_STATUS Status =
        Configuration->ForceDefaults(Configuration, Controller, Child, Request.DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_FORCE_FAILED), Status);
      return SHELL_DEVICE_ERROR;
    }
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_DEF_FORCED));
    // Carried out only after the driver reported success; a refusal returned above, before Action
    // could be used.
    CarryOutActionRequired(Driver, Controller, Child, Action);
  } else if (Request.Validate) {
    const EFI_STATUS Status = Configuration->OptionsValid(Configuration, Controller, Child);
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_OPTIONS_INV), Status);
      return SHELL_DEVICE_ERROR;
    }
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_OPTIONS_VALID));
  } else if (Request.SetOptions) {
    // SetOptions lets the driver talk to the user on the console, so the screen is cleared before
    // it and again after it.
    ClearScreen();
    const EFI_STATUS Status =
        Configuration->SetOptions(Configuration, Controller, Child, const_cast<CHAR8 *>(Language), &Action);
    ClearScreen();
    Title();
    if (EFI_ERROR(Status)) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_NOT_SET), Status);
      return SHELL_DEVICE_ERROR;
    }
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_OPTIONS_SET));
    CarryOutActionRequired(Driver, Controller, Child, Action);
  } else {
    // Plain listing: the title is the whole output for this controller, and the newline ends it.
    ShellPrintFormatAt(-1, -1, u"\n");
  }
  return SHELL_SUCCESS;
}

// The older path: the driver configuration protocols of the given driver
// (of every configurable driver without one) on their controllers.
SHELL_STATUS ConfigureWithDriverConfiguration(OlderRequest Request) {
  // Request is a copy, so this change stays local. It comes before the headings, so asking for all
  // children without naming one prints no "set" heading and ends as a listing, unless Force or
  // Validate is on.
  if (Request.AllChildren && Request.Child == nullptr) {
    Request.SetOptions = FALSE;
  }
  if (Request.Force) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_FORCE_D), (UINTN)Request.DefaultType);
  } else if (Request.Validate) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_VALIDATE));
  } else if (Request.SetOptions) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_SET));
  }
  PoolPointer<EFI_HANDLE> Drivers;
  if (Request.Driver != nullptr) {
    // One driver is wrapped in a null-terminated list, so the loop below serves a single driver
    // and a collected list alike.
    Drivers.Reset(OneHandleList(Request.Driver));
    if (!Drivers) {
      return SHELL_OUT_OF_RESOURCES;
    }
  } else {
    // Handles with either form are collected; which form a driver has is found out again in the
    // loop.
    CONST EFI_GUID *Protocols[] = {&gEfiDriverConfigurationProtocolGuid, &gEfiDriverConfiguration2ProtocolGuid,
                                   nullptr};
    Drivers.Reset(CollectHandlesByProtocols(Protocols));
  }
  if (!Drivers) {
    return SHELL_NOT_FOUND;
  }
  CONST CHAR8 *Language = Request.Language != nullptr ? Request.Language : "";
  // Result is set only to failures and never back to success, so one driver's failure survives
  // later successes, and of several failures the last one is returned.
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE *Driver = Drivers.Get(); *Driver != nullptr; Driver++) {
    VOID *Interface = nullptr;
    BOOLEAN Iso639 = FALSE;
    if (EFI_ERROR(gBS->OpenProtocol(*Driver, const_cast<EFI_GUID *>(&gEfiDriverConfiguration2ProtocolGuid),
                                    &Interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      // The older protocol names languages by three-letter ISO 639-2 codes such as "eng", the
      // newer one by RFC 4646 tags such as "en-US". The flag tells PickBestLanguage how to read
      // the lists.
      Iso639 = TRUE;
      if (EFI_ERROR(gBS->OpenProtocol(*Driver, const_cast<EFI_GUID *>(&gEfiDriverConfigurationProtocolGuid),
                                      &Interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
        Result = SHELL_UNSUPPORTED;
        continue;
      }
    }
    // Both forms have the same table; only the language codes differ.
    auto *Configuration = static_cast<EFI_DRIVER_CONFIGURATION2_PROTOCOL *>(Interface);
    // The language asked for, else the driver's first one.
    CONST CHAR8 *Supported = Configuration->SupportedLanguages;
    // The preferences are tried in order. With "fr" asked for and a driver that supports only
    // "en-US", the second preference, the driver's own list, yields "en-US".
    PoolPointer<CHAR8> Chosen(Language[0] != 0
                                  ? PickBestLanguage(Supported, (UINTN)Iso639, Language, Supported, nullptr)
                                  : PickBestLanguage(Supported, (UINTN)Iso639, Supported, nullptr));
    if (!Chosen) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"drvcfg", u"-l");
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    UINTN Count = 0;
    PoolPointer<EFI_HANDLE> Handles;
    PoolPointer<UINTN> Roles;
    // Handles and Roles run in parallel: the role bits at an index describe the handle at the same
    // index. A driver that cannot be classified is left out without changing Result.
    if (EFI_ERROR(ClassifyHandles(*Driver, nullptr, &Count, Handles.Out(), Roles.Out()))) {
      continue;
    }
    // Setting options without a controller is one call for the driver as a whole, with null
    // controller and child. The action it returns is then carried out on each controller the
    // driver manages, and the loop over single controllers is skipped.
    if (Request.SetOptions && Request.Controller == nullptr) {
      ClearScreen();
      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
      const EFI_STATUS Status = Configuration->SetOptions(Configuration, nullptr, nullptr, Chosen.Get(), &Action);
      ClearScreen();
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_ALL_LANG), LookupNumberOfHandle(*Driver),
                    Configuration->SupportedLanguages);
      if (EFI_ERROR(Status)) {
        DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_NOT_SET), Status);
        continue;
      }
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_OPTIONS_SET));
      for (UINTN Index = 0; Index < Count; Index++) {
        if ((Roles.Get()[Index] & HR_CONTROLLER_HANDLE) != 0) {
          CarryOutActionRequired(*Driver, Handles.Get()[Index], nullptr, Action);
        }
      }
      continue;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      const EFI_HANDLE Controller = Handles.Get()[Index];
      // The list can hold handles in other roles too, so those without the controller bit are
      // passed over, as are controllers other than the one asked for.
      if ((Roles.Get()[Index] & HR_CONTROLLER_HANDLE) == 0 ||
          (Request.Controller != nullptr && Controller != Request.Controller)) {
        continue;
      }
      // When a child is named, the controller serves only as the way to it and is not configured
      // itself.
      if (Request.Child == nullptr &&
          ConfigureOne(Request, Configuration, Chosen.Get(), *Driver, Controller, nullptr) != SHELL_SUCCESS) {
        Result = SHELL_DEVICE_ERROR;
      }
      // The children are looked up only when all of them or a certain one is wanted.
      if (!Request.AllChildren && Request.Child == nullptr) {
        continue;
      }
      UINTN ChildCount = 0;
      PoolPointer<EFI_HANDLE> Children;
      PoolPointer<UINTN> ChildRoles;
      if (EFI_ERROR(ClassifyHandles(*Driver, Controller, &ChildCount, Children.Out(), ChildRoles.Out()))) {
        continue;
      }
      for (UINTN Child = 0; Child < ChildCount; Child++) {
        const EFI_HANDLE Each = Children.Get()[Child];
        // With AllChildren and no Child each child handle passes; with a Child given only that
        // handle does.
        if ((ChildRoles.Get()[Child] & HR_CHILD_HANDLE) == 0 || (Request.Child != nullptr && Each != Request.Child)) {
          continue;
        }
        // A refusal is noted in Result and the loop goes on, so the remaining children still get
        // their turn.
        if (ConfigureOne(Request, Configuration, Chosen.Get(), *Driver, Controller, Each) != SHELL_SUCCESS) {
          Result = SHELL_DEVICE_ERROR;
        }
      }
    }
  }
  return Result;
}

// The older path, then string 42 when it found nothing it could configure.
SHELL_STATUS RunOlderPath(const OlderRequest &Request, UINTN Number) {
  const SHELL_STATUS Result = ConfigureWithDriverConfiguration(Request);
  // Only the "unsupported" result gets this message; other failures have printed theirs where they
  // arose or are left to the returned status.
  if (Result == SHELL_UNSUPPORTED) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_NOT_SUPPORT), Number);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI DrvCfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  // The HII table first, quietly; the older one when that does not fit.
  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  // A failure here may only mean that the line belongs to the older table, so the problem text is
  // released without being shown.
  Status = ShellParseCommandOptions(kHiiOptions, &Package, &Problem, TRUE, FALSE);
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  // The count includes the command name, so the HII form allows one handle. "drvcfg 1A 2B" counts
  // 3 and goes to the older table, which takes a driver, a controller and a child.
  bool HiiTable = !EFI_ERROR(Status) && Package != nullptr && ShellCountPositionals(Package) <= 2;
  if (Package != nullptr && !HiiTable) {
    // A package that parsed but has too many arguments is released here. Hii below then starts out
    // null, so it is not released a second time.
    ShellFreeOptionPackage(Package);
  }
  Driver1Options Older;
  // Keeps the HII package alive until the command returns, because option values and arguments
  // such as FileName are read from it all the way down. Its destructor covers the many early
  // returns.
  struct Owner {
    SHELL_OPTION_PACKAGE *Package;
    ~Owner() {
      if (Package != nullptr) {
        ShellFreeOptionPackage(Package);
      }
    }
  } Hii{HiiTable ? Package : nullptr};
  if (!HiiTable) {
    EFI_STATUS ParseStatus;
    bool Done;
    SHELL_STATUS Result = Older.Parse(kOlderOptions, u"drvcfg", &ParseStatus, &Done);
    if (Done || !Older.Parsed()) {
      return Done ? Result : SHELL_OUT_OF_RESOURCES;
    }
  }
  // The three lambdas hide which table was parsed, so the checks below are written once for both.
  auto Has = [&](CONST CHAR16 *Name) { return HiiTable ? ShellHasOption(Hii.Package, Name) : Older.Has(Name); };
  auto Value = [&](CONST CHAR16 *Name) {
    return HiiTable ? ShellGetOptionValue(Hii.Package, Name) : Older.Value(Name);
  };
  auto Positional = [&](UINTN Index) {
    return HiiTable ? ShellGetPositional(Hii.Package, Index) : Older.Positional(Index);
  };
  const UINTN Count = HiiTable ? ShellCountPositionals(Hii.Package) : Older.Count();

  // Four means the command name and three handles. Only the older table can exceed it, since the
  // HII form was held to two above.
  if (Count > 4) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"drvcfg");
    return SHELL_INVALID_PARAMETER;
  }
  if (Has(u"-l") && Value(u"-l") == nullptr) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"drvcfg", u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Import = Has(u"-i"), Export = Has(u"-o");
  if (Import && Export) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), u"drvcfg", u"-i", u"-o");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *FileName = Import ? Value(u"-i") : Export ? Value(u"-o") : nullptr;
  if ((Import || Export) && FileName == nullptr) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"drvcfg", Import ? u"-i" : u"-o");
    return SHELL_INVALID_PARAMETER;
  }
  if (Import && EFI_ERROR(ShellPathIsFile(FileName))) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), u"drvcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  // Export never writes over a file: a name that exists is refused before anything is opened.
  if (Export && !EFI_ERROR(ShellPathExists(FileName))) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_FILE_EXIST), u"drvcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 DefaultType = 0;
  if (Has(u"-f")) {
    CONST CHAR16 *Text = Value(u"-f");
    if (Text == nullptr) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"drvcfg", u"-f");
      return SHELL_INVALID_PARAMETER;
    }
    // Values above 32 bits are refused because the request stores the type as UINT32; 0x100000000
    // would otherwise turn into 0.
    if (EFI_ERROR(ShellParseNumber(Text, &DefaultType, FALSE, FALSE)) || DefaultType > MAX_UINT32) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_PROBLEM_VAL), u"drvcfg", Text, u"-f");
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_HANDLE Handles[3];
  UINT64 Numbers[3];
  for (UINTN Index = 0; Index < 3; Index++) {
    // Only a number without a handle behind it is an error. Arguments that were not given pass,
    // and the code below treats a null entry as "no handle here".
    if (ReadHandleArgument(Positional(Index + 1), &Handles[Index], &Numbers[Index]) ==
        HandleArgument::NoSuchHandle) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"drvcfg", Positional(Index + 1));
      return SHELL_INVALID_PARAMETER;
    }
  }
  static constexpr CONST CHAR16 *kConflicts[][2] = {{u"-v", u"-f"}, {u"-v", u"-s"}, {u"-s", u"-f"}};
  // -v is not in the HII table, so there only the pair -s and -f can meet.
  for (const auto &Pair : kConflicts) {
    if (Has(Pair[0]) && Has(Pair[1])) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), u"drvcfg", Pair[0], Pair[1]);
      return SHELL_INVALID_PARAMETER;
    }
  }
  PoolPointer<CHAR8> Language(AsciiLanguageOf(Value(u"-l")));
  OlderRequest Request = {Language.Get(), Has(u"-f"), (UINT32)DefaultType, Has(u"-c"), Has(u"-v"), Has(u"-s"),
                          Handles[0],     Handles[1], Handles[2]};
  const UINTN Number = (UINTN)Numbers[0];
  // The older table has neither -i nor -o, so nothing of the HII path applies and the request goes
  // on as it is.
  if (!HiiTable) {
    return RunOlderPath(Request, Number);
  }

  // A handle without HII configuration access can still be a driver with the older protocols.
  // Import and export have no counterpart there, so they end with "unsupported".
  if (Handles[0] != nullptr && !HandleHas(Handles[0], &gEfiHiiConfigAccessProtocolGuid)) {
    if (Import || Export) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_NOT_SUPPORT), Number);
      return SHELL_UNSUPPORTED;
    }
    return RunOlderPath(Request, Number);
  }
  if (Request.Force || Request.SetOptions) {
    return Import || Export ? SHELL_SUCCESS : RunOlderPath(Request, Number);
  }
  if (Import) {
    return ImportFromFile(FileName, Handles[0], Number);
  }
  if (Export) {
    return ExportToFile(FileName, Handles[0], Number);
  }
  const OlderRequest ListAll = {Language.Get(), FALSE, 0, FALSE, FALSE, FALSE, nullptr, nullptr, nullptr};
  // Past this point no option asks for an action, so what is left is listing. A handle that got
  // this far has HII access and gets its own line; an argument that named no handle falls back to
  // the full older listing.
  if (Positional(1) != nullptr) {
    if (Handles[0] != nullptr) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_LINE_HII), Number);
      return SHELL_SUCCESS;
    }
    return RunOlderPath(ListAll, 0);
  }
  bool Listed = false;
  PoolPointer<EFI_HANDLE> Configurable(CollectHandlesByProtocol(&gEfiHiiConfigAccessProtocolGuid));
  for (EFI_HANDLE *Walk = Configurable.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_LINE_HII), LookupNumberOfHandle(*Walk));
    Listed = true;
  }
  // Called directly instead of through RunOlderPath, so that no "not supported" line appears when
  // HII handles were already listed. The "none found" message needs both: no HII handle and no
  // success on the older path.
  if (ConfigureWithDriverConfiguration(ListAll) != SHELL_SUCCESS && !Listed) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVCFG_NONE_FOUND));
  }
  return SHELL_SUCCESS;
}
