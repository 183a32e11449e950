// The file explorer: its form set, the listing of volumes and directories
// rebuilt between two labels, the callback that walks into directories and
// reports the file chosen, and the creation of new files and folders.
#include <Library/FileExplorerLib.h>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/ImageEntryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleFileSystem.h>

#include "FileExplorerLibStrings.h"

namespace {

// Lets a user pick or create a file through a form shown by the form browser. FileExplorerSetUp
// publishes the form set and must come first; BrowseForFile then lists the volumes, opens the form
// and returns the path chosen last. While the form is open the browser calls FileExplorerCallback,
// which walks into directories by replacing the menu and rewriting the form between its labels.
// One global state holds the menu, the open directory, the filter and the chosen path, so only one
// browse can run at a time.
constexpr EFI_GUID kFileExplorerFormSetGuid = FILE_EXPLORER_FORMSET_GUID;

constexpr UINTN kStateSignature = SIGNATURE_32('f', 'e', 'c', 'k');
constexpr UINTN kMenuSignature = SIGNATURE_32('m', 'e', 'n', 'u');
// Set when an entry is complete and asserted in GetExplorerEntry, where it catches a list node
// that is not part of an entry.
constexpr UINTN kEntrySignature = SIGNATURE_32('e', 'n', 't', 'r');

// Forms, labels and questions of the form set.
constexpr EFI_FORM_ID kListingForm = 0x1000;
constexpr EFI_FORM_ID kNewFileForm = 0x2000;
constexpr EFI_FORM_ID kNewFolderForm = 0x3000;
// Shares its value with the form but numbers a label; the form data and RefreshFileExplorerForm
// must use the same pair of labels.
constexpr UINT16 kListingLabel = 0x1000;
constexpr UINT16 kEndLabel = 0xFFFF;
constexpr EFI_QUESTION_ID kNewFileName = 0x2001;
constexpr EFI_QUESTION_ID kCreateFile = 0x2002;
constexpr EFI_QUESTION_ID kDiscardFile = 0x2003;
constexpr EFI_QUESTION_ID kNewFolderName = 0x3001;
constexpr EFI_QUESTION_ID kCreateFolder = 0x3002;
constexpr EFI_QUESTION_ID kDiscardFolder = 0x3003;
// An entry of the listing is a question with bit 15 set.
constexpr EFI_QUESTION_ID kEntryBit = 0x8000;
// How far the question-id base moves on each build, so that the browser
// never mistakes an entry of a new listing for one of the last.
constexpr UINT16 kBaseStep = 200;
// The two "new" links take ids from ranges of their own.
constexpr UINTN kNewFileIdFirst = 0x5000;
constexpr UINTN kNewFolderIdFirst = 0x6000;
// Keeps the link ids within 0x5000 to 0x5FFF and 0x6000 to 0x6FFF, both clear of the fixed
// question ids and of bit 15.
constexpr UINTN kNewIdRange = 0x1000;
// Counts the terminator, so a buffer keeps at most 19 characters of a name.
constexpr UINTN kNameCharacters = 20;
constexpr UINTN kFileInfoBufferSize = 1112;
// In bytes, as StrFormat takes it: 480 bytes hold 240 characters with the terminator.
constexpr UINTN kVolumeDisplaySize = 480;

#define FILE_EXPLORER_FORM_SET_GUID IFR_GUID(0xFE561596, 0xE6BF, 0x41A6, 0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0)

// The listing form has nothing between its two labels; its whole content is put there at run time.
// The name and action questions carry the callback flag, without which the browser would not
// report them.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(FILE_EXPLORER_FORM_SET_GUID, STR_FILE_EXPLORER_TITLE, STR_NULL, FILE_EXPLORER_FORM_SET_GUID),
      IFR_FORM(kListingForm, STR_FILE_EXPLORER_TITLE),
        IFR_LABEL(kListingLabel),
        IFR_LABEL(kEndLabel),
      IFR_END,
      IFR_FORM(kNewFileForm, STR_CREATE_FILE_TITLE),
        IFR_STRING(kNewFileName, 0, 0xFFFF, STR_FILE_NAME, STR_FILE_NAME_HELP, EFI_IFR_FLAG_CALLBACK, 2, 20),
        IFR_SUBTITLE(STR_NULL),
        IFR_ACTION(kCreateFile, STR_CREATE_FILE_AND_EXIT, STR_CREATE_FILE_AND_EXIT, EFI_IFR_FLAG_CALLBACK),
        IFR_ACTION(kDiscardFile, STR_DISCARD_FILE_AND_EXIT, STR_DISCARD_FILE_AND_EXIT, EFI_IFR_FLAG_CALLBACK),
      IFR_END,
      IFR_FORM(kNewFolderForm, STR_CREATE_FOLDER_TITLE),
        IFR_STRING(kNewFolderName, 0, 0xFFFF, STR_FOLDER_NAME, STR_FOLDER_NAME_HELP, EFI_IFR_FLAG_CALLBACK, 2, 20),
        IFR_SUBTITLE(STR_NULL),
        IFR_ACTION(kCreateFolder, STR_CREATE_FOLDER_AND_EXIT, STR_CREATE_FOLDER_AND_EXIT, EFI_IFR_FLAG_CALLBACK),
        IFR_ACTION(kDiscardFolder, STR_DISCARD_FOLDER_AND_EXIT, STR_DISCARD_FOLDER_AND_EXIT, EFI_IFR_FLAG_CALLBACK),
      IFR_END,
    IFR_END,
};

constexpr IFR_FORMS_PACKAGE<sizeof(kFormOpCodes)> kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

// FileName is a full path from the volume root, so it can be opened through any directory handle
// of the same volume. FileHandle is owned only when IsRoot is set; the other entries share the
// state's ListedDirectory.
struct EXPLORER_FILE_CONTEXT {
  EFI_HANDLE Handle;                      // the volume
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;   // the volume's path and a file-path node (owned)
  EFI_FILE_PROTOCOL *FileHandle;          // the directory the entry was read from (a volume's root)
  CHAR16 *FileName;                       // from the volume root, beginning with a backslash (owned)
  BOOLEAN IsRoot;
  BOOLEAN IsDir;
};

// Link is embedded, so the list allocates no nodes of its own and BASE_CR leads from a node back
// to its entry. The two strings and the context belong to the entry and are freed with it.
struct EXPLORER_ENTRY {
  UINTN Signature;
  LIST_LINK Link;
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayStringToken;
  EFI_STRING_ID HelpStringToken;
  EXPLORER_FILE_CONTEXT *FileContext;
};

// MenuNumber must equal the number of linked entries, because indexes are checked against it
// before the list is walked.
struct EXPLORER_MENU {
  UINTN Signature;
  LIST_LINK Head;
  UINTN MenuNumber;
};


// Declared early because the state's initializer below needs its address.
EFIAPI EFI_STATUS FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Exists once for the whole image. FileType, ChosenPath and the entries of the menu last for one
// BrowseForFile call, while the HII handle, the driver handle and the browser stay from setup on.
struct FILE_EXPLORER_STATE {
  UINTN Signature;
  EFI_HII_HANDLE FeHiiHandle;
  EFI_HANDLE FeDriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL FeConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  EXPLORER_MENU *ExplorerMenu;
  // A lower-case pool copy of the caller's filter; NULL lets every file through.
  CHAR16 *FileType;
  // Asked whenever an entry is chosen; TRUE closes the browser, and with no handler the first such
  // choice closes it.
  FILE_CHOSEN_HANDLER FileChosenHandler;
  // Owned here during a browse. It follows directories as well as files, since CreateFileOrFolder
  // takes it as the place to create in.
  EFI_DEVICE_PATH_PROTOCOL *ChosenPath;
  // The directory whose records the listing shows (shared by its entries);
  // closed when the listing is replaced or the explorer ends.
  EFI_FILE_PROTOCOL *ListedDirectory;
};

// The list head is unusable until FileExplorerSetUp links it to itself.
constinit EXPLORER_MENU mMenu = {kMenuSignature, {nullptr, nullptr}, 0};
// The values follow the order of the struct's fields, so the two have to change together.
constinit FILE_EXPLORER_STATE gFileExplorerPrivate = {
    kStateSignature, nullptr, nullptr,
    {StorelessExtractConfig, StorelessRouteConfig, FileExplorerCallback},
    nullptr, &mMenu, nullptr, nullptr, nullptr, nullptr};

// A pool copy made by setup; it must live as long as it is installed on the driver handle.
VENDOR_PAGE_DEVICE_PATH *gHiiVendorDevicePath = nullptr;
// The path lengths are two little-endian bytes, hence the size in the first and 0 in the second.
// Setup fills in the vendor GUID on the copy.
constinit const VENDOR_PAGE_DEVICE_PATH kVendorPathTemplate = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, {}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

// All zero means that no name was typed; the create actions test for this and clear the buffer
// after use.
CHAR16 mNewFileName[kNameCharacters];
CHAR16 mNewFolderName[kNameCharacters];
// The two buffers of the last refresh are kept until the next refresh or teardown destroys them.
VOID *mStartOpCodeHandle = nullptr;
VOID *mEndOpCodeHandle = nullptr;
// The base of the listing now shown. Ids are made from it and turned back into indexes with it, so
// it may change only together with the form.
UINT16 mQuestionIdBase = 0;
UINTN mNewFileQuestionId = kNewFileIdFirst;
UINTN mNewFolderQuestionId = kNewFolderIdFirst;

// The next id of a "new" link's range; the range starts again when it is
// used up, so an id never reaches another range or the entries' bit.
EFI_QUESTION_ID TakeNewLinkId(UINTN *Counter, UINTN First) {
  // The id handed out is the value before the step. At 0x5FFF the next value is 0x5000 + (0x1000 %
  // 0x1000) = 0x5000.
  const EFI_QUESTION_ID Id = (EFI_QUESTION_ID)*Counter;
  *Counter = First + ((*Counter + 1 - First) % kNewIdRange);
  return Id;
}

// A pool copy of a string; NULL when memory runs out.
CHAR16 *DuplicateFileExplorerString(const CHAR16 *Source) {
  // StrSize counts bytes and includes the terminator, so the copy is a complete string.
  CHAR16 *Dest = (CHAR16 *)AllocatePoolCopy(StrSize(Source), Source);
  ASSERT(Dest != nullptr);
  return Dest;
}

// Works in place and changes only A to Z. Filter and extension both pass through it, which makes
// their comparison ignore case for those letters.
VOID LowerCaseString(CHAR16 *String) {
  for (; *String != 0; String++) {
    if (*String >= u'A' && *String <= u'Z') {
      *String = (CHAR16)(*String - u'A' + u'a');
    }
  }
}

// A new cleared entry with a cleared context; NULL when either allocation fails.
EXPLORER_ENTRY *NewFileExplorerEntry() {
  // Cleared memory matters: FreeFileExplorerEntry skips null fields, so an entry can be freed at
  // any stage of being filled.
  EXPLORER_ENTRY *Entry = (EXPLORER_ENTRY *)AllocateClearedPool(sizeof(EXPLORER_ENTRY));
  if (Entry == nullptr) {
    return nullptr;
  }
  Entry->FileContext = (EXPLORER_FILE_CONTEXT *)AllocateClearedPool(sizeof(EXPLORER_FILE_CONTEXT));
  if (Entry->FileContext == nullptr) {
    ReleasePool(Entry);
    return nullptr;
  }
  Entry->Signature = kEntrySignature;
  return Entry;
}

// Frees an entry with everything it owns; a volume entry's root is closed.
VOID FreeFileExplorerEntry(EXPLORER_ENTRY *Entry) {
  EXPLORER_FILE_CONTEXT *Context = Entry->FileContext;
  if (Context != nullptr) {
    if (Context->DevicePath != nullptr) {
      ReleasePool(Context->DevicePath);
    }
    if (Context->FileName != nullptr) {
      ReleasePool(Context->FileName);
    }
    // Other entries point at the shared ListedDirectory, and closing it once for each entry would
    // close the same handle repeatedly.
    if (Context->IsRoot && Context->FileHandle != nullptr) {
      Context->FileHandle->Close(Context->FileHandle);
    }
    ReleasePool(Context);
  }
  if (Entry->DisplayString != nullptr) {
    ReleasePool(Entry->DisplayString);
  }
  if (Entry->HelpString != nullptr) {
    ReleasePool(Entry->HelpString);
  }
  ReleasePool(Entry);
}

VOID FreeFileExplorerMenu(EXPLORER_MENU *Menu) {
  while (!IsListEmpty(&Menu->Head)) {
    EXPLORER_ENTRY *Entry = BASE_CR(GetFirstNode(&Menu->Head), EXPLORER_ENTRY, Link);
    // Unlinked before it is freed, since the list links live inside the entry.
    RemoveListEntry(&Entry->Link);
    FreeFileExplorerEntry(Entry);
  }
  Menu->MenuNumber = 0;
}

// Closes the directory of the listing shown, when there is one.
VOID CloseListedDirectory() {
  if (gFileExplorerPrivate.ListedDirectory != nullptr) {
    gFileExplorerPrivate.ListedDirectory->Close(gFileExplorerPrivate.ListedDirectory);
    // Cleared so that a second call does nothing and does not close the handle again.
    gFileExplorerPrivate.ListedDirectory = nullptr;
  }
}

// Walks the list from its head, so the cost grows with the index. The index must be below the
// menu's count; EntryOfQuestion checks that before it calls.
EXPLORER_ENTRY *GetExplorerEntry(EXPLORER_MENU *MenuOption, UINTN MenuNumber) {
  ASSERT(MenuNumber < MenuOption->MenuNumber);
  LIST_LINK *Node = GetFirstNode(&MenuOption->Head);
  for (UINTN Index = 0; Index < MenuNumber; Index++) {
    Node = GetNodeAfter(&MenuOption->Head, Node);
  }
  EXPLORER_ENTRY *Entry = BASE_CR(Node, EXPLORER_ENTRY, Link);
  ASSERT(Entry->Signature == kEntrySignature);
  return Entry;
}

// The entry a listing question stands for, or NULL when the id belongs to
// no entry of the listing now shown (a page the browser kept from before).
EXPLORER_ENTRY *EntryOfQuestion(EFI_QUESTION_ID QuestionId) {
  // With base 200, id 0x80C9 is 201 and gives index 1. After a rebuild with base 400 the same id
  // gives 201 - 400, which wraps to 65,337 in 16 bits and fails the count check.
  const UINT16 Index = (UINT16)((QuestionId & ~kEntryBit) - mQuestionIdBase);
  if (Index >= gFileExplorerPrivate.ExplorerMenu->MenuNumber) {
    return nullptr;
  }
  return GetExplorerEntry(gFileExplorerPrivate.ExplorerMenu, Index);
}

// Takes the path of the entry a question stands for as the path chosen.
EXPLORER_ENTRY *RememberChosenPath(EFI_QUESTION_ID QuestionId) {
  EXPLORER_ENTRY *Entry = EntryOfQuestion(QuestionId);
  if (Entry == nullptr) {
    return nullptr;
  }
  if (gFileExplorerPrivate.ChosenPath != nullptr) {
    ReleasePool(gFileExplorerPrivate.ChosenPath);
  }
  // A copy, because the entry and its own path are freed as soon as the listing is replaced. The
  // entry returned still belongs to the menu.
  gFileExplorerPrivate.ChosenPath = CloneDevicePath(Entry->FileContext->DevicePath);
  return Entry;
}

// Writes the listing of the menu between the labels of the listing form.
VOID RefreshFileExplorerForm() {
  if (mStartOpCodeHandle != nullptr) {
    DestroyOpCodeBuffer(mStartOpCodeHandle);
  }
  if (mEndOpCodeHandle != nullptr) {
    DestroyOpCodeBuffer(mEndOpCodeHandle);
  }
  // Both variables are assigned right after the old buffers are destroyed, so neither keeps a
  // stale handle even when a new buffer cannot be made.
  mStartOpCodeHandle = NewLabelledOpCodeBuffer(kListingLabel);
  mEndOpCodeHandle = NewLabelledOpCodeBuffer(kEndLabel);
  ASSERT(mStartOpCodeHandle != nullptr && mEndOpCodeHandle != nullptr);
  if (mStartOpCodeHandle == nullptr || mEndOpCodeHandle == nullptr) {
    // Without both buffers the form cannot be updated, and the page stays as it was.
    return;
  }
  EXPLORER_MENU *Menu = gFileExplorerPrivate.ExplorerMenu;
  // The entries' ids must keep bit 15 and stay below 0x10000: the base
  // starts again at 0 before base plus count would reach bit 15.
  UINTN Shown = Menu->MenuNumber < kEntryBit ? Menu->MenuNumber : kEntryBit - 1;
  // With 100 entries, base 32,400 gives 32,400 + 200 + 100 = 32,700, below 32,768, so the base
  // moves to 32,600. The next build would reach 32,900 and starts at 0 instead.
  if ((UINTN)mQuestionIdBase + kBaseStep + Shown >= kEntryBit) {
    mQuestionIdBase = 0;
  } else {
    mQuestionIdBase = (UINT16)(mQuestionIdBase + kBaseStep);
  }
  BOOLEAN NewLinksDone = FALSE;
  UINTN Index = 0;
  for (LIST_LINK *Node = GetFirstNode(&Menu->Head); !IsListEnd(&Menu->Head, Node) && Index < Shown;
       Node = GetNodeAfter(&Menu->Head, Node), Index++) {
    EXPLORER_ENTRY *Entry = BASE_CR(Node, EXPLORER_ENTRY, Link);
    EXPLORER_FILE_CONTEXT *Context = Entry->FileContext;
    // The links go before the first entry that is not a volume, so the volume list does not offer
    // to create anything.
    if (!Context->IsRoot && !NewLinksDone) {
      NewLinksDone = TRUE;
      EmitGotoOpCode(mStartOpCodeHandle, kNewFileForm, STR_NEW_FILE, STR_NEW_FILE_HELP, EFI_IFR_FLAG_CALLBACK,
                     TakeNewLinkId(&mNewFileQuestionId, kNewFileIdFirst));
      EmitGotoOpCode(mStartOpCodeHandle, kNewFolderForm, STR_NEW_FOLDER, STR_NEW_FOLDER_HELP, EFI_IFR_FLAG_CALLBACK,
                     TakeNewLinkId(&mNewFolderQuestionId, kNewFolderIdFirst));
      EFI_IFR_TEXT Text = {};
      // An empty text line that sets the two links apart from the entries.
      Text.Statement.Prompt = STR_NULL;
      Text.Statement.Help = STR_NULL;
      EmitOpCode(mStartOpCodeHandle, &Text, EFI_IFR_TEXT_OP, sizeof(Text));
    }
    // Index counts entries only, not the links or the blank line. On the first listing of a browse
    // the base is 200, so the first volume gets 0x80C8.
    const EFI_QUESTION_ID Id = (EFI_QUESTION_ID)(mQuestionIdBase + Index + kEntryBit);
    if (!Context->IsDir) {
      EmitActionOpCode(mStartOpCodeHandle, Id, Entry->DisplayStringToken, STR_NULL, EFI_IFR_FLAG_CALLBACK, 0);
    } else {
      // A directory links to the form it is already on: the callback replaces the content, and the
      // browser then shows the same form again.
      EmitGotoOpCode(mStartOpCodeHandle, kListingForm, Entry->DisplayStringToken, STR_NULL, EFI_IFR_FLAG_CALLBACK,
                     Id);
    }
  }
  UpdateFormBetweenLabels(gFileExplorerPrivate.FeHiiHandle, &kFileExplorerFormSetGuid, kListingForm,
                          mStartOpCodeHandle, mEndOpCodeHandle);
}

// Reads a file information record of Type into new pool; NULL when none can be read.
VOID *ReadVolumeLabel(EFI_FILE_PROTOCOL *Root) {
  UINTN Size = 0;
  // The first call has no buffer and is expected to fail with EFI_BUFFER_TOO_SMALL, which reports
  // the size needed; any other result means there is no label to read.
  EFI_STATUS Status =
      Root->GetInfo(Root, const_cast<EFI_GUID *>(&gEfiFileSystemVolumeLabelInfoIdGuid), &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return nullptr;
  }
  // One spare zero character keeps the label terminated even if the driver's text is not.
  VOID *Info = AllocateClearedPool(Size + sizeof(CHAR16));
  if (Info == nullptr) {
    return nullptr;
  }
  Status = Root->GetInfo(Root, const_cast<EFI_GUID *>(&gEfiFileSystemVolumeLabelInfoIdGuid), &Size, Info);
  if (EFI_ERROR(Status)) {
    ReleasePool(Info);
    return nullptr;
  }
  return Info;
}

// The list of volumes. EFI_OUT_OF_RESOURCES when an entry cannot be made.
EFI_STATUS ListFileSystems() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // The status is not needed: when no volume is found Count stays 0, the loop is skipped and an
  // empty listing is shown.
  gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), nullptr, &Count,
                          &Handles);
  EXPLORER_MENU *Menu = gFileExplorerPrivate.ExplorerMenu;
  UINTN Appended = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EXPLORER_ENTRY *Entry = NewFileExplorerEntry();
    if (Entry == nullptr) {
      ReleasePool(Handles);
      // The count is brought into step with the entries already linked before the error returns;
      // BrowseForFile frees them.
      Menu->MenuNumber = Appended;
      return EFI_OUT_OF_RESOURCES;
    }
    EXPLORER_FILE_CONTEXT *Context = Entry->FileContext;
    Context->Handle = Handles[Index];
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    EFI_STATUS Status = gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid),
                                            (VOID **)&Volume);
    if (!EFI_ERROR(Status)) {
      Status = Volume->OpenVolume(Volume, &Context->FileHandle);
    }
    if (EFI_ERROR(Status) || Context->FileHandle == nullptr) {
      // A volume that cannot be opened is left out of the list, and the handle is cleared so that
      // nothing is closed for it.
      Context->FileHandle = nullptr;
      FreeFileExplorerEntry(Entry);
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *VolumePath = GetHandleDevicePath(Handles[Index]);
    // The path text serves as the second half of the displayed line; a volume without a path shows
    // empty brackets.
    Entry->HelpString = VolumePath != nullptr ? FormatDevicePathText(VolumePath, FALSE, TRUE) : nullptr;
    Context->FileName = DuplicateFileExplorerString(u"\\");
    Context->DevicePath = Context->FileName != nullptr ? BuildFileDevicePath(Handles[Index], Context->FileName) : nullptr;
    // From here on freeing the entry also closes the root, so the flag is set only after
    // OpenVolume has succeeded.
    Context->IsRoot = TRUE;
    Context->IsDir = TRUE;
    VOID *Label = ReadVolumeLabel(Context->FileHandle);
    const CHAR16 *Name = u"NO FILE SYSTEM INFO";
    if (Label != nullptr) {
      const CHAR16 *Text = ((EFI_FILE_SYSTEM_VOLUME_LABEL *)Label)->VolumeLabel;
      // Text points into Label, so Label may be released only after the display string has been
      // formatted.
      Name = Text[0] == 0 ? u"NO VOLUME LABEL" : Text;
    }
    Entry->DisplayString = (CHAR16 *)AllocateClearedPool(kVolumeDisplaySize);
    ASSERT(Entry->DisplayString != nullptr);
    if (Entry->DisplayString == nullptr || Context->FileName == nullptr) {
      if (Label != nullptr) {
        ReleasePool(Label);
      }
      FreeFileExplorerEntry(Entry);
      ReleasePool(Handles);
      Menu->MenuNumber = Appended;
      return EFI_OUT_OF_RESOURCES;
    }
    StrFormat(Entry->DisplayString, kVolumeDisplaySize, u"%s, [%s]", Name,
              Entry->HelpString != nullptr ? Entry->HelpString : u"");
    // The form refers to strings by token, so the text must be in the HII database before the form
    // is built.
    Entry->DisplayStringToken = StoreHiiString(gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString);
    if (Label != nullptr) {
      ReleasePool(Label);
    }
    InsertListTail(&Menu->Head, &Entry->Link);
    Appended++;
  }
  Menu->MenuNumber = Appended;
  if (Handles != nullptr) {
    ReleasePool(Handles);
  }
  // The count must be final here, because the refresh reads it to choose the id base.
  RefreshFileExplorerForm();
  return EFI_SUCCESS;
}

// Whether a file name passes the extension filter: no filter, a name
// without an extension, or an extension that occurs in the filter.
BOOLEAN PassesFilter(const CHAR16 *Name) {
  if (gFileExplorerPrivate.FileType == nullptr) {
    return TRUE;
  }
  const UINTN Length = StrLen(Name);
  UINTN Dot = 0;
  // Looks for the last dot and stops before the first character, so a name such as ".profile" has
  // no extension and passes. In "boot.efi" the dot is at 4 and the extension is ".efi".
  for (UINTN Index = Length; Index > 1; Index--) {
    if (Name[Index - 1] == u'.') {
      Dot = Index - 1;
      break;
    }
  }
  if (Dot == 0) {
    return TRUE;
  }
  CHAR16 *Extension = DuplicateFileExplorerString(Name + Dot);
  // When memory runs out the file is hidden rather than shown unfiltered.
  if (Extension == nullptr) {
    return FALSE;
  }
  LowerCaseString(Extension);
  // A substring search lets one filter name several extensions: with ".efi.img", the name "A.IMG"
  // becomes ".img" and is found.
  const BOOLEAN Passes = StrStr(gFileExplorerPrivate.FileType, Extension) != nullptr;
  ReleasePool(Extension);
  return Passes;
}

// Makes the entry of one directory record and appends it to the menu.
EFI_STATUS AppendRecordEntry(const EXPLORER_FILE_CONTEXT *Parent, EFI_FILE_PROTOCOL *Directory,
                             const EFI_FILE_INFO *Info) {
  EXPLORER_ENTRY *Entry = NewFileExplorerEntry();
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EXPLORER_FILE_CONTEXT *Context = Entry->FileContext;
  Context->Handle = Parent->Handle;
  // The parent's path is joined with the record's name, so the entry can be opened later without
  // its parent's context.
  Context->FileName = JoinExplorerPath(Parent->FileName, Info->FileName);
  if (Context->FileName == nullptr) {
    FreeFileExplorerEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  // Borrowed, not owned: the handle is the state's ListedDirectory and stays open for as long as
  // this listing is shown.
  Context->FileHandle = Directory;
  Context->DevicePath = BuildFileDevicePath(Context->Handle, Context->FileName);
  Context->IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  Context->IsRoot = FALSE;
  if (Context->IsDir) {
    // Three extra characters hold the two angle brackets and the terminator, and the factor 2
    // turns characters into bytes: "EFI" needs 2 * (3 + 3) = 12.
    const UINTN Size = 2 * (StrLen(Info->FileName) + 3);
    Entry->DisplayString = (CHAR16 *)AllocateClearedPool(Size);
    if (Entry->DisplayString != nullptr) {
      StrFormat(Entry->DisplayString, Size, u"<%s>", Info->FileName);
    }
  } else {
    Entry->DisplayString = DuplicateFileExplorerString(Info->FileName);
  }
  if (Entry->DisplayString == nullptr) {
    FreeFileExplorerEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->DisplayStringToken = StoreHiiString(gFileExplorerPrivate.FeHiiHandle, 0, Entry->DisplayString);
  InsertListTail(&gFileExplorerPrivate.ExplorerMenu->Head, &Entry->Link);
  // Raised for each entry linked, so the menu is consistent even if a later record fails.
  gFileExplorerPrivate.ExplorerMenu->MenuNumber++;
  return EFI_SUCCESS;
}

// Replaces the listing with the directory (or volume) of the entry chosen:
// its directories first, then its files that pass the filter.
EFI_STATUS ListDirectory(EXPLORER_ENTRY *Chosen) {
  EXPLORER_MENU *Menu = gFileExplorerPrivate.ExplorerMenu;
  // The chosen entry is taken out first, because its context is still needed after the rest of the
  // menu has been freed.
  RemoveListEntry(&Chosen->Link);
  FreeFileExplorerMenu(Menu);
  EXPLORER_FILE_CONTEXT *Context = Chosen->FileContext;
  EFI_FILE_PROTOCOL *NewDir = nullptr;
  // For an entry that is not a volume, FileHandle is the directory listed until now, so this Open
  // must come before CloseListedDirectory.
  EFI_STATUS Status = Context->FileHandle->Open(Context->FileHandle, &NewDir, Context->FileName, EFI_FILE_MODE_READ, 0);
  // The previous listing's directory is not needed any more: its entries
  // are gone.
  if (!Context->IsRoot) {
    Context->FileHandle = nullptr;
  }
  CloseListedDirectory();
  if (EFI_ERROR(Status)) {
    // For a volume entry this also closes the volume's root; the menu is already empty, so the
    // refresh shows an empty page.
    FreeFileExplorerEntry(Chosen);
    RefreshFileExplorerForm();  // no entry of the freed listing stays on the page
    return Status;
  }
  // Stored before anything else can fail, so the new directory is closed later on every path.
  gFileExplorerPrivate.ListedDirectory = NewDir;
  EFI_FILE_INFO *Info = (EFI_FILE_INFO *)AllocateClearedPool(kFileInfoBufferSize);
  if (Info == nullptr) {
    FreeFileExplorerEntry(Chosen);
    RefreshFileExplorerForm();
    return EFI_OUT_OF_RESOURCES;
  }
  Status = EFI_SUCCESS;
  // The directory is read twice, first for its directories and then for its files, which gives the
  // order without sorting.
  for (UINTN Pass = 0; Pass < 2 && !EFI_ERROR(Status); Pass++) {
    // Position 0 makes a directory start over with its first record; without it the second pass
    // would find nothing.
    NewDir->SetPosition(NewDir, 0);
    for (;;) {
      // Read replaces Size with the length of the record, so the full buffer size has to be set
      // again each time.
      UINTN Size = kFileInfoBufferSize;
      // A size of 0 marks the end of the directory, and a read error ends the pass in the same
      // way.
      if (EFI_ERROR(NewDir->Read(NewDir, &Size, Info)) || Size == 0) {
        break;
      }
      const BOOLEAN IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      // The filter applies to files only, so directories can be entered whatever they are called.
      if ((Pass == 0 && !IsDir) || (Pass == 1 && (IsDir || !PassesFilter(Info->FileName)))) {
        continue;
      }
      Status = AppendRecordEntry(Context, NewDir, Info);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
  }
  ReleasePool(Info);
  if (EFI_ERROR(Status)) {
    // A listing that could not be completed is dropped as a whole instead of being shown in part.
    FreeFileExplorerMenu(Menu);
  }
  RefreshFileExplorerForm();
  // Freed last, because Context was the parent of each record appended above.
  FreeFileExplorerEntry(Chosen);
  return Status;
}

// Creates a file or folder of Name in the directory entered last (the path
// chosen last); on success that path becomes the new one's.
EFI_STATUS CreateFileOrFolder(const CHAR16 *Name, BOOLEAN IsFile) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = gFileExplorerPrivate.ChosenPath;
  if (Rest == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Device = nullptr;
  EFI_FILE_PROTOCOL *Dir = nullptr;
  // Rest starts as ChosenPath and is moved to the part behind the volume; ChosenPath itself keeps
  // its start and stays whole.
  EFI_STATUS Status = gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), &Rest, &Device);
  if (!EFI_ERROR(Status)) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
    Status = gBS->HandleProtocol(Device, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), (VOID **)&Volume);
    if (!EFI_ERROR(Status)) {
      Status = Volume->OpenVolume(Volume, &Dir);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Grows along with Dir: after each node it holds the full path of the directory that Dir has
  // open.
  PoolPointer<CHAR16> DirName(DuplicateFileExplorerString(u"\\"));
  if (!DirName) {
    Dir->Close(Dir);
    return EFI_OUT_OF_RESOURCES;
  }
  if (!IsDevicePathEnd(Rest)) {
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Copy(CloneDevicePath(Rest));
    if (!Copy) {
      Dir->Close(Dir);
      return EFI_OUT_OF_RESOURCES;
    }
    for (EFI_DEVICE_PATH_PROTOCOL *Node = Copy.Get(); !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
      // Anything other than a file-path node cannot be opened as a directory, so the walk ends
      // there.
      if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) {
        Dir->Close(Dir);
        return EFI_UNSUPPORTED;
      }
      const CHAR16 *NodeName = ((FILEPATH_DEVICE_PATH *)Node)->PathName;
      EFI_FILE_PROTOCOL *Next = nullptr;
      Status = Dir->Open(Dir, &Next, const_cast<CHAR16 *>(NodeName), EFI_FILE_MODE_READ, 0);
      // The parent is closed whether or not the open worked, so just one directory is open at a
      // time. After a failure Next is not an open file and nothing is left to close.
      Dir->Close(Dir);
      Dir = Next;
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // A leading backslash is skipped because the join adds its own. For a volume's node "\" this
      // leaves an empty name, and the result is "\" again.
      PoolPointer<CHAR16> Joined(JoinExplorerPath(DirName.Get(), NodeName[0] == u'\\' ? NodeName + 1 : NodeName));
      if (!Joined) {
        Dir->Close(Dir);
        return EFI_OUT_OF_RESOURCES;
      }
      DirName.Reset(Joined.Release());
    }
  }
  PoolPointer<CHAR16> NewPath(JoinExplorerPath(DirName.Get(), Name));
  if (!NewPath) {
    Dir->Close(Dir);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_PROTOCOL *Created = nullptr;
  // Create mode is valid only together with read and write. The path begins with a backslash, so
  // it is taken from the volume's root although it is opened through Dir.
  Status = Dir->Open(Dir, &Created, NewPath.Get(), EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                     IsFile ? 0 : EFI_FILE_DIRECTORY);
  Dir->Close(Dir);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Created->Close(Created);
  // The new path is made before the old one is released, so a failure here leaves ChosenPath
  // valid.
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFileDevicePath(Device, NewPath.Get());
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReleasePool(gFileExplorerPrivate.ChosenPath);
  gFileExplorerPrivate.ChosenPath = Path;
  return EFI_SUCCESS;
}

// Copies the name typed into a name question into its buffer.
EFI_STATUS KeepTypedName(EFI_STRING_ID StringId, CHAR16 *Buffer) {
  PoolPointer<CHAR16> Typed(FetchHiiString(gFileExplorerPrivate.FeHiiHandle, StringId, nullptr));
  if (!Typed) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing the buffer first means that a cleared or shorter name leaves no characters of an
  // earlier one behind.
  ZeroBytes(Buffer, kNameCharacters * sizeof(CHAR16));
  // A longer name is cut to 19 characters, which leaves room for the terminator.
  StrCopyNS(Buffer, kNameCharacters, Typed.Get(), kNameCharacters - 1);
  return EFI_SUCCESS;
}

// A directory is entered on CHANGING, before the browser moves to the target form, so that the
// form has its new content by then. Typed names, create and discard actions and the choice of an
// entry are handled on CHANGED. Other actions are refused.
EFIAPI EFI_STATUS FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    if (Value == nullptr || ActionRequest == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    switch (QuestionId) {
      case kNewFileName:
        return KeepTypedName(Value->string, mNewFileName);
      case kNewFolderName:
        return KeepTypedName(Value->string, mNewFolderName);
      case kCreateFile:
      case kCreateFolder: {
        CHAR16 *Name = QuestionId == kCreateFile ? mNewFileName : mNewFolderName;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
        // With no name typed nothing is created, but the form is left all the same.
        if (!IsAllZero(Name, kNameCharacters * sizeof(CHAR16))) {
          CreateFileOrFolder(Name, QuestionId == kCreateFile);
          // Cleared after use so that the next new file or folder does not start with this name.
          ZeroBytes(Name, kNameCharacters * sizeof(CHAR16));
        }
        return EFI_SUCCESS;
      }
      case kDiscardFile:
      case kDiscardFolder:
        ZeroBytes(QuestionId == kDiscardFile ? mNewFileName : mNewFolderName, kNameCharacters * sizeof(CHAR16));
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
        return EFI_SUCCESS;
      default:
        break;
    }
    // A directory entered on CHANGING has replaced the listing and moved the base. An old id such
    // as 0x80C9 then lies outside the new listing, so the handler is not asked about it.
    if ((QuestionId & kEntryBit) != 0 && RememberChosenPath(QuestionId) != nullptr) {
      // The handler only looks at the path, which stays owned here; FALSE keeps the browser open
      // for another choice.
      if (gFileExplorerPrivate.FileChosenHandler == nullptr ||
          gFileExplorerPrivate.FileChosenHandler(gFileExplorerPrivate.ChosenPath)) {
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      }
    }
    return EFI_SUCCESS;
  }
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The "new" links and the fixed questions lack bit 15 and need no work before the browser
  // follows them.
  if ((QuestionId & kEntryBit) == 0) {
    return EFI_SUCCESS;
  }
  // The path is remembered for directories too, so that a file created next goes into the
  // directory just entered.
  EXPLORER_ENTRY *Entry = RememberChosenPath(QuestionId);
  // A file needs nothing yet; it is reported to the handler when CHANGED arrives.
  if (Entry == nullptr || !Entry->FileContext->IsDir) {
    return EFI_SUCCESS;
  }
  return ListDirectory(Entry);
}

}  // namespace

// Returns a new pool string that the caller must free, or NULL when the size would overflow or
// memory runs out. Neither input is changed.
EFIAPI CHAR16 *JoinExplorerPath(const CHAR16 *Dir, const CHAR16 *Name) {
  const UINTN DirSize = StrSize(Dir);
  const UINTN NameSize = StrSize(Name);
  // The check is made by subtraction, since adding the sizes first could already wrap around.
  if (DirSize > MAX_UINTN - NameSize - 2) {
    return nullptr;
  }
  // Sizes are in bytes: 2 makes room for the separator, and as both sizes count a terminator there
  // is one character to spare.
  const UINTN Size = DirSize + NameSize + 2;
  CHAR16 *Str = (CHAR16 *)AllocateClearedPool(Size);
  ASSERT(Str != nullptr);
  if (Str == nullptr) {
    return nullptr;
  }
  const UINTN Characters = Size / sizeof(CHAR16);
  StrCopyS(Str, Characters, Dir);
  // The root already ends in a backslash: "\" and "EFI" give "\EFI", while "\EFI" and "BOOT" need
  // one between them.
  if (StrCompare(Dir, u"\\") != 0) {
    StrAppendS(Str, Characters, u"\\");
  }
  StrAppendS(Str, Characters, Name);
  // One scan from the left, remembering the backslash before the element
  // at hand: "\..\" drops that element, "\.\" drops itself.
  UINTN LastSlash = 0;
  // "\a\b" joined with "..\c" is "\a\b\..\c". At index 4 the tail "\c" is moved to LastSlash, 2,
  // which leaves "\a\c". A ".." at the very end has no closing backslash and stays.
  for (UINTN Index = 0; Str[Index] != 0;) {
    // The tests run from left to right and stop at the first mismatch, so the look-ahead does not
    // go past the terminator.
    if (Str[Index] == u'\\' && Str[Index + 1] == u'.' && Str[Index + 2] == u'.' && Str[Index + 3] == u'\\') {
      CopyBytes(Str + LastSlash, Str + Index + 3, StrSize(Str + Index + 3));
      Index = LastSlash + 1;
    } else if (Str[Index] == u'\\' && Str[Index + 1] == u'.' && Str[Index + 2] == u'\\') {
      CopyBytes(Str + Index, Str + Index + 2, StrSize(Str + Index + 2));
      // Stepping back lets the scan meet the backslash at this place again and record it as
      // LastSlash.
      Index = LastSlash + 1;
    } else {
      if (Str[Index] == u'\\') {
        LastSlash = Index;
      }
      Index++;
    }
  }
  return Str;
}

EFIAPI EFI_STATUS BrowseForFile(const CHAR16 *FileType, FILE_CHOSEN_HANDLER Handler, EFI_DEVICE_PATH_PROTOCOL **File) {
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *File = nullptr;
  // Both are set by FileExplorerSetUp; without them there is no form to show or no browser to show
  // it.
  if (gFileExplorerPrivate.FormBrowser == nullptr || gFileExplorerPrivate.FeHiiHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  mQuestionIdBase = 0;
  // Starts empty, so leaving the form without choosing anything returns success with *File still
  // NULL.
  gFileExplorerPrivate.ChosenPath = nullptr;
  gFileExplorerPrivate.FileChosenHandler = Handler;
  gFileExplorerPrivate.FileType = nullptr;
  if (FileType != nullptr) {
    // Copied because the filter is turned to lower case in place and the caller's string must not
    // change.
    gFileExplorerPrivate.FileType = DuplicateFileExplorerString(FileType);
    ASSERT(gFileExplorerPrivate.FileType != nullptr);
    if (gFileExplorerPrivate.FileType == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    LowerCaseString(gFileExplorerPrivate.FileType);
  }
  EFI_STATUS Status = ListFileSystems();
  if (!EFI_ERROR(Status)) {
    // Returns only when the user leaves the form; all calls to FileExplorerCallback for this
    // browse happen inside it.
    Status = gFileExplorerPrivate.FormBrowser->SendForm(gFileExplorerPrivate.FormBrowser,
                                                        &gFileExplorerPrivate.FeHiiHandle, 1,
                                                        const_cast<EFI_GUID *>(&kFileExplorerFormSetGuid), 0,
                                                        nullptr, nullptr);
    Status = EFI_SUCCESS;  // what the browser returns says nothing about the file
  }
  // Ownership of the path passes to the caller, who must free it. A user who entered a directory
  // and then left gets that directory's path.
  if (!EFI_ERROR(Status)) {
    *File = gFileExplorerPrivate.ChosenPath;
  } else if (gFileExplorerPrivate.ChosenPath != nullptr) {
    ReleasePool(gFileExplorerPrivate.ChosenPath);
  }
  // Cleared without being freed, since the path has either been handed over or already been
  // released.
  gFileExplorerPrivate.ChosenPath = nullptr;
  if (gFileExplorerPrivate.FileType != nullptr) {
    ReleasePool(gFileExplorerPrivate.FileType);
    gFileExplorerPrivate.FileType = nullptr;
  }
  // The entries go first because they still refer to the directory closed on the next line.
  FreeFileExplorerMenu(gFileExplorerPrivate.ExplorerMenu);
  CloseListedDirectory();
  return Status;
}

// Runs once before BrowseForFile. It installs the path and the callback protocol on a new handle,
// publishes the forms and strings there and looks for the form browser.
EFIAPI EFI_STATUS FileExplorerSetUp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gHiiVendorDevicePath = (VENDOR_PAGE_DEVICE_PATH *)AllocatePoolCopy(sizeof(kVendorPathTemplate), &kVendorPathTemplate);
  ASSERT(gHiiVendorDevicePath != nullptr);
  if (gHiiVendorDevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The image's own GUID makes the path specific to this image, since the template's GUID is
  // empty.
  StoreGuid(&gHiiVendorDevicePath->Vendor.Guid, &gImageFileGuid);
  InitListHead(&mMenu.Head);
  mMenu.MenuNumber = 0;
  gFileExplorerPrivate.FeDriverHandle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gFileExplorerPrivate.FeDriverHandle, &gEfiDevicePathProtocolGuid, gHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &gFileExplorerPrivate.FeConfigAccess, nullptr);
  // The same device path is already installed in the system. Setup still succeeds, but the HII and
  // browser pointers are not set here, so BrowseForFile answers EFI_NOT_FOUND.
  if (Status == EFI_ALREADY_STARTED) {
    gFileExplorerPrivate.FeDriverHandle = nullptr;
    return EFI_SUCCESS;
  }
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    gFileExplorerPrivate.FeDriverHandle = nullptr;
    return Status;
  }
  // Needs the driver handle made above, through which the browser finds the callback protocol of
  // the form set.
  gFileExplorerPrivate.FeHiiHandle = PublishHiiPackages(&kFileExplorerFormSetGuid, gFileExplorerPrivate.FeDriverHandle,
                                                        &kFormsPackage, FileExplorerLibStrings, nullptr);
  ASSERT(gFileExplorerPrivate.FeHiiHandle != nullptr);
  Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiFormBrowser2ProtocolGuid), nullptr,
                               (VOID **)&gFileExplorerPrivate.FormBrowser);
  // A missing browser does not fail the setup; BrowseForFile checks the pointer and reports it
  // then.
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS FileExplorerTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ASSERT(gHiiVendorDevicePath != nullptr);
  // NULL when setup did not install anything, in which case there is nothing to take back.
  if (gFileExplorerPrivate.FeDriverHandle != nullptr) {
    // The protocols must be gone before the device path they refer to is freed at the end.
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        gFileExplorerPrivate.FeDriverHandle, &gEfiDevicePathProtocolGuid, gHiiVendorDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &gFileExplorerPrivate.FeConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    if (gFileExplorerPrivate.FeHiiHandle != nullptr) {
      RemoveHiiPackageList(gFileExplorerPrivate.FeHiiHandle);
      gFileExplorerPrivate.FeHiiHandle = nullptr;
    }
    gFileExplorerPrivate.FeDriverHandle = nullptr;
  }
  // The buffers exist only if a listing was built, which may not have happened; clearing the
  // pointers keeps a second teardown from destroying them again.
  if (mStartOpCodeHandle != nullptr) {
    DestroyOpCodeBuffer(mStartOpCodeHandle);
    mStartOpCodeHandle = nullptr;
  }
  if (mEndOpCodeHandle != nullptr) {
    DestroyOpCodeBuffer(mEndOpCodeHandle);
    mEndOpCodeHandle = nullptr;
  }
  if (gHiiVendorDevicePath != nullptr) {
    EFI_STATUS Status = gBS->FreePool(gHiiVendorDevicePath);
    ASSERT_EFI_ERROR(Status);
    gHiiVendorDevicePath = nullptr;
  }
  return EFI_SUCCESS;
}
