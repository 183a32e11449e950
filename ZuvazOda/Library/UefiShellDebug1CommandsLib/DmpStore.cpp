// dmpstore: lists, deletes, saves and loads UEFI variables.
//
// The save file is a run of records with nothing between them:
//   NameSize u32 | DataSize u32 | Name (UCS-2, NUL-terminated) | VendorGuid |
//   Attributes u32 | Data | CRC-32 of all the bytes before it
#include "DmpStore.h"

#include <Guid/FileInfo.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Walks the firmware's variables to show, delete or save them, or sets them again from a save
// file. DmpStoreCommand checks the options, opens the file if there is one and fills a WalkContext
// with the filters and the mode. Display, delete and save go through WalkVariablesBackward, which
// passes each match to HandleVariable; loading goes through LoadVariables and ParseSaveRecords
// instead. Both routes set Found, from which the command decides whether to print a no-match
// message. SaveVariable and ParseSaveRecords must agree on the record layout byte for byte.
constexpr CONST CHAR16 *kCommand = u"dmpstore";

constexpr SHELL_OPTION_ROW kOptions[] = {{u"-d", OptFlag},    {u"-l", OptValue},  {u"-s", OptValue},
                                         {u"-all", OptFlag},  {u"-guid", OptValue}, {u"-sfo", OptFlag},
                                         {nullptr, OptEnd}};

// Loading has no mode of its own: DmpStoreCommand calls LoadVariables for it, which does not look
// at the mode.
enum class WalkMode { Display, Delete, Save };

// The bytes of a record around its name and data: the two sizes, the GUID,
// the attributes and the CRC-32.
constexpr UINT64 kRecordOverhead = 4 + 4 + 16 + 4 + 4;

constexpr UINT32 kLoadedSignature = 0x7373645F;  // "_dss"

// The filters and settings of one run, shared by the walk and the load. File is borrowed from the
// ShellFile in DmpStoreCommand and is null unless a file is saved or loaded. Found is the one
// field that the walk and the load write.
struct WalkContext {
  SHELL_FILE_HANDLE File;
  WalkMode Mode;
  CONST EFI_GUID *Guid;  // NULL: every GUID
  CONST CHAR16 *Name;    // NULL: every name
  BOOLEAN StandardFormat;
  BOOLEAN Found;
};

// Text with Suffix appended, in new pool; Text is freed either way. NULL
// when Text is NULL or memory runs out.
CHAR16 *AppendText(CHAR16 *Text, CONST CHAR16 *Suffix) {
  if (Text == nullptr) {
    return nullptr;
  }
  // The longer text is built from the old one, so the old one can be freed only afterwards.
  CHAR16 *Longer = ConcatFormat(Text, u"%s", Suffix);
  ReleasePool(Text);
  return Longer;
}

// The attribute text of a variable ("NV+BS", ...), in new pool.
CHAR16 *VariableAttributeText(UINT32 Attributes) {
  CHAR16 *Text = ConcatFormat(nullptr, u"%s", u"");
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    Text = AppendText(Text, u"+NV");
  }
  // Runtime access implies boot service access in UEFI, so this bit alone adds both names.
  // Attributes of 7 give "+NV+RT+BS", which ends up as "NV+RT+BS".
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
    Text = AppendText(Text, u"+RT+BS");
  } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
    Text = AppendText(Text, u"+BS");
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    Text = AppendText(Text, u"+HR");
  }
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    Text = AppendText(Text, u"+AW");
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    Text = AppendText(Text, u"+AT");
  }
  // AppendText passes a null on, so a failed allocation in any step above shows up here and needs
  // no test after each step.
  if (Text == nullptr) {
    return nullptr;
  }
  if (*Text == 0) {
    ReleasePool(Text);
    return ConcatFormat(nullptr, u"Invalid");
  }
  // Drop the leading '+'.
  CopyBytes(Text, Text + 1, StrSize(Text + 1));
  return Text;
}

// The writer and the parser both take their checksum from here, so they cannot differ in the
// algorithm.
UINT32 Crc32Of(CONST VOID *Data, UINTN Size) {
  UINT32 Crc = 0;
  gBS->CalculateCrc32(const_cast<VOID *>(Data), Size, &Crc);
  return Crc;
}

VOID PrintHeaderLine(UINT32 Attributes, CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN DataSize) {
  // When memory runs out for the attribute text, the line is still printed, with that part left
  // blank.
  PoolBuffer<CHAR16> Text(VariableAttributeText(Attributes));
  DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_HEADER_LINE), Text ? Text.Get() : u"", Guid, Name, DataSize);
}

// The data as two lowercase hexadecimal digits a byte, in new pool.
CHAR16 *HexText(CONST UINT8 *Data, UINTN Size) {
  // The extra character is the terminator, which the cleared pool already provides.
  CHAR16 *Text = (CHAR16 *)AllocateClearedPool((Size * 2 + 1) * sizeof(CHAR16));
  if (Text == nullptr) {
    return nullptr;
  }
  constexpr CHAR16 kDigits[] = u"0123456789abcdef";
  for (UINTN Index = 0; Index < Size; Index++) {
    // The high half of the byte comes first: 0x3F becomes "3f".
    Text[Index * 2] = kDigits[Data[Index] >> 4];
    Text[Index * 2 + 1] = kDigits[Data[Index] & 0xF];
  }
  return Text;
}

// A null pattern matches every name and never reaches mCollation, which must be set before a name
// filter is used.
BOOLEAN NameMatches(CONST CHAR16 *Name, CONST CHAR16 *Pattern) {
  return Pattern == nullptr || mCollation->MetaiMatch(mCollation, const_cast<CHAR16 *>(Name),
                                                      const_cast<CHAR16 *>(Pattern));
}

// Builds one save record of the variable and writes it.
EFI_STATUS SaveVariable(SHELL_FILE_HANDLE File, CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 Attributes,
                        CONST VOID *Data, UINTN DataSize) {
  // StrSize counts bytes and includes the terminator, so "Boot" gives 10.
  UINTN NameSize = StrSize(Name);
  // With a name of 10 bytes and 4 bytes of data the record takes 46: the GUID starts at 18, the
  // attributes at 34, the data at 38 and the checksum at 42.
  UINTN RecordSize = NameSize + DataSize + (UINTN)kRecordOverhead;
  PoolBuffer<UINT8> Record((UINT8 *)AllocateClearedPool(RecordSize));
  if (!Record) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *At = Record.Get();
  StoreU32(At, (UINT32)NameSize);
  StoreU32(At + 4, (UINT32)DataSize);
  CopyBytes(At + 8, Name, NameSize);
  CopyBytes(At + 8 + NameSize, Guid, sizeof(EFI_GUID));
  StoreU32(At + 24 + NameSize, Attributes);
  CopyBytes(At + 28 + NameSize, Data, DataSize);
  // The checksum covers everything before itself, so it must be stored last.
  StoreU32(At + RecordSize - 4, Crc32Of(At, RecordSize - 4));
  UINTN Written = RecordSize;
  EFI_STATUS Status = ShellFileWrite(File, &Written, At);
  // A short write can come back as a success, and would leave a cut record in the file, so it is
  // turned into an error.
  if (!EFI_ERROR(Status) && Written != RecordSize) {
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}

// Shows, deletes or saves one variable that matched the filters.
EFI_STATUS HandleVariable(WalkContext &Walk, CONST CHAR16 *Name, CONST EFI_GUID *Guid) {
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  // The first call offers no buffer and only learns the size; EFI_BUFFER_TOO_SMALL is thus the
  // expected answer for a variable that holds data.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), &Attributes,
                                       &DataSize, nullptr);
  PoolBuffer<UINT8> Data;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.Reset((UINT8 *)AllocateClearedPool(DataSize));
    if (!Data) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), &Attributes, &DataSize,
                              Data.Get());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  switch (Walk.Mode) {
    case WalkMode::Display:
      if (Walk.StandardFormat) {
        PoolBuffer<CHAR16> Hex(HexText(Data.Get(), DataSize));
        DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_SFO), Name, Guid, Attributes, DataSize,
                     Hex ? Hex.Get() : u"");
      } else {
        PrintHeaderLine(Attributes, Guid, Name, DataSize);
        PrintHexRows(2, 0, DataSize, Data.Get());
      }
      return EFI_SUCCESS;
    case WalkMode::Delete:
      // Setting a variable with a size of 0 deletes it. The attributes passed are the ones just
      // read from it.
      Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, 0, nullptr);
      // The plain form prints a line with the status whether or not the deletion worked; the
      // standard format lists only variables that were deleted.
      if (!Walk.StandardFormat) {
        DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_DELETE_LINE), Guid, Name, Status);
      } else if (!EFI_ERROR(Status)) {
        DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_SFO_GN), Name, Guid);
      }
      return Status;
    case WalkMode::Save:
      PrintHeaderLine(Attributes, Guid, Name, DataSize);
      return SaveVariable(Walk.File, Name, Guid, Attributes, Data.Get(), DataSize);
  }
  return EFI_SUCCESS;
}

// One variable's name and GUID as the enumeration gave them, on a list
// that holds the last one first.
struct EnumeratedName {
  EnumeratedName *Earlier;
  EFI_GUID Guid;
  CHAR16 *Name;
};

// Handles every variable after PreviousName, the last one the firmware
// enumerates first, so that deleting one keeps the enumeration valid: all
// names are read first, then handled from the last back. A failure to read
// the next name ends the reading, and the names read before it are still
// handled; the result is that failure unless handling a variable read
// before it fails too (the first such variable's failure counts). A break
// ends the walk with SHELL_ABORTED. (The names are kept on a list, not in a
// stack frame each: a store of thousands of variables took more stack than
// UEFI promises an application.)
SHELL_STATUS WalkVariablesBackward(WalkContext &Walk, CONST CHAR16 *PreviousName, CONST EFI_GUID *PreviousGuid) {
  EnumeratedName *Last = nullptr;
  // Used where a break leaves early; the handling loop frees the entries one by one as it goes.
  const auto FreeNames = [&Last]() {
    while (Last != nullptr) {
      EnumeratedName *Earlier = Last->Earlier;
      ReleasePool(Last->Name);
      ReleasePool(Last);
      Last = Earlier;
    }
  };
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (;;) {
    if (ShellBreakRequested()) {
      FreeNames();
      return SHELL_ABORTED;
    }
    // The firmware finds the next name from the one before it, so each round starts from a copy of
    // the newest entry, or from the caller's start values while the list is empty.
    CONST CHAR16 *Previous = Last != nullptr ? Last->Name : PreviousName;
    UINTN NameSize = StrSize(Previous);
    // The size is in bytes: 256 holds 127 characters and a terminator. A longer previous name
    // raises it, as that name must fit in the buffer as input.
    UINTN BufferSize = NameSize < 256 ? 256 : NameSize;
    PoolBuffer<EnumeratedName> Entry((EnumeratedName *)AllocateClearedPool(sizeof(EnumeratedName)));
    PoolBuffer<CHAR16> Name((CHAR16 *)AllocateClearedPool(BufferSize));
    if (!Entry || !Name) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    CopyBytes(Name.Get(), Previous, NameSize);
    EFI_GUID Guid;
    StoreGuid(&Guid, Last != nullptr ? &Last->Guid : PreviousGuid);
    UINTN Size = BufferSize;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The firmware has put the size it needs into Size. The old contents must be carried over,
      // because the second call again reads the previous name from this buffer.
      CHAR16 *Grown = (CHAR16 *)ResizePool(BufferSize, Size, Name.Get());
      if (Grown == nullptr) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      // ResizePool has already disposed of the old block, so Name must give up its pointer without
      // freeing it before it takes the new one.
      Name.Release();
      Name.Reset(Grown);
      Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    }
    // This is the normal end of the enumeration, so Result stays as it is.
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    if (EFI_ERROR(Status)) {
      Result = SHELL_DEVICE_ERROR;
      break;
    }
    // Only a name that was really read gets this far. Release hands the name and then the entry
    // over to the list, which frees them from now on.
    Entry.Get()->Earlier = Last;
    Entry.Get()->Guid = Guid;
    Entry.Get()->Name = Name.Release();
    Last = Entry.Release();
  }
  while (Last != nullptr) {
    if (ShellBreakRequested()) {
      FreeNames();
      return SHELL_ABORTED;
    }
    EnumeratedName *Each = Last;
    if (NameMatches(Each->Name, Walk.Name) && (Walk.Guid == nullptr || CompareGuid(&Each->Guid, Walk.Guid))) {
      Walk.Found = TRUE;
      EFI_STATUS Status = HandleVariable(Walk, Each->Name, &Each->Guid);
      // A failure does not stop the walk. Since it runs backward, a later failure overwrites an
      // earlier one, and what remains belongs to the failing variable that the firmware listed
      // first.
      if (Status == EFI_DEVICE_ERROR) {
        Result = SHELL_DEVICE_ERROR;
      } else if (Status == EFI_SECURITY_VIOLATION) {
        Result = SHELL_SECURITY_VIOLATION;
      } else if (Status == EFI_OUT_OF_RESOURCES) {
        Result = SHELL_OUT_OF_RESOURCES;
      } else if (EFI_ERROR(Status)) {
        Result = SHELL_NOT_READY;
      }
    }
    // Last has to move on before the entry is freed; otherwise a break in the next round would
    // make FreeNames free it a second time.
    Last = Each->Earlier;
    ReleasePool(Each->Name);
    ReleasePool(Each);
  }
  return Result;
}

}  // namespace

// Empties the list and frees its entries; the head belongs to the caller. The link lies inside the
// entry, so it is taken off the list before the entry is released. One release is enough, as name
// and data share the entry's block.
VOID FreeLoadedVariables(LIST_LINK *List) {
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    RemoveListEntry(Link);
    ReleasePool(BASE_CR(Link, LOADED_VARIABLE_ENTRY, Link));
  }
}

// Checks and copies the records one after another and appends them to List in file order. On
// failure the entries read so far stay on the list, so the caller must free it whatever the
// result. An empty file is valid and adds nothing.
SHELL_STATUS ParseSaveRecords(CONST UINT8 *File, UINTN FileSize, LIST_LINK *List) {
  UINTN Position = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  while (Position < FileSize) {
    UINTN Left = FileSize - Position;
    CONST UINT8 *Record = File + Position;
    // The two size fields take 8 bytes and must be there before they are read.
    if (Left < 8) {
      Result = SHELL_VOLUME_CORRUPTED;
      break;
    }
    UINT64 NameSize = LoadU32(Record);
    UINT64 DataSize = LoadU32(Record + 4);
    // The sum is taken in 64 bits, where two 32-bit sizes and the overhead cannot overflow. In the
    // test below the bounds come first, so the checksum is computed only over bytes that the file
    // holds.
    UINT64 RecordSize = NameSize + DataSize + kRecordOverhead;
    // A record must fit in what is left of the file, and hold a name of at
    // least its terminator, in whole characters.
    if (RecordSize > Left || NameSize < sizeof(CHAR16) || NameSize % sizeof(CHAR16) != 0 ||
        Crc32Of(Record, (UINTN)RecordSize - 4) != LoadU32(Record + RecordSize - 4)) {
      Result = SHELL_VOLUME_CORRUPTED;
      break;
    }
    // The name must end at its terminator, and hold no earlier one.
    UINTN NameLength = (UINTN)NameSize / sizeof(CHAR16) - 1;
    // The terminator must be at the last index and nowhere else: "Boot" has NameSize 10 and
    // NameLength 4, so only index 4 may be zero. LoadU16 is used because an odd data size puts the
    // next record at an odd offset.
    for (UINTN Index = 0; Index <= NameLength; Index++) {
      if ((LoadU16(Record + 8 + Index * sizeof(CHAR16)) == 0) != (Index == NameLength)) {
        Result = SHELL_VOLUME_CORRUPTED;
        break;
      }
    }
    if (Result != SHELL_SUCCESS) {
      break;
    }
    // One block holds the entry, then the name, then the data; Name and Data point into it and
    // must not be freed by themselves.
    auto *Entry = (LOADED_VARIABLE_ENTRY *)AllocateClearedPool(sizeof(LOADED_VARIABLE_ENTRY) + (UINTN)NameSize +
                                                                (UINTN)DataSize);
    if (Entry == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    Entry->Signature = kLoadedSignature;
    Entry->Name = (CHAR16 *)(Entry + 1);
    Entry->Data = (UINT8 *)(Entry + 1) + NameSize;
    Entry->DataSize = (UINT32)DataSize;
    CopyBytes(Entry->Name, Record + 8, (UINTN)NameSize);
    CopyBytes(&Entry->VendorGuid, Record + 8 + NameSize, sizeof(EFI_GUID));
    Entry->Attributes = LoadU32(Record + 24 + NameSize);
    CopyBytes(Entry->Data, Record + 28 + NameSize, (UINTN)DataSize);
    InsertListTail(List, &Entry->Link);
    // Position moves only after a record has been taken over in full, so each break above leaves
    // it short of FileSize and leads to the message below.
    Position += (UINTN)RecordSize;
  }
  if (Position != FileSize) {
    DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_LOAD_BAD_FILE), kCommand);
    return Result != SHELL_SUCCESS ? Result : SHELL_VOLUME_CORRUPTED;
  }
  return Result;
}

namespace {

// Reads the whole save file, then sets its variables that pass the filters
// in file order.
SHELL_STATUS LoadVariables(WalkContext &Walk) {
  LIST_LINK List;
  InitListHead(&List);
  VOID *File = nullptr;
  UINTN FileSize = 0;
  EFI_STATUS Status = ReadWholeFile(Walk.File, &File, &FileSize);
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = ParseSaveRecords((CONST UINT8 *)File, FileSize, &List);
  // The entries hold copies of their names and data, so the file's buffer can go before they are
  // used.
  ReleasePool(File);
  // No variable is set unless the whole file parsed, so one damaged record keeps the good ones
  // before it from being applied too.
  if (Result == SHELL_SUCCESS) {
    for (LIST_LINK *Link = GetFirstNode(&List); !IsListEnd(&List, Link); Link = GetNodeAfter(&List, Link)) {
      LOADED_VARIABLE_ENTRY *Entry = BASE_CR(Link, LOADED_VARIABLE_ENTRY, Link);
      if (!NameMatches(Entry->Name, Walk.Name) || (Walk.Guid != nullptr && !CompareGuid(&Entry->VendorGuid, Walk.Guid))) {
        continue;
      }
      PrintHeaderLine(Entry->Attributes, &Entry->VendorGuid, Entry->Name, Entry->DataSize);
      Walk.Found = TRUE;
      Status = gRT->SetVariable(Entry->Name, &Entry->VendorGuid, Entry->Attributes, Entry->DataSize,
                                           Entry->Data);
      // A variable that the firmware refuses is reported and the loop goes on with the next; the
      // result stays SHELL_SUCCESS.
      if (EFI_ERROR(Status)) {
        DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_LOAD_GEN_FAIL), kCommand, Entry->Name, Status);
      }
    }
  }
  FreeLoadedVariables(&List);
  return Result;
}

// Opens the save file of "-s" anew: an existing file is deleted first, so
// that nothing of a longer old file is left.
SHELL_STATUS CreateSaveFile(CONST CHAR16 *FileName, ShellFile &File) {
  // Opened without the create flag, so success means that something by this name exists; a failure
  // leads straight to the creation below.
  EFI_STATUS Status = ShellOpenNamedFile(FileName, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Status)) {
    PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(File.Get()));
    if (!Info) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, FileName);
      return SHELL_INVALID_PARAMETER;
    }
    // This test must precede the removal, so that a directory named by mistake is not deleted.
    if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_IS_DIRECTORY), kCommand, FileName);
      return SHELL_INVALID_PARAMETER;
    }
    // File gives up the handle here because ShellRemoveFile takes it over; File is then free to
    // receive the new one.
    SHELL_FILE_HANDLE Handle = File.Release();
    if (ShellRemoveFile(&Handle) != EFI_SUCCESS) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_DELETE_FAIL), kCommand, FileName);
      return SHELL_INVALID_PARAMETER;
    }
  }
  Status = ShellOpenNamedFile(FileName, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                              0);
  if (EFI_ERROR(Status)) {
    File.Release();
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Opens an existing file for reading only and turns directories down. After a failed open the
// handle is dropped, as there is nothing to close.
SHELL_STATUS OpenLoadFile(CONST CHAR16 *FileName, ShellFile &File) {
  if (EFI_ERROR(ShellOpenNamedFile(FileName, File.Out(), EFI_FILE_MODE_READ, 0))) {
    File.Release();
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(File.Get()));
  if (!Info) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, FileName);
    return SHELL_DEVICE_ERROR;
  }
  if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_IS_DIRECTORY), kCommand, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The no-match message that fits the filters.
VOID PrintNoMatch(CONST WalkContext &Walk) {
  // With both filters set the same message serves the standard format too; the other cases have
  // one text for each format.
  if (Walk.Name != nullptr && Walk.Guid != nullptr) {
    DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_NOT_FOUND_GN), kCommand, Walk.Guid, Walk.Name);
  } else if (Walk.Name != nullptr) {
    if (Walk.StandardFormat) {
      DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_SFO_N), Walk.Name);
    } else {
      DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_NOT_FOUND_N), kCommand, Walk.Name);
    }
  } else if (Walk.Guid != nullptr) {
    if (Walk.StandardFormat) {
      DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_SFO_G), Walk.Guid);
    } else {
      DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_NOT_FOUND_G), kCommand, Walk.Guid);
    }
  } else if (Walk.StandardFormat) {
    DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_SFO_NONE));
  } else {
    DEBUG1_PRINT(STRING_TOKEN(STR_DMPSTORE_VAR_NOT_FOUND), kCommand);
  }
}

}  // namespace

SHELL_STATUS EFIAPI DmpStoreCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // The command name is one entry, so at most one variable name can follow it.
  if (Options.Count() > 2) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Save = Options.Has(u"-s");
  const BOOLEAN Load = Options.Has(u"-l");
  const BOOLEAN StandardFormat = Options.Has(u"-sfo");
  // All conflicts between options are settled before a file is opened, since opening for -s
  // deletes an existing file.
  if (Options.Has(u"-all") && Options.Has(u"-guid")) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), kCommand, u"-all", u"-guid");
    return SHELL_INVALID_PARAMETER;
  }
  if (Save && Load) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), kCommand, u"-l", u"-s");
    return SHELL_INVALID_PARAMETER;
  }
  if ((Save || Load) && Options.Has(u"-d")) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), kCommand, u"-l or -s", u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  if ((Save || Load) && StandardFormat) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), kCommand, u"-l or -s", u"-sfo");
    return SHELL_INVALID_PARAMETER;
  }

  // GuidFilter may point at this variable, so it has to live as long as the walk.
  EFI_GUID Guid;
  // Without -all or -guid only the global variables of UEFI are considered; a null filter lets
  // every GUID through.
  CONST EFI_GUID *GuidFilter = &gEfiGlobalVariableGuid;
  if (Options.Has(u"-all")) {
    GuidFilter = nullptr;
  } else if (Options.Has(u"-guid")) {
    CONST CHAR16 *Text = Options.Value(u"-guid");
    // The text form of a GUID has 32 digits and 4 hyphens, so any other length is refused before
    // parsing.
    if (Text == nullptr || StrLen(Text) != 36 || ParseGuid(Text, &Guid) != RETURN_SUCCESS) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Text != nullptr ? Text : u"-guid");
      return SHELL_INVALID_PARAMETER;
    }
    GuidFilter = &Guid;
  }

  ShellFile File;
  // Positional(1) is null when no name is given, which the walk takes as every name.
  WalkContext Walk = {nullptr, WalkMode::Display, GuidFilter, Options.Positional(1), StandardFormat, FALSE};
  CONST CHAR16 *FileName = nullptr;
  if (Save || Load) {
    CONST CHAR16 *Flag = Save ? u"-s" : u"-l";
    FileName = Options.Value(Flag);
    if (FileName == nullptr) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), kCommand, Flag);
      return SHELL_INVALID_PARAMETER;
    }
    Result = Save ? CreateSaveFile(FileName, File) : OpenLoadFile(FileName, File);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
    Walk.File = File.Get();
    // Set for -l as well, where it has no effect, because LoadVariables does not read the mode.
    Walk.Mode = WalkMode::Save;
    DEBUG1_PRINT(STRING_TOKEN(Save ? STR_DMPSTORE_SAVE : STR_DMPSTORE_LOAD), FileName);
  } else if (Options.Has(u"-d")) {
    Walk.Mode = WalkMode::Delete;
  }
  if (StandardFormat) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_SFO_HEADER), kCommand);
  }

  if (Load) {
    Result = LoadVariables(Walk);
  } else {
    Result = WalkVariablesBackward(Walk, u"", &gEfiGlobalVariableGuid);
  }
  // Without a match the result becomes SHELL_NOT_FOUND, except when memory ran out, which keeps
  // its own message and code. With a match, the result of the walk or load is returned unchanged.
  if (!Walk.Found) {
    if (Result == SHELL_OUT_OF_RESOURCES) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), kCommand);
    } else {
      PrintNoMatch(Walk);
      Result = SHELL_NOT_FOUND;
    }
  }
  return Result;
}
