// The platform self-test: an application that uses the platform the way
// real images do, through the system table it is given: the tables and
// their headers, pool and pages, protocols and their opens, timers polled
// and waited for, variables, and a child image loaded twice from beside its
// own file and started. Each check that fails prints its number on the debug
// port and ends the run with status 100 + that number.
//
// On success the status is the value of the non-volatile variable
// "RunCount", which every run increments: 1 on a fresh store, 2 on the run
// after, and so on.
//
// Load options: "PlatformSelfTest CHILD-FILE [exit|reset|takeover]"; "exit"
// ends through Exit instead of a return, "reset" through a shutdown reset
// with status 7 and the text "bye", "takeover" as an operating-system loader
// does, by exiting boot services with the key of the memory map it read.
#include "PlatformSelfTest.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>
#include <Protocol/LoadedImage.h>

namespace {

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
EFI_HANDLE gImageHandle;

PLATFORM_SELF_TEST_PROTOCOL mShared;
UINTN mTicks;

constexpr EFI_GUID kVendor = {0x0C1B7A49, 0x2E6D, 0x4F83, {0x9A, 0x52, 0x1D, 0x6E, 0x84, 0xB3, 0x07, 0xF9}};

// The number of the check that failed, 0 while all hold.
UINTN mFailed;

bool Check(UINTN Number, bool Holds) {
  if (!Holds && mFailed == 0) {
    mFailed = Number;
    SelfTestPrint("PlatformSelfTest: check ");
    SelfTestPrintNumber(Number);
    SelfTestPrint(" failed\n");
  }
  return Holds;
}

void EFIAPI CountTick(EFI_EVENT Event, VOID *Context) { (*(UINTN *)Context)++; }

// Whether a table's header holds the CRC of its HeaderSize bytes.
bool HeaderCrcHolds(EFI_TABLE_HEADER *Header) {
  UINT32 Saved = Header->CRC32;
  UINT32 Crc = 0;
  Header->CRC32 = 0;
  EFI_STATUS Status = gBS->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Saved;
  return !EFI_ERROR(Status) && Crc == Saved;
}

VOID *ConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (SelfTestSameGuid(gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

void CheckTables() {
  Check(1, gST->Hdr.Signature == EFI_SYSTEM_TABLE_SIGNATURE && gST->Hdr.Revision >= EFI_2_00_SYSTEM_TABLE_REVISION);
  Check(2, HeaderCrcHolds(&gST->Hdr) && HeaderCrcHolds(&gBS->Hdr) && HeaderCrcHolds(&gRT->Hdr));
  Check(3, gST->FirmwareVendor != nullptr && gST->FirmwareVendor[0] != 0);
  const EFI_GUID HobGuid = HOB_LIST_GUID;
  auto *HandOff = (EFI_HOB_HANDOFF_INFO_TABLE *)ConfigurationTable(HobGuid);
  Check(4, HandOff != nullptr && HandOff->Header.HobType == EFI_HOB_TYPE_HANDOFF &&
               HandOff->Version == EFI_HOB_HANDOFF_TABLE_VERSION);
  const EFI_GUID DxeGuid = DXE_SERVICES_TABLE_GUID;
  auto *Dxe = (EFI_DXE_SERVICES *)ConfigurationTable(DxeGuid);
  Check(5, Dxe != nullptr && Dxe->Hdr.Signature == DXE_SERVICES_SIGNATURE && HeaderCrcHolds(&Dxe->Hdr));
}

void CheckMemory() {
  UINT8 *Pool = nullptr;
  Check(10, !EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, 100, (VOID **)&Pool)) && Pool != nullptr &&
                (UINTN)Pool % 8 == 0);
  if (Pool != nullptr) {
    gBS->SetMem(Pool, 100, 0xA5);
    Check(11, Pool[0] == 0xA5 && Pool[99] == 0xA5);
    Check(12, !EFI_ERROR(gBS->FreePool(Pool)));
  }
  EFI_PHYSICAL_ADDRESS Pages = 0;
  Check(13, !EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages)) && Pages % 4096 == 0);
  if (Pages != 0) {
    ((UINT8 *)Pages)[2 * 4096 - 1] = 1;
    Check(14, !EFI_ERROR(gBS->FreePages(Pages, 2)));
  }
}

EFI_HANDLE InstallShared() {
  EFI_HANDLE Handle = nullptr;
  EFI_GUID Guid = PLATFORM_SELF_TEST_PROTOCOL_GUID;
  mShared.ParentImage = gImageHandle;
  Check(20, !EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &mShared)) &&
                Handle != nullptr);
  VOID *Found = nullptr;
  Check(21, !EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, &Found)) && Found == &mShared);
  VOID *Opened = nullptr;
  Check(22, !EFI_ERROR(gBS->OpenProtocol(Handle, &Guid, &Opened, gImageHandle, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER)) &&
                Opened == &mShared);
  Check(23, gBS->OpenProtocol(Handle, &Guid, &Opened, gImageHandle, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER) ==
                EFI_ALREADY_STARTED);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  Check(24, !EFI_ERROR(gBS->OpenProtocolInformation(Handle, &Guid, &Entries, &Count)) && Count == 1 &&
                Entries[0].AgentHandle == gImageHandle && Entries[0].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Entries != nullptr) {
    gBS->FreePool(Entries);
  }
  Check(25, !EFI_ERROR(gBS->CloseProtocol(Handle, &Guid, gImageHandle, Handle)));
  return Handle;
}

void CheckTimers() {
  // A relative timer, polled until it fires.
  EFI_EVENT Timer = nullptr;
  Check(30, !EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer)));
  Check(31, !EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, 100000)));  // 10 ms
  UINTN Polls = 0;
  while (gBS->CheckEvent(Timer) == EFI_NOT_READY && Polls < 100000000) {
    Polls++;
  }
  Check(32, Polls < 100000000);
  Check(33, gBS->CheckEvent(Timer) == EFI_NOT_READY);  // The check cleared it.
  // The same timer waited for.
  Check(34, !EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, 50000)));
  UINTN Index = 99;
  Check(35, !EFI_ERROR(gBS->WaitForEvent(1, &Timer, &Index)) && Index == 0);
  gBS->CloseEvent(Timer);
  // A periodic timer with a notify function, run while the code stalls.
  EFI_EVENT Periodic = nullptr;
  Check(36, !EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, &mTicks, &Periodic)));
  Check(37, !EFI_ERROR(gBS->SetTimer(Periodic, TimerPeriodic, 10000)));  // 1 ms
  for (UINTN Stalls = 0; mTicks < 3 && Stalls < 10000; Stalls++) {
    gBS->Stall(1000);
  }
  Check(38, mTicks >= 3);
  gBS->SetTimer(Periodic, TimerCancel, 0);
  gBS->CloseEvent(Periodic);
}

// Counts this run in "RunCount" and returns the new count (0 on failure).
UINT32 CheckVariables() {
  CHAR16 Name[] = u"RunCount";
  EFI_GUID Vendor = kVendor;
  UINT32 Count = 0;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &Vendor, &Attributes, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Check(40, Size == sizeof Count);
    Check(41, !EFI_ERROR(gRT->GetVariable(Name, &Vendor, nullptr, &Size, &Count)));
  } else {
    Check(42, Status == EFI_NOT_FOUND);
  }
  Count++;
  const UINT32 NvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Check(43, !EFI_ERROR(gRT->SetVariable(Name, &Vendor, NvBsRt, sizeof Count, &Count)));
  UINT32 Read = 0;
  Size = sizeof Read;
  Check(44, !EFI_ERROR(gRT->GetVariable(Name, &Vendor, &Attributes, &Size, &Read)) && Read == Count &&
                Attributes == NvBsRt);
  // A volatile variable, written and deleted.
  CHAR16 Scratch[] = u"Scratch";
  Check(45, !EFI_ERROR(gRT->SetVariable(Scratch, &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, (VOID *)"abc")));
  Check(46, !EFI_ERROR(gRT->SetVariable(Scratch, &Vendor, 0, 0, nullptr)));
  Size = sizeof Read;
  Check(47, gRT->GetVariable(Scratch, &Vendor, nullptr, &Size, &Read) == EFI_NOT_FOUND);
  // The walk finds "RunCount".
  CHAR16 Walk[64] = u"";
  EFI_GUID WalkGuid = {};
  bool Seen = false;
  for (;;) {
    UINTN WalkSize = sizeof Walk;
    if (EFI_ERROR(gRT->GetNextVariableName(&WalkSize, Walk, &WalkGuid))) {
      break;
    }
    Seen = Seen || (SelfTestSameString(Walk, Name) && SelfTestSameGuid(WalkGuid, Vendor));
  }
  Check(48, Seen);
  EFI_TIME Now = {};
  Check(49, !EFI_ERROR(gRT->GetTime(&Now, nullptr)) && Now.Year >= 1900 && Now.Month >= 1 && Now.Month <= 12);
  return mFailed == 0 ? Count : 0;
}

// Appends a file-path node and the end node to a device path.
void AppendFile(UINT8 *Path, UINTN Size, const CHAR16 *File, UINT8 *Out, UINTN Room) {
  UINTN Used = Size - END_DEVICE_PATH_LENGTH;
  for (UINTN Index = 0; Index < Used; Index++) {
    Out[Index] = Path[Index];
  }
  UINTN Length = SIZE_OF_FILEPATH_DEVICE_PATH;
  for (const CHAR16 *Char = File;; Char++) {
    Out[Used + Length] = (UINT8)*Char;
    Out[Used + Length + 1] = (UINT8)(*Char >> 8);
    Length += 2;
    if (*Char == 0) {
      break;
    }
  }
  Out[Used] = MEDIA_DEVICE_PATH;
  Out[Used + 1] = MEDIA_FILEPATH_DP;
  Out[Used + 2] = (UINT8)Length;
  Out[Used + 3] = (UINT8)(Length >> 8);
  UINT8 *End = Out + Used + Length;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = END_DEVICE_PATH_LENGTH;
  End[3] = 0;
}

UINTN PathSize(const UINT8 *Path) {
  UINTN Size = 0;
  for (;;) {
    UINTN Length = Path[Size + 2] | Path[Size + 3] << 8;
    Size += Length;
    if (Path[Size - Length] == END_DEVICE_PATH_TYPE || Length < 4) {
      return Size;
    }
  }
}

// Loads the child from beside this image's file, twice, and starts both
// loads: each is a fresh copy whose global counts one start.
void CheckChild(const CHAR16 *ChildFile) {
  EFI_GUID LoadedGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  UINT8 *DevicePath = nullptr;
  if (!Check(50, !EFI_ERROR(gBS->HandleProtocol(gImageHandle, &LoadedGuid, (VOID **)&Self)) &&
                     Self->SystemTable == gST && Self->ImageCodeType == EfiLoaderCode) ||
      !Check(51, !EFI_ERROR(gBS->HandleProtocol(Self->DeviceHandle, &PathGuid, (VOID **)&DevicePath)))) {
    return;
  }
  UINT8 ChildPath[512];
  AppendFile(DevicePath, PathSize(DevicePath), ChildFile, ChildPath, sizeof ChildPath);
  static CHAR16 kOptions[] = u"child";
  for (UINTN Round = 1; Round <= 2; Round++) {
    EFI_HANDLE Child = nullptr;
    if (!Check(52, !EFI_ERROR(gBS->LoadImage(FALSE, gImageHandle, (EFI_DEVICE_PATH_PROTOCOL *)ChildPath, nullptr, 0,
                                             &Child)))) {
      return;
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    Check(53, !EFI_ERROR(gBS->HandleProtocol(Child, &LoadedGuid, (VOID **)&Loaded)) &&
                  Loaded->ParentHandle == gImageHandle && Loaded->DeviceHandle == Self->DeviceHandle);
    Loaded->LoadOptions = kOptions;
    Loaded->LoadOptionsSize = sizeof kOptions;
    UINTN ExitDataSize = 0;
    CHAR16 *ExitData = nullptr;
    EFI_STATUS Status = gBS->StartImage(Child, &ExitDataSize, &ExitData);
    Check(54, Status == 1);  // The child's own start count, in a fresh copy.
    Check(55, mShared.ChildRuns == Round);
    Check(56, ExitData != nullptr && ExitDataSize == sizeof(u"bye") && SelfTestSameString(ExitData, u"bye"));
    if (ExitData != nullptr) {
      gBS->FreePool(ExitData);
    }
    // An application is unloaded when it ends.
    Check(57, gBS->HandleProtocol(Child, &LoadedGuid, (VOID **)&Loaded) != EFI_SUCCESS);
  }
  // A load that is never started is unloaded on request.
  EFI_HANDLE Unused = nullptr;
  Check(58, !EFI_ERROR(gBS->LoadImage(FALSE, gImageHandle, (EFI_DEVICE_PATH_PROTOCOL *)ChildPath, nullptr, 0,
                                      &Unused)) &&
                !EFI_ERROR(gBS->UnloadImage(Unused)));
  Check(59, gBS->StartImage(Unused, nullptr, nullptr) == EFI_INVALID_PARAMETER);
}

// The load options' words after the image's own name: the child's file name
// and the way to end.
void Words(CHAR16 *Options, UINTN Size, CHAR16 *&Child, CHAR16 *&Ending) {
  CHAR16 *Word[3] = {};
  UINTN Count = 0;
  const UINTN Length = Size / 2;
  for (UINTN Index = 0; Index < Length && Options[Index] != 0;) {
    while (Index < Length && Options[Index] == u' ') {
      Options[Index++] = 0;
    }
    if (Index < Length && Options[Index] != 0 && Count < 3) {
      Word[Count++] = &Options[Index];
    }
    while (Index < Length && Options[Index] != 0 && Options[Index] != u' ') {
      Index++;
    }
  }
  Child = Word[1];
  Ending = Word[2];
}

}  // namespace

IMAGE_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;

  EFI_GUID LoadedGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  CHAR16 *Child = nullptr, *Ending = nullptr;
  static CHAR16 Options[256];
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &LoadedGuid, (VOID **)&Self)) && Self->LoadOptions != nullptr &&
      Self->LoadOptionsSize <= sizeof Options) {
    gBS->CopyMem(Options, Self->LoadOptions, Self->LoadOptionsSize);
    Words(Options, Self->LoadOptionsSize, Child, Ending);
  }
  if (!Check(90, Child != nullptr)) {
    return 100 + mFailed;
  }

  CheckTables();
  CheckMemory();
  EFI_HANDLE SharedHandle = InstallShared();
  CheckTimers();
  const UINT32 Count = CheckVariables();
  CheckChild(Child);
  EFI_GUID SharedGuid = PLATFORM_SELF_TEST_PROTOCOL_GUID;
  Check(91, !EFI_ERROR(gBS->UninstallProtocolInterface(SharedHandle, &SharedGuid, &mShared)));
  if (mFailed != 0) {
    return 100 + mFailed;
  }
  SelfTestPrint("PlatformSelfTest: run ");
  SelfTestPrintNumber(Count);
  SelfTestPrint(" passed\n");
  if (Ending != nullptr && SelfTestSameString(Ending, u"reset")) {
    static CHAR16 kBye[] = u"bye";
    gRT->ResetSystem(EfiResetShutdown, 7, sizeof kBye, kBye);
  }
  if (Ending != nullptr && SelfTestSameString(Ending, u"exit")) {
    gBS->Exit(ImageHandle, Count, 0, nullptr);
  }
  if (Ending != nullptr && SelfTestSameString(Ending, u"takeover")) {
    // The map's buffer changes the map: read it again into that buffer.
    UINTN Size = 0, Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
    Size += 4 * DescriptorSize;
    VOID *Map = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, Size, &Map)) ||
        EFI_ERROR(gBS->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key, &DescriptorSize,
                                    &Version))) {
      return 200;
    }
    gBS->ExitBootServices(ImageHandle, Key);
    return 201;  // The machine should be this image's now.
  }
  return Count;
}
