// The RAM disk page: create a raw disk of a given size or a disk holding a
// file's contents (in boot-services or reserved memory), see the disks that
// exist, and remove the ones marked. Disks made here belong to the driver.
#include "Tessary.h"

#include <Guid/FileInfo.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/SimpleFileSystem.h>

#include "TessaryStrings.h"

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The same value appears in RAM_DISK_FORM_SET and mPagePath below; the three must stay equal,
// because form updates look the form set up by it.
constexpr EFI_GUID kRamDiskFormSetGuid = {0x2A46715F, 0x3581, 0x4A55, {0x8E, 0x73, 0x2B, 0x76, 0x9A, 0xAA, 0x30, 0xC5}};

constexpr EFI_FORM_ID kMainForm = 0x1000;
constexpr EFI_FORM_ID kCreateRawForm = 0x2000;
constexpr EFI_QUESTION_ID kGotoCreateRaw = 0x0001;
constexpr EFI_QUESTION_ID kCreateFromFile = 0x1001;
constexpr EFI_QUESTION_ID kRemoveMarked = 0x1002;
constexpr UINT16 kListLabel = 0x1003;
constexpr UINT16 kListEndLabel = 0x1004;
// Check boxes take the ids from here to kLastListQuestion, which leaves room for 3840 disks. Fixed
// questions must stay outside this range, or the callback would treat them as list lines.
constexpr EFI_QUESTION_ID kFirstListQuestion = 0x1100;
constexpr EFI_QUESTION_ID kLastListQuestion = 0x1FFF;
constexpr EFI_QUESTION_ID kRawSize = 0x2001;
constexpr EFI_QUESTION_ID kCreateRawAndExit = 0x2002;
constexpr EFI_QUESTION_ID kDiscardRawAndExit = 0x2003;
constexpr EFI_QUESTION_ID kMemoryType = 0x2004;
constexpr UINT64 kDefaultRawSize = 0x1000;
constexpr UINTN kFileInfoFirstSize = 0x118;
// A line needs at most 58 characters: four digits of index, two addresses of 16 digits and the
// fixed text.
constexpr UINTN kListTextCharacters = 128;

#define RAM_DISK_FORM_SET IFR_GUID(0x2A46715F, 0x3581, 0x4A55, 0x8E, 0x73, 0x2B, 0x76, 0x9A, 0xAA, 0x30, 0xC5)
#define PLATFORM_SETUP_CLASS IFR_GUID(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E)
// Splits a 64-bit value into two 32-bit halves, low half first: 0x1122334455667788 gives
// 0x55667788 and then 0x11223344.
#define IFR_B64(V) IFR_B32((V) & 0xFFFFFFFFull), IFR_B32((V) >> 32)

// The literal 17, 38 and 7 are opcode lengths in bytes and must follow a change of the fields
// behind them. An opcode that opens a scope needs its own IFR_END. The questions name variable
// store 0, meaning no storage, so their values reach the driver through the callback.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(RAM_DISK_FORM_SET, STR_FORM_SET_TITLE, STR_FORM_SET_HELP, PLATFORM_SETUP_CLASS),
      IFR_DEFAULT_STORE(0, EFI_HII_DEFAULT_CLASS_STANDARD),
      IFR_DEFAULT_STORE(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING),
      IFR_FORM(kMainForm, STR_MAIN_FORM_TITLE),
        // The memory type: a 1-byte one-of of 0..1.
        IFR_OP(EFI_IFR_ONE_OF_OP, 17, 1),
          IFR_QUESTION(STR_MEMORY_TYPE_PROMPT, STR_MEMORY_TYPE_HELP, kMemoryType, 0, 0xFFFF, EFI_IFR_FLAG_CALLBACK),
          EFI_IFR_NUMERIC_SIZE_1, 0, 1, 0,
          IFR_OP(EFI_IFR_ONE_OF_OPTION_OP, 7, 0), IFR_B16(STR_MEMORY_TYPE_BOOT_SERVICES_DATA), EFI_IFR_OPTION_DEFAULT,
            EFI_IFR_TYPE_NUM_SIZE_8, 0,
          IFR_OP(EFI_IFR_ONE_OF_OPTION_OP, 7, 0), IFR_B16(STR_MEMORY_TYPE_RESERVED), 0, EFI_IFR_TYPE_NUM_SIZE_8, 1,
        IFR_END,
        IFR_SUBTITLE(STR_RAM_DISK_NULL_STRING),
        IFR_GOTO(kCreateRawForm, STR_GOTO_ADD_RAW_FORM, STR_GOTO_ADD_RAW_FORM_HELP, kGotoCreateRaw, 0),
        IFR_GOTO(kMainForm, STR_GOTO_ADD_FROM_FILE_FORM, STR_GOTO_ADD_FROM_FILE_FORM_HELP, kCreateFromFile,
                 EFI_IFR_FLAG_CALLBACK),
        IFR_SUBTITLE(STR_RAM_DISK_NULL_STRING),
        IFR_SUBTITLE(STR_RAM_DISK_LIST_TEXT),
        IFR_LABEL(kListLabel),
        IFR_LABEL(kListEndLabel),
        IFR_SUBTITLE(STR_RAM_DISK_NULL_STRING),
        IFR_ACTION(kRemoveMarked, STR_REMOVE_SEL_TEXT, STR_REMOVE_SEL_HELP, EFI_IFR_FLAG_CALLBACK),
      IFR_END,
      IFR_FORM(kCreateRawForm, STR_ADD_RAW_FORM_TITLE),
        IFR_SUBTITLE(STR_RAM_DISK_NULL_STRING),
        // The size: an 8-byte number shown in hexadecimal, of any value.
        IFR_OP(EFI_IFR_NUMERIC_OP, 38, 1),
          IFR_QUESTION(STR_SIZE_PROMPT, STR_SIZE_HELP, kRawSize, 0, 0xFFFF, EFI_IFR_FLAG_CALLBACK),
          EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_HEX, IFR_B64(0ull), IFR_B64(0xFFFFFFFFFFFFFFFFull), IFR_B64(0ull),
        IFR_END,
        IFR_SUBTITLE(STR_RAM_DISK_NULL_STRING),
        IFR_ACTION(kCreateRawAndExit, STR_CREATE_AND_EXIT_PROMPT, STR_CREATE_AND_EXIT_HELP, EFI_IFR_FLAG_CALLBACK),
        IFR_ACTION(kDiscardRawAndExit, STR_DISCARD_AND_EXIT_PROMPT, STR_DISCARD_AND_EXIT_HELP, EFI_IFR_FLAG_CALLBACK),
      IFR_END,
    IFR_END,
};
constexpr auto kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

VENDOR_PAGE_DEVICE_PATH mPagePath =
    VENDOR_PAGE_DEVICE_PATH_OF({0x2A46715F, 0x3581, 0x4A55, {0x8E, 0x73, 0x2B, 0x76, 0x9A, 0xAA, 0x30, 0xC5}});

// The pointer must be the ConfigAccess member of a page record, since the record's address is
// computed from it.
RAM_DISK_PAGE_RECORD *PageOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  auto *Page = (RAM_DISK_PAGE_RECORD *)((UINT8 *)This - OFFSET_OF(RAM_DISK_PAGE_RECORD, ConfigAccess));
  ASSERT(Page->Signature == RAM_DISK_PAGE_SIGNATURE && "CR has Bad Signature");
  return Page;
}

// Light grey on blue, shown until the user presses Enter.
VOID ShowMessage(const CHAR16 *Message) {
  EFI_INPUT_KEY Key;
  // Another key just draws the box again.
  do {
    ShowPopUpBox(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, u"", Message, u"Press ENTER to continue ...", u"",
                 nullptr);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// The file's information, read into a buffer that grows while it is too
// small; NULL when it cannot be read.
EFI_FILE_INFO *ReadFileInfo(EFI_FILE_PROTOCOL *File) {
  UINTN Size = kFileInfoFirstSize;
  for (;;) {
    auto *Info = (EFI_FILE_INFO *)AllocateClearedPool(Size);
    if (Info == nullptr) {
      return nullptr;
    }
    // When the buffer is too small, GetInfo puts the needed size into Size, and the next round
    // allocates that much.
    const EFI_STATUS Status = File->GetInfo(File, G(gEfiFileInfoGuid), &Size, Info);
    if (!EFI_ERROR(Status)) {
      return Info;
    }
    ReleasePool(Info);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
  }
}

// Makes a disk of Size bytes (or of the file's contents) from pool of the
// chosen memory type and registers it; the driver owns its memory.
EFI_STATUS CreateRamDiskFromPage(UINT64 Size, EFI_FILE_PROTOCOL *File, UINT8 MemoryType) {
  if (File != nullptr) {
    PoolPointer<EFI_FILE_INFO> Info(ReadFileInfo(File));
    if (!Info) {
      ShowMessage(u"Not enough memory to get the file information!");
      return EFI_OUT_OF_RESOURCES;
    }
    // The file decides the size; the argument passed in is ignored in this case.
    Size = Info.Get()->FileSize;
  }
  // On a platform with 32-bit addresses, a size such as 0x100001000 would be cut to 0x1000 by the
  // cast, so it counts as out of memory instead. Only disks in reserved memory can later appear in
  // the NFIT.
  VOID *Disk = Size <= MAX_UINTN ? AllocatePoolOfType(MemoryType == 0 ? EfiBootServicesData : EfiReservedMemoryType,
                                                      (UINTN)Size)
                                 : nullptr;
  if (Disk == nullptr) {
    ShowMessage(u"Not enough memory to create the RAM disk!");
    return EFI_OUT_OF_RESOURCES;
  }
  if (File != nullptr) {
    // Read carries the wanted count in and the actual count out. A short read is an error too, as
    // the rest of the disk would hold no file data.
    UINTN Read = (UINTN)Size;
    if (EFI_ERROR(File->Read(File, &Read, Disk)) || Read != Size) {
      ReleasePool(Disk);
      ShowMessage(u"File content read error!");
      return EFI_DEVICE_ERROR;
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  const EFI_STATUS Status =
      RamDiskProtocolRegister((UINT64)(UINTN)Disk, Size, G(gEfiVirtualDiskGuid), nullptr, &Path);
  // Registration also refuses an empty disk and a size that is not a whole number of blocks, so
  // such files end here. A failed registration does not take over the memory, hence the release.
  if (EFI_ERROR(Status)) {
    ReleasePool(Disk);
    ShowMessage(u"Fail to register the newly created RAM disk!");
    return Status;
  }
  // The new record is the list's last entry, the node before the head. Marking it tells
  // RemoveRamDisk to free the disk's memory along with the record.
  RamDiskRecordOfLink(GetNodeBefore(&RamDiskList, &RamDiskList))->CreateMethod = RamDiskCreateHii;
  return EFI_SUCCESS;
}

// Opens, for reading, the file a file explorer path names: the volume of
// its device, then each file-path node in turn. NULL when a node is of
// another kind or an open fails.
EFI_FILE_PROTOCOL *OpenFileOfPath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Device = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Current = nullptr;
  // LocateDevicePath moves Rest past the part that names the volume's device, leaving the
  // file-path nodes for the loop below.
  if (EFI_ERROR(gBS->LocateDevicePath(G(gEfiSimpleFileSystemProtocolGuid), &Rest, &Device)) ||
      EFI_ERROR(gBS->HandleProtocol(Device, G(gEfiSimpleFileSystemProtocolGuid), (VOID **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &Current))) {
    return nullptr;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    const UINTN NodeSize = DevicePathNodeSize(Node);
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        NodeSize <= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Current->Close(Current);
      return nullptr;
    }
    // The name, copied out of the node: it need not be aligned, nor ended.
    const UINTN NameBytes = NodeSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    // The extra cleared character ends the name even if the node's text has no terminator.
    PoolPointer<CHAR16> Name((CHAR16 *)AllocateClearedPool(NameBytes + sizeof(CHAR16)));
    if (!Name) {
      Current->Close(Current);
      return nullptr;
    }
    CopyBytes(Name.Get(), (const UINT8 *)Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), NameBytes);
    EFI_FILE_PROTOCOL *Next = nullptr;
    const EFI_STATUS Status = Current->Open(Current, &Next, Name.Get(), EFI_FILE_MODE_READ, 0);
    // The parent is closed whether or not the open worked, so one file handle at most is held
    // between steps.
    Current->Close(Current);
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
    Current = Next;
  }
  return Current;
}

// Rebuilds the list of disks between its labels: a check box per disk.
VOID UpdateRamDiskList(RAM_DISK_PAGE_RECORD *Page) {
  // The two labels bound the part of the form to be replaced, so both buffers are needed before
  // anything is updated.
  VOID *Start = NewLabelledOpCodeBuffer(kListLabel);
  VOID *End = NewLabelledOpCodeBuffer(kListEndLabel);
  if (Start != nullptr && End != nullptr) {
    UINTN Index = 0;
    for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListEnd(&RamDiskList, Link);
         Link = GetNodeAfter(&RamDiskList, Link), Index++) {
      RAM_DISK_RECORD *Record = RamDiskRecordOfLink(Link);
      // The new check boxes start out clear, so earlier marks are dropped to match what the user
      // sees.
      Record->MarkedForRemoval = FALSE;
      Record->ListQuestionId = 0;
      // Index 0xEFF gets the last id, 0x1FFF. Records beyond it keep the id 0, which lies outside
      // the list range, so no check box can mark them.
      if (Index > (UINTN)(kLastListQuestion - kFirstListQuestion)) {
        continue;  // no question ids left for more lines
      }
      CHAR16 Text[kListTextCharacters];
      StrFormat(Text, sizeof(Text), u"  RAM Disk %d: [0x%lx, 0x%lx]\n", (UINT32)Index, Record->StartingAddr,
                Record->StartingAddr + Record->Size - 1);
      Record->ListQuestionId = (EFI_QUESTION_ID)(kFirstListQuestion + Index);
      // The callback flag is what brings a click back to RamDiskPageCallback, which finds the
      // record by this question id.
      EmitCheckBoxOpCode(Start, Record->ListQuestionId, 0, 0xFFFF, StoreHiiString(Page->HiiHandle, 0, Text),
                         STR_RAM_DISK_LIST_HELP, EFI_IFR_FLAG_CALLBACK, 0);
    }
    UpdateFormBetweenLabels(Page->HiiHandle, &kRamDiskFormSetGuid, kMainForm, Start, End);
  }
  // Either buffer may be missing when the other was made, so they are tested and destroyed
  // separately.
  if (Start != nullptr) {
    DestroyOpCodeBuffer(Start);
  }
  if (End != nullptr) {
    DestroyOpCodeBuffer(End);
  }
}

// Lets the user pick a file and makes a disk of its contents.
VOID CreateFromChosenFile(RAM_DISK_PAGE_RECORD *Page) {
  EFI_DEVICE_PATH_PROTOCOL *Chosen = nullptr;
  // A cancelled choice ends quietly, without a message.
  if (EFI_ERROR(BrowseForFile(nullptr, nullptr, &Chosen)) || Chosen == nullptr) {
    return;
  }
  EFI_FILE_PROTOCOL *File = OpenFileOfPath(Chosen);
  ReleasePool(Chosen);
  if (File == nullptr) {
    return;
  }
  const EFI_STATUS Status = CreateRamDiskFromPage(0, File, Page->MemoryType);
  // The contents are in memory by now, so the file can be closed on success and failure alike.
  File->Close(File);
  if (!EFI_ERROR(Status)) {
    UpdateRamDiskList(Page);
  }
}

EFIAPI EFI_STATUS RamDiskPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                           EFI_STRING *Progress, EFI_STRING *Results) {
  return StorelessExtractConfig(This, Request, Progress, Results);
}

EFIAPI EFI_STATUS RamDiskPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration,
                                         EFI_STRING *Progress) {
  return Configuration == nullptr || Progress == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

// The browser reports user actions here, and the page acts on them with state held in the page
// record and the disk list. Size and memory type are remembered as they change and used when a
// disk is created; check boxes mark records, and the remove action later acts on the marks.
EFIAPI EFI_STATUS RamDiskPageCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (This == nullptr || Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RAM_DISK_PAGE_RECORD *Page = PageOf(This);
  switch (Action) {
    case EFI_BROWSER_ACTION_CHANGING:
      // Handled while the change is still pending. The success returned below lets the browser go
      // on for other questions too.
      if (QuestionId == kCreateFromFile) {
        CreateFromChosenFile(Page);
      }
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_CHANGED:
      if (QuestionId == kRemoveMarked) {
        for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListEnd(&RamDiskList, Link);) {
          RAM_DISK_RECORD *Record = RamDiskRecordOfLink(Link);
          // The next link is fetched first, because unregistering frees the record that holds the
          // current one.
          Link = GetNodeAfter(&RamDiskList, Link);
          if (Record->MarkedForRemoval) {
            RamDiskProtocolUnregister(Record->DevicePath);
          }
        }
        UpdateRamDiskList(Page);
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      } else if (QuestionId == kRawSize) {
        Page->Size = Value->u64;
      } else if (QuestionId == kCreateRawAndExit) {
        // The form is left only on success; after a failure it stays open, so the user can change
        // the size and try again.
        if (!EFI_ERROR(CreateRamDiskFromPage(Page->Size, nullptr, Page->MemoryType))) {
          UpdateRamDiskList(Page);
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
        }
      } else if (QuestionId == kDiscardRawAndExit) {
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      } else if (QuestionId == kMemoryType) {
        Page->MemoryType = Value->u8;
      } else if (QuestionId >= kFirstListQuestion && QuestionId <= kLastListQuestion) {
        // The id is looked up in the records and not turned into a list position, so a disk
        // registered or removed since the list was drawn does not shift the marks.
        for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListEnd(&RamDiskList, Link);
             Link = GetNodeAfter(&RamDiskList, Link)) {
          RAM_DISK_RECORD *Record = RamDiskRecordOfLink(Link);
          if (Record->ListQuestionId == QuestionId) {
            Record->MarkedForRemoval = Value->b != 0;
          }
        }
      }
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (QuestionId == kRawSize) {
        // The value shown and the page's copy are set together, so that creating a disk without
        // editing the field uses the size on the screen.
        Value->u64 = kDefaultRawSize;
        Page->Size = kDefaultRawSize;
        return EFI_SUCCESS;
      }
      if (QuestionId == kMemoryType) {
        Value->u8 = 0;
        Page->MemoryType = 0;
        return EFI_SUCCESS;
      }
      return EFI_UNSUPPORTED;
    case EFI_BROWSER_ACTION_FORM_OPEN:
      // The browser calls this for the callback questions of a form being opened. Reacting to one
      // id rebuilds the list once per opening and also picks up disks registered outside the page.
      if (QuestionId == kCreateFromFile) {
        UpdateRamDiskList(Page);
        return EFI_SUCCESS;
      }
      return EFI_UNSUPPORTED;
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

// Expects a cleared page record, so that the null DriverHandle leads to a new handle. After a
// failure the caller must still pass the record to RemoveRamDiskPage.
EFI_STATUS InstallRamDiskPage(RAM_DISK_PAGE_RECORD *Page) {
  // Filled before installation, because the protocol can be called once it is on the handle.
  Page->ConfigAccess = {RamDiskPageExtractConfig, RamDiskPageRouteConfig, RamDiskPageCallback};
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Page->DriverHandle, G(gEfiDevicePathProtocolGuid),
                                                             &mPagePath, G(gEfiHiiConfigAccessProtocolGuid),
                                                             &Page->ConfigAccess, nullptr);
  if (EFI_ERROR(Status)) {
    // Keeps RemoveRamDiskPage from uninstalling protocols that were not installed.
    Page->DriverHandle = nullptr;
    return Status;
  }
  // The packages are tied to DriverHandle, through which the browser finds the ConfigAccess
  // protocol, so the handle must exist first.
  Page->HiiHandle = PublishHiiPackages(&kRamDiskFormSetGuid, Page->DriverHandle, &kFormsPackage, TessaryStrings, nullptr);
  return Page->HiiHandle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Also copes with a page that was only partly installed. The forms go before the protocol they
// call into, and the record is freed last, so the caller must drop its pointer.
VOID RemoveRamDiskPage(RAM_DISK_PAGE_RECORD *Page) {
  if (Page->HiiHandle != nullptr) {
    RemoveHiiPackageList(Page->HiiHandle);
  }
  if (Page->DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(Page->DriverHandle, G(gEfiDevicePathProtocolGuid), &mPagePath,
                                             G(gEfiHiiConfigAccessProtocolGuid), &Page->ConfigAccess, nullptr);
  }
  ReleasePool(Page);
}
