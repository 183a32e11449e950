// The console devices and serial terminals of the boot maintenance pages:
// their menus, the console selection, COM attribute and console output
// mode pages, and the console variables written at commit. A terminal
// takes part in a console as its serial port's path followed by a vendor
// node of its terminal type; its line settings live in the path's UART node.
#include "BmmConsole.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextOut.h>

#include "BootMaintenanceManagerUiLibStrings.h"

namespace {

constexpr UINTN kMenuSignature = SIGNATURE_32('m', 'e', 'n', 'u');
// Console variables are read again at the next boot, so WriteConsoleVariable stores them
// non-volatile; UEFI also requires boot service access wherever runtime access is asked for.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A compressed EISA ID: the low half 0x41D0 encodes the letters PNP and the high half 0x0501 is
// the product number, so the whole can be compared with an ACPI node's HID in one 32-bit load.
constexpr UINT32 kIsaSerialHid = 0x050141D0;  // PNP0501

// Pairs a setting's real value with the string shown for it. The store and the browser's options
// hold the row's index, not Value, so the order of a table's rows is part of its meaning.
struct TableRow {
  UINT64 Value;
  EFI_STRING_ID StringId;
};
// Rows run from the fastest rate down: row 0 is 115200 and row 4 is 9600. BuildComAttributePage
// offers row 0 as the default, so a row put in front would change that default.
constexpr TableRow kBaudRates[] = {{115200, STR_053}, {57600, STR_054}, {38400, STR_055}, {19200, STR_056},
                                   {9600, STR_057},   {7200, STR_058},  {4800, STR_059},  {3600, STR_060},
                                   {2400, STR_061},   {2000, STR_062},  {1800, STR_063},  {1200, STR_064},
                                   {600, STR_065},    {300, STR_066},   {150, STR_067},   {134, STR_068},
                                   {110, STR_069},    {75, STR_070},    {50, STR_071}};
// Row 3 is 8 data bits; BuildComAttributePage names that row by number as its default.
constexpr TableRow kDataBits[] = {{5, STR_072}, {6, STR_073}, {7, STR_074}, {8, STR_075}};
// The values are EFI_PARITY_TYPE numbers, 1 (no parity) to 5 (space). A port that reports 0, the
// default parity, matches no row, and RowOf gives it row 0.
constexpr TableRow kParities[] = {{1, STR_076}, {2, STR_077}, {3, STR_078}, {4, STR_079}, {5, STR_080}};
// EFI_STOP_BITS_TYPE numbers: 1 is one stop bit, 2 is one and a half and 3 is two, so the value
// must not be read as a count of bits.
constexpr TableRow kStopBits[] = {{1, STR_081}, {2, STR_082}, {3, STR_083}};
// Must keep as many rows as TerminalTypeGuid, in the same order: the page is built with
// kTerminalTypes as this table's length, and the chosen row later indexes the GUIDs.
constexpr TableRow kTerminalTypeRows[] = {{0, STR_084}, {1, STR_085}, {2, STR_086}, {3, STR_087}, {4, STR_088}};
// Flow control travels between the store and the terminal entry, but StoreLineSettings has no
// place for it in the UART node, so it does not reach the console variables from here.
constexpr TableRow kFlowControls[] = {{0, STR_095}, {1, STR_094}};

// Indexed by TERMINAL_CONTEXT.TerminalType. The GUID goes into the vendor node that ends a
// terminal's path, and IsTerminalInstance recognises a terminal by finding one of these there.
constexpr EFI_GUID TerminalTypeGuid[] = {
    {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},
    {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},
    {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}},
    {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}},
    {0x7D916D80, 0x5BB1, 0x458C, {0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}}};
constexpr UINTN kTerminalTypes = ARRAY_SIZE(TerminalTypeGuid);

// The questions of the COM attribute page, by terminal index.
constexpr EFI_QUESTION_ID kBaudRateQuestion = 0x19EC;
// The per-terminal question blocks start 100 apart (0x19EC, 0x1A50, 0x1AB4 and so on) and the
// terminal index is added to the start. An index of 100 or more would run into the next block.
constexpr EFI_QUESTION_ID kDataBitsQuestion = 0x1A50;
constexpr EFI_QUESTION_ID kStopBitsQuestion = 0x1AB4;
constexpr EFI_QUESTION_ID kParityQuestion = 0x1B18;
constexpr EFI_QUESTION_ID kTerminalTypeQuestion = 0x1B7C;
constexpr EFI_QUESTION_ID kFlowControlQuestion = 0x1BE0;
// First check box of a console; devices come first and terminals follow in the same block. These
// three blocks are also 100 apart, and ConsoleQuestionChanged tells the consoles apart by range.
constexpr EFI_QUESTION_ID kConInCheckQuestion = 0x140E;
constexpr EFI_QUESTION_ID kConOutCheckQuestion = 0x1472;
constexpr EFI_QUESTION_ID kErrOutCheckQuestion = 0x14D6;
constexpr EFI_QUESTION_ID kConsoleOutModeQuestion = 0x1C64;

// The node after which the path's UART node lies, when that one is an ISA
// serial ACPI node; the UART node itself in *Uart.
const UINT8 *IsaSerialNodeBeforeUart(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 **Uart) {
  const EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
  // The serial node must come directly before the UART node, so the loop remembers one node back.
  // Node sizes are checked before fields are read, because a path from a variable may hold short
  // nodes.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_UART_DP &&
        DevicePathNodeSize(Node) >= sizeof(UART_DEVICE_PATH) && Previous != nullptr &&
        DevicePathType(Previous) == ACPI_DEVICE_PATH && DevicePathSubType(Previous) == ACPI_DP &&
        DevicePathNodeSize(Previous) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        LoadU32((const UINT8 *)Previous + 4) == kIsaSerialHid) {
      // Uart points into the caller's path, not into a copy, so writing through it changes that
      // path in place. Callers that need just the serial node pass NULL.
      if (Uart != nullptr) {
        *Uart = (UINT8 *)Node;
      }
      return (const UINT8 *)Previous;
    }
    Previous = Node;
  }
  return nullptr;
}

// The terminal entry of a serial node's UID, or NULL.
TERMINAL_CONTEXT *TerminalOfUid(UINT32 Uid) {
  // The UID is used directly as the position in the menu. This fits because BuildTerminalMenu
  // sorts by UID, and it holds as long as the listed ports' UIDs run 0, 1, 2 without a gap. A path
  // naming a port beyond the list gives NULL.
  if (Uid >= TerminalMenu.MenuNumber) {
    return nullptr;
  }
  return (TERMINAL_CONTEXT *)GetBmmMenuEntry(&TerminalMenu, Uid)->Context;
}

// Writes a terminal's line settings into a UART node.
VOID StoreLineSettings(UINT8 *Uart, const TERMINAL_CONTEXT *Terminal) {
  // Offsets of the packed UART node: header at 0, reserved at 4, 64-bit baud rate at 8, then one
  // byte each for data bits, parity and stop bits at 16, 17 and 18. ReadTerminalAttributes reads
  // the same offsets.
  StoreU64(Uart + 8, Terminal->BaudRate);
  Uart[16] = Terminal->DataBits;
  Uart[17] = Terminal->Parity;
  Uart[18] = Terminal->StopBits;
}

// Gives the UART node of Path the settings of the terminal its serial node
// names, and the terminal's own path too when AlsoTerminalPath.
VOID ApplyTerminalAttributes(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN AlsoTerminalPath) {
  UINT8 *Uart = nullptr;
  const UINT8 *Serial = IsaSerialNodeBeforeUart(Path, &Uart);
  if (Serial == nullptr) {
    return;
  }
  // The terminal is found from the path itself, so this works on any path that starts with a known
  // port, with or without the vendor node at its end. Other paths are left unchanged.
  TERMINAL_CONTEXT *Terminal = TerminalOfUid(LoadU32(Serial + 8));
  if (Terminal == nullptr) {
    return;
  }
  StoreLineSettings(Uart, Terminal);
  if (AlsoTerminalPath) {
    // The terminal's own path is the base for TerminalPathOfType, so updating it makes paths
    // joined later carry the new settings.
    UINT8 *Own = nullptr;
    if (IsaSerialNodeBeforeUart(Terminal->DevicePath, &Own) != nullptr) {
      StoreLineSettings(Own, Terminal);
    }
  }
}

// A terminal's path with the vendor node of a terminal type; NULL when
// memory runs out.
EFI_DEVICE_PATH_PROTOCOL *TerminalPathOfType(const TERMINAL_CONTEXT *Terminal, UINTN Type) {
  // The length is 20 bytes, a 4-byte header and a 16-byte GUID, given as low byte and high byte.
  // Type must be below kTerminalTypes, as it indexes the GUID table unchecked.
  VENDOR_DEVICE_PATH Node = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}},
                             TerminalTypeGuid[Type]};
  return JoinDevicePathNode(Terminal->DevicePath, (const EFI_DEVICE_PATH_PROTOCOL *)&Node);
}

// The index of the row whose value is Value; 0 when none is.
UINT8 RowOf(const TableRow *Table, UINTN Rows, UINT64 Value) {
  // Row 0 doubles as the answer for a value that is not listed: a port running at 230400 is shown
  // as row 0, 115200.
  for (UINTN Index = 0; Index < Rows; Index++) {
    if (Table[Index].Value == Value) {
      return (UINT8)Index;
    }
  }
  return 0;
}

// The UID of the ISA serial node of a serial port's path, or ~0.
UINT32 SerialPortUid(EFI_HANDLE Handle) {
  // A handle without a path or without an ISA serial node yields ~0, which sorts it behind the
  // real ports in BuildTerminalMenu; the same test there then leaves it out.
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  const UINT8 *Serial = Path != nullptr ? IsaSerialNodeBeforeUart(Path, nullptr) : nullptr;
  return Serial != nullptr ? LoadU32(Serial + 8) : ~0u;
}

// Rebuilds the terminal menu from the serial ports present, with the line settings they run at
// now. The old entries go first, so when no port is found the menu ends up empty rather than
// stale. The other menus' terminal handling depends on this one being built before them.
VOID BuildTerminalMenu() {
  FreeBmmMenu(&TerminalMenu);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiSerialIoProtocolGuid), nullptr,
                                        &Count, &Handles))) {
    return;
  }
  // A selection sort on the ports' UIDs.
  for (UINTN First = 0; First + 1 < Count; First++) {
    UINTN Lowest = First;
    for (UINTN Other = First + 1; Other < Count; Other++) {
      if (SerialPortUid(Handles[Other]) < SerialPortUid(Handles[Lowest])) {
        Lowest = Other;
      }
    }
    EFI_HANDLE Swap = Handles[First];
    Handles[First] = Handles[Lowest];
    Handles[Lowest] = Swap;
  }
  for (UINTN Index = 0; Index < Count && TerminalMenu.MenuNumber < kMaxMenuEntries; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[Index]);
    EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
    // A port is offered when its path shows an ISA serial node before a UART node and its serial
    // protocol can be opened to read the current mode.
    if (Path == nullptr || IsaSerialNodeBeforeUart(Path, nullptr) == nullptr ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiSerialIoProtocolGuid),
                                      (VOID **)&Serial))) {
      continue;
    }
    BMM_MENU_ENTRY *Entry = NewBmmMenuEntry(kTerminalContext);
    // Out of memory ends the list early but still reaches the ReleasePool below, so the handle
    // buffer is not lost.
    if (Entry == nullptr) {
      break;
    }
    auto *Terminal = (TERMINAL_CONTEXT *)Entry->Context;
    Entry->OptionNumber = SerialPortUid(Handles[Index]);
    Terminal->DevicePath = CloneDevicePath(Path);
    Entry->DisplayString = DevicePathText(Path);
    Terminal->BaudRate = Serial->Mode->BaudRate;
    Terminal->DataBits = (UINT8)Serial->Mode->DataBits;
    Terminal->Parity = (UINT8)Serial->Mode->Parity;
    Terminal->StopBits = (UINT8)Serial->Mode->StopBits;
    // Both allocations are checked together after the fields are filled; an entry missing either
    // one is freed before it is linked, so the menu holds complete entries.
    if (Terminal->DevicePath == nullptr || Entry->DisplayString == nullptr) {
      FreeBmmMenuEntry(Entry);
      continue;
    }
    InsertListTail(&TerminalMenu.Head, &Entry->Link);
    TerminalMenu.MenuNumber++;
  }
  ReleasePool(Handles);
}

// Takes the line settings of the UART nodes of a console variable.
VOID ReadTerminalAttributes(const CHAR16 *Name) {
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Value;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Name, (VOID **)Value.Out(), nullptr)) || !Value) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Value.Get();
  UINTN Size = 0;
  // TakeNextDevicePathInstance moves Cursor on through the multi-instance value, which is NULL
  // after the last instance. Instances that are not ISA serial ports are passed over.
  while (Cursor != nullptr) {
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Instance(TakeNextDevicePathInstance(&Cursor, &Size));
    if (!Instance) {
      break;
    }
    UINT8 *Uart = nullptr;
    const UINT8 *Serial = IsaSerialNodeBeforeUart(Instance.Get(), &Uart);
    if (Serial == nullptr) {
      continue;
    }
    TERMINAL_CONTEXT *Terminal = TerminalOfUid(LoadU32(Serial + 8));
    if (Terminal == nullptr) {
      return;
    }
    // The settings go both into the entry's fields and into the UART node of its own path.
    // BuildConsoleAndTerminalMenus compares paths built from that node with the saved instances,
    // so the two have to agree.
    Terminal->BaudRate = LoadU64(Uart + 8);
    Terminal->DataBits = Uart[16];
    Terminal->Parity = Uart[17];
    Terminal->StopBits = Uart[18];
    UINT8 *Own = nullptr;
    if (IsaSerialNodeBeforeUart(Terminal->DevicePath, &Own) != nullptr) {
      StoreLineSettings(Own, Terminal);
    }
  }
}

// Whether a console instance is a terminal: a terminal vendor node after
// a UART node after an ISA serial node.
BOOLEAN IsTerminalInstance(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Before = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Last = nullptr;
  // The walk keeps the last two nodes before the end. For serial, UART, vendor it leaves Before on
  // the UART node and Last on the vendor node; a path with fewer than two nodes leaves Before NULL
  // and is refused below.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node) && !HasEndNodeType(Node);
       Node = AdvanceDevicePathNode(Node)) {
    Before = Last;
    Last = Node;
  }
  if (Last == nullptr || Before == nullptr || DevicePathType(Last) != MESSAGING_DEVICE_PATH ||
      DevicePathSubType(Last) != MSG_VENDOR_DP || DevicePathNodeSize(Last) < sizeof(VENDOR_DEVICE_PATH) ||
      DevicePathSubType(Before) != MSG_UART_DP) {
    return FALSE;
  }
  BOOLEAN Known = FALSE;
  for (const EFI_GUID &Guid : TerminalTypeGuid) {
    Known = Known || CompareGuid(&((const VENDOR_DEVICE_PATH *)Last)->Guid, &Guid);
  }
  return Known && IsaSerialNodeBeforeUart(Path, nullptr) != nullptr;
}

// Lists the devices a console may use, taken from the Devices variable, and marks those that the
// Console variable already holds. When Devices cannot be read, it returns before touching Menu,
// whose entries then stay as they were.
EFI_STATUS BuildConsoleMenu(BMM_MENU *Menu, const CHAR16 *Console, const CHAR16 *Devices) {
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> All;
  if (EFI_ERROR(ReadGlobalVariableAlloc(Devices, (VOID **)All.Out(), nullptr)) || !All) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Active;
  // The status is not needed: a console variable that does not exist leaves Active empty, and the
  // devices are then listed as not active.
  ReadGlobalVariableAlloc(Console, (VOID **)Active.Out(), nullptr);
  FreeBmmMenu(Menu);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = All.Get();
  UINTN Size = 0;
  // Index counts instances, not entries. If the first instance is a terminal and the second a
  // display, the display gets OptionNumber 1 although it is the first entry in the menu.
  for (UINTN Index = 0; Cursor != nullptr && Menu->MenuNumber < kMaxMenuEntries; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextDevicePathInstance(&Cursor, &Size);
    if (Instance == nullptr) {
      break;
    }
    if (IsTerminalInstance(Instance)) {
      ReleasePool(Instance);  // terminals are offered through the terminal menu
      continue;
    }
    BMM_MENU_ENTRY *Entry = NewBmmMenuEntry(kConsoleContext);
    if (Entry == nullptr) {
      ReleasePool(Instance);
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Context = (CONSOLE_CONTEXT *)Entry->Context;
    Entry->OptionNumber = Index;
    // The entry takes over Instance here, which is why the paths above release it themselves and
    // the ones below do not.
    Context->DevicePath = Instance;
    Context->IsActive = Active && MultiInstancePathContains(Active.Get(), Instance);
    Entry->DisplayString = DevicePathText(Instance);
    if (Entry->DisplayString == nullptr) {
      FreeBmmMenuEntry(Entry);
      continue;
    }
    Entry->DisplayStringToken = StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, Entry->DisplayString);
    Entry->HelpStringToken = Entry->DisplayStringToken;
    InsertListTail(&Menu->Head, &Entry->Link);
    Menu->MenuNumber++;
  }
  return EFI_SUCCESS;
}

// The check bytes of a console: its devices, then the terminals.
struct ConsoleKind {
  const CHAR16 *Name;
  BMM_MENU *Menu;
  UINT8 *Check;
  EFI_QUESTION_ID FirstQuestion;
  UINT16 Offset;
  UINT16 PageId;
};

// Which is 0 for ConIn, 1 for ConOut, and otherwise ErrOut; TerminalFlag uses the same numbering.
// Check points into the live store, so writes through the returned copy reach it. Offset must be
// the byte position of that same array in BMM_NV_DATA, because the browser addresses the check
// boxes by it.
ConsoleKind KindOf(UINTN Which) {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  switch (Which) {
    case 0:
      return {u"ConIn", &ConsoleInpMenu, Data.ConInCheck, kConInCheckQuestion, 526, 0x1009};
    case 1:
      return {u"ConOut", &ConsoleOutMenu, Data.ConOutCheck, kConOutCheckQuestion, 626, 0x100A};
    default:
      return {u"ErrOut", &ConsoleErrMenu, Data.ErrOutCheck, kErrOutCheckQuestion, 726, 0x100B};
  }
}

// Returns a reference, so the same call serves to read a terminal's membership in a console and to
// set it.
BOOLEAN &TerminalFlag(TERMINAL_CONTEXT *Terminal, UINTN Which) {
  return Which == 0 ? Terminal->IsConIn : (Which == 1 ? Terminal->IsConOut : Terminal->IsStdErr);
}

// The console and terminal flags of one console from its check bytes.
VOID CopyConsoleChecks(UINTN Which) {
  const ConsoleKind Kind = KindOf(Which);
  UINTN Index = 0;
  // Devices take the first bytes and terminals follow: with two devices and three terminals, bytes
  // 0 and 1 are devices and 2 to 4 terminals. Index is kept after the loop as the terminals'
  // start. BuildConsolePage and FillConsoleStore use this same layout.
  for (; Index < Kind.Menu->MenuNumber && Index < kMaxMenuEntries; Index++) {
    ((CONSOLE_CONTEXT *)GetBmmMenuEntry(Kind.Menu, Index)->Context)->IsActive = Kind.Check[Index] != 0;
  }
  for (UINTN Terminal = 0; Terminal < TerminalMenu.MenuNumber && Index + Terminal < kMaxMenuEntries; Terminal++) {
    TerminalFlag((TERMINAL_CONTEXT *)GetBmmMenuEntry(&TerminalMenu, Terminal)->Context, Which) =
        Kind.Check[Index + Terminal] != 0;
  }
}

// Every terminal takes its attributes from the store's COM arrays.
VOID TakeComAttributes() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  for (UINTN Index = 0; Index < TerminalMenu.MenuNumber && Index < kMaxMenuEntries; Index++) {
    auto *Terminal = (TERMINAL_CONTEXT *)GetBmmMenuEntry(&TerminalMenu, Index)->Context;
    // An index outside its table takes the table's first row.
    const auto Row = [](UINT8 Stored, UINTN Rows) { return (UINT8)(Stored < Rows ? Stored : 0); };
    // The index is kept for the form and the value looked up from it for the path; a stored baud
    // index of 4 becomes 9600. The limits here keep the table lookups below in range.
    Terminal->BaudRateIndex = Row(Data.COMBaudRate[Index], ARRAY_SIZE(kBaudRates));
    Terminal->DataBitsIndex = Row(Data.COMDataRate[Index], ARRAY_SIZE(kDataBits));
    Terminal->StopBitsIndex = Row(Data.COMStopBits[Index], ARRAY_SIZE(kStopBits));
    Terminal->ParityIndex = Row(Data.COMParity[Index], ARRAY_SIZE(kParities));
    Terminal->TerminalType = Row(Data.COMTerminalType[Index], kTerminalTypes);
    Terminal->FlowControl = Row(Data.COMFlowControl[Index], ARRAY_SIZE(kFlowControls));
    Terminal->BaudRate = kBaudRates[Terminal->BaudRateIndex].Value;
    Terminal->DataBits = (UINT8)kDataBits[Terminal->DataBitsIndex].Value;
    Terminal->StopBits = (UINT8)kStopBits[Terminal->StopBitsIndex].Value;
    Terminal->Parity = (UINT8)kParities[Terminal->ParityIndex].Value;
    // FALSE, since the path passed is already the terminal's own.
    ApplyTerminalAttributes(Terminal->DevicePath, FALSE);
  }
}

// Draws the check boxes of one console, devices before terminals. The entries' flags are the
// source: they are copied to the store as the boxes are emitted, so the page opens with the state
// last chosen, and CopyConsoleChecks brings later changes back.
VOID BuildConsolePage(UINTN Which) {
  const ConsoleKind Kind = KindOf(Which);
  ClearBmmPage(mBmmCallbackInfo->CurrentPageId);
  mBmmCallbackInfo->ShowCommitAction = TRUE;
  BeginBmmPage();
  UINTN Index = 0;
  for (; Index < Kind.Menu->MenuNumber && Index < kMaxMenuEntries && mStartOpCodeHandle != nullptr; Index++) {
    BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(Kind.Menu, Index);
    const BOOLEAN Active = ((CONSOLE_CONTEXT *)Entry->Context)->IsActive;
    Kind.Check[Index] = Active;
    // Question ID and store offset grow by the same index, which ties box n to check byte n. For
    // ConIn's third box that is question 0x1410 at offset 528.
    EmitCheckBoxOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)(Kind.FirstQuestion + Index), kVarStoreId,
                       (UINT16)(Kind.Offset + Index), Entry->DisplayStringToken, Entry->HelpStringToken,
                       EFI_IFR_FLAG_CALLBACK, Active ? EFI_IFR_CHECKBOX_DEFAULT : 0);
  }
  for (UINTN Terminal = 0; Terminal < TerminalMenu.MenuNumber && Index + Terminal < kMaxMenuEntries &&
                           mStartOpCodeHandle != nullptr;
       Terminal++) {
    BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(&TerminalMenu, Terminal);
    const BOOLEAN Member = TerminalFlag((TERMINAL_CONTEXT *)Entry->Context, Which);
    Kind.Check[Index + Terminal] = Member;
    EmitCheckBoxOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)(Kind.FirstQuestion + Index + Terminal), kVarStoreId,
                       (UINT16)(Kind.Offset + Index + Terminal), Entry->DisplayStringToken, Entry->HelpStringToken,
                       EFI_IFR_FLAG_CALLBACK, Member ? EFI_IFR_CHECKBOX_DEFAULT : 0);
  }
  EndBmmPage();
}

// Lists the terminals as links to the attribute page, form 0x1018. The links share that form, so
// the question ID, 0x5000 plus the terminal's index, is what tells ConsolePageOpened which one was
// chosen.
VOID BuildComPortList() {
  ClearBmmPage(mBmmCallbackInfo->CurrentPageId);
  mBmmCallbackInfo->ShowCommitAction = TRUE;
  BeginBmmPage();
  for (UINTN Index = 0; Index < TerminalMenu.MenuNumber && mStartOpCodeHandle != nullptr; Index++) {
    BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(&TerminalMenu, Index);
    EmitGotoOpCode(mStartOpCodeHandle, 0x1018, Entry->DisplayStringToken, STR_002, EFI_IFR_FLAG_CALLBACK,
                   (EFI_QUESTION_ID)(0x5000 + Index));
  }
  EndBmmPage();
}

// One one-of of the COM attribute page over a table.
VOID EmitComQuestion(EFI_QUESTION_ID Id, UINT16 Offset, EFI_STRING_ID Prompt, const TableRow *Table, UINTN Rows,
                     UINTN DefaultRow) {
  // The options are collected in a buffer of their own, because the one-of opcode takes them as a
  // finished block; without memory for it the question is left out.
  VOID *Options = CreateOpCodeBuffer();
  if (Options == nullptr) {
    return;
  }
  for (UINTN Row = 0; Row < Rows; Row++) {
    // The option's value is the row number in one byte, matching the UINT8 arrays of the store, so
    // a table may not grow beyond 256 rows.
    EmitOneOfOptionOpCode(Options, Table[Row].StringId, Row == DefaultRow ? EFI_IFR_OPTION_DEFAULT : 0,
                          EFI_IFR_TYPE_NUM_SIZE_8, Row);
  }
  EmitOneOfOpCode(mStartOpCodeHandle, Id, kVarStoreId, Offset, Prompt, Prompt, EFI_IFR_FLAG_CALLBACK,
                  EFI_IFR_NUMERIC_SIZE_1, Options);
  DestroyOpCodeBuffer(Options);
}

// Builds the line settings page of one terminal. An index past the menu gives a page without
// questions.
VOID BuildComAttributePage(UINTN Index) {
  // ConsoleQuestionChanged compares question IDs with this index, so it has to be set before the
  // page's questions can be answered.
  mBmmCallbackInfo->CurrentTerminal = Index;
  ClearBmmPage(mBmmCallbackInfo->CurrentPageId);
  mBmmCallbackInfo->ShowCommitAction = TRUE;
  BeginBmmPage();
  if (Index < TerminalMenu.MenuNumber && mStartOpCodeHandle != nullptr) {
    const UINT16 At = (UINT16)Index;
    // The literal offsets are the starts of the store's COM arrays, 100 bytes apart, with the
    // terminal index added: terminal 2 keeps its baud row at 2030. Parity is shown before stop
    // bits but lies after them in the store, at 2328 against 2228.
    EmitComQuestion((EFI_QUESTION_ID)(kBaudRateQuestion + At), (UINT16)(2028 + At), STR_049, kBaudRates,
                    ARRAY_SIZE(kBaudRates), 0);
    // Default row 3 is 8 data bits; with row 0 of the other tables the defaults come to 115200
    // baud, 8 data bits, no parity and one stop bit.
    EmitComQuestion((EFI_QUESTION_ID)(kDataBitsQuestion + At), (UINT16)(2128 + At), STR_050, kDataBits,
                    ARRAY_SIZE(kDataBits), 3);
    EmitComQuestion((EFI_QUESTION_ID)(kParityQuestion + At), (UINT16)(2328 + At), STR_051, kParities,
                    ARRAY_SIZE(kParities), 0);
    EmitComQuestion((EFI_QUESTION_ID)(kStopBitsQuestion + At), (UINT16)(2228 + At), STR_052, kStopBits,
                    ARRAY_SIZE(kStopBits), 0);
    EmitComQuestion((EFI_QUESTION_ID)(kTerminalTypeQuestion + At), (UINT16)(2428 + At), STR_047, kTerminalTypeRows,
                    kTerminalTypes, 0);
    EmitComQuestion((EFI_QUESTION_ID)(kFlowControlQuestion + At), (UINT16)(2528 + At), STR_048, kFlowControls,
                    ARRAY_SIZE(kFlowControls), 0);
  }
  EndBmmPage();
}

// The first ConOut text mode of the setup text size goes into the store.
VOID ReadConsoleOutModeIntoStore() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Mode numbers may have gaps, so a mode that QueryMode refuses is skipped. If no mode has the
  // setup size, the store keeps its earlier value.
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows)) && Columns == gSetupTextColumns &&
        Rows == gSetupTextRows) {
      mBmmCallbackInfo->BmmFakeNvData.ConsoleOutMode = (UINT16)Mode;
      return;
    }
  }
}

// Offers the text modes that ConOut accepts. Modes are counted first, and the current one is put
// into the store before the options are made, since the default option is found by comparing with
// it.
VOID BuildConsoleOutModePage() {
  ClearBmmPage(mBmmCallbackInfo->CurrentPageId);
  mBmmCallbackInfo->ShowCommitAction = TRUE;
  BeginBmmPage();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Valid = 0;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    Valid += EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows)) ? 0 : 1;
  }
  if (Valid == 0) {
    return;  // no mode to offer: the page stays without body and actions
  }
  ReadConsoleOutModeIntoStore();
  VOID *Options = CreateOpCodeBuffer();
  if (Options != nullptr && mStartOpCodeHandle != nullptr) {
    for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
      UINTN Columns = 0;
      UINTN Rows = 0;
      if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows))) {
        continue;
      }
      CHAR16 Text[50];
      StrFormat(Text, sizeof(Text), u"%d x %d", (UINT32)Columns, (UINT32)Rows);
      const EFI_STRING_ID Id = StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, Text);
      // The option's value is the mode number itself, not its place in the list, so refused modes
      // do not shift the choice and CommitConsoleOutMode can pass the stored value straight to
      // QueryMode.
      EmitOneOfOptionOpCode(Options, Id,
                            (UINT16)Mode == mBmmCallbackInfo->BmmFakeNvData.ConsoleOutMode ? EFI_IFR_OPTION_DEFAULT
                                                                                             : 0,
                            EFI_IFR_TYPE_NUM_SIZE_16, (UINT64)Mode);
    }
    // No callback flag here, unlike the other console questions: the choice rests in the store
    // until CommitConsoleOutMode reads it.
    EmitOneOfOpCode(mStartOpCodeHandle, kConsoleOutModeQuestion, kVarStoreId, 2660, STR_045, STR_045,
                    EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_NUMERIC_SIZE_2, Options);
  }
  if (Options != nullptr) {
    DestroyOpCodeBuffer(Options);
  }
  EndBmmPage();
}

}  // namespace

// The list heads start out pointing to themselves, which is an empty list, so the first build can
// free and walk the menus before anything was added.
BMM_MENU ConsoleInpMenu = {kMenuSignature, {&ConsoleInpMenu.Head, &ConsoleInpMenu.Head}, 0};
BMM_MENU ConsoleOutMenu = {kMenuSignature, {&ConsoleOutMenu.Head, &ConsoleOutMenu.Head}, 0};
BMM_MENU ConsoleErrMenu = {kMenuSignature, {&ConsoleErrMenu.Head, &ConsoleErrMenu.Head}, 0};
BMM_MENU TerminalMenu = {kMenuSignature, {&TerminalMenu.Head, &TerminalMenu.Head}, 0};

// Builds the four menus and then works out each terminal's settings, consoles and type. The
// terminal menu has to come first, as the later steps look terminals up in it, and the saved line
// settings must be in the terminals' paths before those are compared with the variables.
VOID BuildConsoleAndTerminalMenus() {
  BuildTerminalMenu();
  BuildConsoleMenu(&ConsoleInpMenu, u"ConIn", u"ConInDev");
  BuildConsoleMenu(&ConsoleOutMenu, u"ConOut", u"ConOutDev");
  BuildConsoleMenu(&ConsoleErrMenu, u"ErrOut", u"ErrOutDev");
  // A later variable overrides an earlier one: a port saved at 9600 in ConOut and at 115200 in
  // ErrOut ends with 115200.
  const CHAR16 *Variables[] = {u"ConOut", u"ConIn", u"ErrOut"};
  for (const CHAR16 *Name : Variables) {
    ReadTerminalAttributes(Name);
  }
  // Console membership and terminal type: the terminal's path with each
  // type's vendor node against the instances of the three variables.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Consoles[3];
  // This order must follow the Which numbering of TerminalFlag, 0 for ConIn, 1 for ConOut and 2
  // for ErrOut; it differs from the list above.
  const CHAR16 *Names[3] = {u"ConIn", u"ConOut", u"ErrOut"};
  for (UINTN Which = 0; Which < 3; Which++) {
    ReadGlobalVariableAlloc(Names[Which], (VOID **)Consoles[Which].Out(), nullptr);
  }
  for (UINTN Index = 0; Index < TerminalMenu.MenuNumber; Index++) {
    BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(&TerminalMenu, Index);
    auto *Terminal = (TERMINAL_CONTEXT *)Entry->Context;
    Terminal->IsConIn = Terminal->IsConOut = Terminal->IsStdErr = FALSE;
    Terminal->TerminalType = 0;
    // A terminal has one type for the three consoles. Types are tried upwards, so if it is saved
    // as type 1 in ConIn and type 3 in ConOut, both flags are set and type 3 is kept. With no
    // match it stays type 0 and belongs to no console.
    for (UINTN Type = 0; Type < kTerminalTypes; Type++) {
      PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(TerminalPathOfType(Terminal, Type));
      for (UINTN Which = 0; Path && Which < 3; Which++) {
        if (Consoles[Which] && MultiInstancePathContains(Consoles[Which].Get(), Path.Get())) {
          TerminalFlag(Terminal, Which) = TRUE;
          Terminal->TerminalType = (UINT8)Type;
        }
      }
    }
    Entry->DisplayStringToken = StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, Entry->DisplayString);
    Entry->HelpStringToken = Entry->DisplayStringToken;
  }
}

VOID FreeConsoleAndTerminalMenus() {
  BMM_MENU *Menus[] = {&ConsoleInpMenu, &ConsoleOutMenu, &ConsoleErrMenu, &TerminalMenu};
  for (BMM_MENU *Menu : Menus) {
    FreeBmmMenu(Menu);
  }
}

// Copies the state of the built menus into the store the forms are bound to, the opposite
// direction of CopyConsoleChecks and TakeComAttributes. The menus must have been built before, or
// the store receives nothing from them.
VOID FillConsoleStore() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  ReadConsoleOutModeIntoStore();
  for (UINTN Which = 0; Which < 3; Which++) {
    const ConsoleKind Kind = KindOf(Which);
    UINTN Index = 0;
    for (; Index < Kind.Menu->MenuNumber && Index < kMaxMenuEntries; Index++) {
      Kind.Check[Index] = ((CONSOLE_CONTEXT *)GetBmmMenuEntry(Kind.Menu, Index)->Context)->IsActive;
    }
    // More than the store holds: the terminals past its end are not offered.
    for (UINTN Terminal = 0; Terminal < TerminalMenu.MenuNumber && Index + Terminal < kMaxMenuEntries; Terminal++) {
      Kind.Check[Index + Terminal] =
          TerminalFlag((TERMINAL_CONTEXT *)GetBmmMenuEntry(&TerminalMenu, Terminal)->Context, Which);
    }
  }
  for (UINTN Index = 0; Index < TerminalMenu.MenuNumber && Index < kMaxMenuEntries; Index++) {
    auto *Terminal = (TERMINAL_CONTEXT *)GetBmmMenuEntry(&TerminalMenu, Index)->Context;
    // Settings are turned into row numbers here; 9600 baud with 8 data bits is stored as 4 and 3.
    Terminal->BaudRateIndex = RowOf(kBaudRates, ARRAY_SIZE(kBaudRates), Terminal->BaudRate);
    Terminal->DataBitsIndex = RowOf(kDataBits, ARRAY_SIZE(kDataBits), Terminal->DataBits);
    Terminal->ParityIndex = RowOf(kParities, ARRAY_SIZE(kParities), Terminal->Parity);
    Terminal->StopBitsIndex = RowOf(kStopBits, ARRAY_SIZE(kStopBits), Terminal->StopBits);
    Data.COMBaudRate[Index] = Terminal->BaudRateIndex;
    Data.COMDataRate[Index] = Terminal->DataBitsIndex;
    Data.COMParity[Index] = Terminal->ParityIndex;
    Data.COMStopBits[Index] = Terminal->StopBitsIndex;
    Data.COMTerminalType[Index] = Terminal->TerminalType;
    Data.COMFlowControl[Index] = Terminal->FlowControl;
  }
}

// Fills a page when its link is opened. The fixed IDs name the console, COM list and output mode
// pages; 0x5000 upwards are the links of BuildComPortList, so 0x5002 opens terminal 2. Other
// questions are ignored.
VOID ConsolePageOpened(EFI_QUESTION_ID QuestionId) {
  switch (QuestionId) {
    case 0x1009:
      BuildConsolePage(0);
      break;
    case 0x100A:
      BuildConsolePage(1);
      break;
    case 0x100B:
      BuildConsolePage(2);
      break;
    case 0x1017:
      BuildComPortList();
      break;
    case 0x1021:
      BuildConsoleOutModePage();
      break;
    default:
      if (QuestionId >= 0x5000 && QuestionId <= 0x5FFF) {
        BuildComAttributePage(QuestionId - 0x5000);
      }
      break;
  }
}

// Carries a changed answer from the store into the menu entries, which is where
// WriteConsoleVariable later looks. Nothing is written to a variable here.
VOID ConsoleQuestionChanged(EFI_QUESTION_ID QuestionId) {
  const UINTN Current = mBmmCallbackInfo->CurrentTerminal;
  EFI_QUESTION_ID FirstQuestions[] = {kBaudRateQuestion, kDataBitsQuestion, kStopBitsQuestion, kParityQuestion,
                                kTerminalTypeQuestion, kFlowControlQuestion};
  for (EFI_QUESTION_ID First : FirstQuestions) {
    // With terminal 2 open, its baud question is 0x19EC + 2 = 0x19EE. A match rereads the settings
    // of the terminals as a whole, not just the one that changed.
    if (QuestionId == First + Current) {
      TakeComAttributes();
    }
  }
  for (UINTN Which = 0; Which < 3; Which++) {
    const EFI_QUESTION_ID First = KindOf(Which).FirstQuestion;
    if (QuestionId >= First && QuestionId < First + kMaxMenuEntries) {
      CopyConsoleChecks(Which);
    }
  }
}

// Turns the stored mode into columns and rows and makes them the setup text size; the mode is not
// switched here. If ConOut refuses the mode, the old size stays and the error is returned.
EFI_STATUS CommitConsoleOutMode() {
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status =
      gST->ConOut->QueryMode(gST->ConOut, mBmmCallbackInfo->BmmFakeNvData.ConsoleOutMode, &Columns, &Rows);
  if (!EFI_ERROR(Status)) {
    gSetupTextColumns = (UINT32)Columns;
    gSetupTextRows = (UINT32)Rows;
  }
  return Status;
}

// Rebuilds one console variable from the entries marked active: devices first, in menu order, then
// the member terminals. PageId serves just to pick the terminal flag and must belong to the same
// console as Name and Menu.
EFI_STATUS WriteConsoleVariable(const CHAR16 *Name, BMM_MENU *Menu, UINT16 PageId) {
  const UINTN Which = PageId == 0x1009 ? 0 : (PageId == 0x100A ? 1 : 2);
  PoolPointer<VOID> Old;
  // The old value is read merely to learn whether the variable exists. A size of zero deletes it,
  // so the new one can be created with kNvBsRt; UEFI refuses to rewrite an existing variable with
  // different attributes.
  if (!EFI_ERROR(ReadGlobalVariableAlloc(Name, Old.Out(), nullptr))) {
    gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), 0, 0, nullptr);
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Value;
  for (UINTN Index = 0; Index < Menu->MenuNumber; Index++) {
    auto *Context = (CONSOLE_CONTEXT *)GetBmmMenuEntry(Menu, Index)->Context;
    if (Context->IsActive) {
      // The joined path is made from the old value before Reset replaces it. The first join starts
      // from an empty value, so the first chosen device becomes the first instance.
      Value.Reset(JoinDevicePathInstance(Value.Get(), Context->DevicePath));
    }
  }
  for (UINTN Index = 0; Index < TerminalMenu.MenuNumber; Index++) {
    auto *Terminal = (TERMINAL_CONTEXT *)GetBmmMenuEntry(&TerminalMenu, Index)->Context;
    if (!TerminalFlag(Terminal, Which)) {
      continue;
    }
    ASSERT(Terminal->TerminalType < kTerminalTypes);
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(TerminalPathOfType(Terminal, Terminal->TerminalType));
    ASSERT(Path);
    if (!Path) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The copy takes the terminal's current line settings, and so does the terminal's own path,
    // which keeps the entry in step with what is saved.
    ApplyTerminalAttributes(Path.Get(), TRUE);
    Value.Reset(JoinDevicePathInstance(Value.Get(), Path.Get()));
  }
  if (!Value) {
    return EFI_SUCCESS;  // nothing chosen: the variable stays deleted
  }
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt,
                          DevicePathTotalSize(Value.Get()), Value.Get());
}

// Writes the three variables in turn and stops at the first error, which is returned: if ConOut
// fails, ConIn has been replaced already and ErrOut is not touched.
EFI_STATUS WriteAllConsoleVariables() {
  EFI_STATUS Status = WriteConsoleVariable(u"ConIn", &ConsoleInpMenu, 0x1009);
  if (!EFI_ERROR(Status)) {
    Status = WriteConsoleVariable(u"ConOut", &ConsoleOutMenu, 0x100A);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteConsoleVariable(u"ErrOut", &ConsoleErrMenu, 0x100B);
  }
  return Status;
}
