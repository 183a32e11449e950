// ifconfig: lists the IPv4 configuration of the network interfaces (-l),
// resets it to DHCP (-r), or sets it (-s): DHCP or a static address with
// its mask and gateway, and DNS servers, through the IPv4 configuration 2
// protocol of each interface.
#include "UefiShellNetwork1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// Parses the options, requires exactly one of list, reset and set, and carries it out on a
// snapshot of the interfaces. IfConfigCommand fills one request with the operation, the interface
// name and, for "-s", the remaining words; GatherInterfaces then adds a record per matching
// interface, and one of ListInterfaces, ClearInterfaces or SetInterface works through those
// records. Changes go through the configuration protocol kept in a record and are not written back
// into the snapshot. The request owns its records, words and copied texts, and FreeRequest
// releases them at the end, however far the filling got.
constexpr SHELL_OPTION_ROW kIfConfigOptions[] = {{u"-b", OptFlag},  {u"-l", OptValue},       {u"-r", OptValue},
                                                 {u"-c", OptValue}, {u"-s", OptRestOfLine}, {nullptr, OptEnd}};

enum IFCONFIG_OPERATION : UINT32 { IfConfigOpList = 1, IfConfigOpSet = 2, IfConfigOpClear = 3 };

// A word owns no text: Text points into the request's copy, so the words are usable just as long
// as that copy.
struct IFCONFIG_WORD {
  IFCONFIG_WORD *Next;
  CHAR16 *Text;
};

// One allocation holds the record and its DNS addresses. Info is pool memory owned by the record,
// while Config belongs to the driver and is not freed.
struct IFCONFIG_INTERFACE {
  EFI_HANDLE Handle;
  LIST_LINK Link;
  EFI_IP4_CONFIG2_PROTOCOL *Config;
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info;
  UINT32 Policy;
  UINT32 DnsCount;
  EFI_IPv4_ADDRESS Dns[1];  // DnsCount of them, at the end of the record
};

// Allocated zeroed, so that FreeRequest can tell the parts that were filled from those that were
// not.
struct IFCONFIG_REQUEST {
  LIST_LINK Interfaces;
  IFCONFIG_OPERATION Operation;
  // Null stands for all interfaces.
  CHAR16 *Name;
  // Starts at the second node of WordList, so it must not be freed separately.
  IFCONFIG_WORD *Words;
  IFCONFIG_WORD *WordList;  // the whole list, the name first
  CHAR16 *Text;             // the copy the words point into
};

// Bit marks the word as seen. ConflictMask is both tested against and added to the masks of the
// words accepted before, so two words exclude each other when their masks share a bit.
struct IFCONFIG_SET_WORD_ROW {
  CONST CHAR16 *Name;
  UINT32 Bit;
  UINT32 ConflictMask;
};

// "static" and "dhcp" share mask 0x1. After "dhcp", Seen is 0x2 and Conflicts 0x1; "static" then
// finds its own bit 0x1 clear in Seen but its mask set in Conflicts, and is refused. "dns" uses
// mask 0x4, which no other row has, so it goes with either.
constexpr IFCONFIG_SET_WORD_ROW kSetWords[] = {
    {u"static", 0x1, 0x1}, {u"dhcp", 0x2, 0x1}, {u"dns", 0x8, 0x4}, {nullptr, 0, 0}};

// The boot services take non-const GUID pointers although they do not change the GUID.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

UINT32 ToHostOrder(const EFI_IPv4_ADDRESS &A) {
  return (UINT32)A.Addr[0] << 24 | (UINT32)A.Addr[1] << 16 | (UINT32)A.Addr[2] << 8 | A.Addr[3];
}

// 0 accepted (its bit and conflict mask are added), 1 a duplicate, 2 in
// conflict with a word seen, 3 unknown.
UINT32 IfConfigCheckWord(CONST CHAR16 *Word, CONST IFCONFIG_SET_WORD_ROW *Table, UINT32 *Seen, UINT32 *Conflicts) {
  for (; Table->Name != nullptr; Table++) {
    // The comparison is case-sensitive, so "DHCP" is an unknown word.
    if (StrCompare(Word, Table->Name) != 0) {
      continue;
    }
    // Tested before the conflict, since a repeated word also collides with its own mask: a second
    // "static" is reported as a duplicate.
    if ((*Seen & Table->Bit) != 0) {
      return 1;
    }
    if ((*Conflicts & Table->ConflictMask) != 0) {
      return 2;
    }
    *Seen |= Table->Bit;
    *Conflicts |= Table->ConflictMask;
    return 0;
  }
  return 3;
}

// The mapped-address event's notification.
VOID EFIAPI IfConfigOnAddressMapped(EFI_EVENT Event, VOID *Context) { *static_cast<BOOLEAN *>(Context) = TRUE; }

// Accepts a partly filled request, but the list head must have been initialised.
VOID FreeRequest(IFCONFIG_REQUEST *Request) {
  while (!IsListEmpty(&Request->Interfaces)) {
    auto *I = BASE_CR(GetFirstNode(&Request->Interfaces), IFCONFIG_INTERFACE, Link);
    RemoveListEntry(&I->Link);
    if (I->Info != nullptr) {
      ReleasePool(I->Info);
    }
    ReleasePool(I);
  }
  for (IFCONFIG_WORD *Word = Request->WordList; Word != nullptr;) {
    IFCONFIG_WORD *Next = Word->Next;
    ReleasePool(Word);
    Word = Next;
  }
  if (Request->Text != nullptr) {
    ReleasePool(Request->Text);
  }
  if (Request->Name != nullptr) {
    ReleasePool(Request->Name);
  }
  ReleasePool(Request);
}

// Cuts a copy of Text at every blank into the request's word list.
bool SplitWords(IFCONFIG_REQUEST *Request, CONST CHAR16 *Text) {
  // The option text belongs to the option package, so the cutting is done in a copy.
  Request->Text = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
  if (Request->Text == nullptr) {
    return false;
  }
  // Tail addresses the pointer that receives the next word, which keeps the words in order and
  // needs no special case for the first.
  IFCONFIG_WORD **Tail = &Request->WordList;
  CHAR16 *Cursor = Request->Text;
  while (*Cursor != u'\0') {
    // Overwriting the blanks also terminates the word before them: "eth0  dhcp" gives "eth0" and
    // "dhcp". Text of blanks alone yields no words and still succeeds, so the caller has to look
    // at WordList.
    while (*Cursor == u' ') {
      *Cursor++ = u'\0';
    }
    if (*Cursor == u'\0') {
      break;
    }
    auto *Word = static_cast<IFCONFIG_WORD *>(AllocateClearedPool(sizeof(IFCONFIG_WORD)));
    if (Word == nullptr) {
      // The words linked so far stay in the request for FreeRequest.
      return false;
    }
    Word->Text = Cursor;
    *Tail = Word;
    Tail = &Word->Next;
    while (*Cursor != u'\0' && *Cursor != u' ') {
      Cursor++;
    }
  }
  return true;
}

// Reads a value of the configuration into new pool: EFI_SUCCESS, or the
// status of the probe or the read (EFI_NOT_FOUND when there is none).
EFI_STATUS ReadData(EFI_IP4_CONFIG2_PROTOCOL *Config, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID **Data) {
  *Size = 0;
  *Data = nullptr;
  // A first call without a buffer asks for the size, which arrives together with
  // EFI_BUFFER_TOO_SMALL.
  EFI_STATUS Status = Config->GetData(Config, Type, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A success here means a value of no bytes: the caller gets EFI_SUCCESS with a null Data and
    // must check for it.
    return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  }
  *Data = AllocateClearedPool(*Size);
  if (*Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Config->GetData(Config, Type, Size, *Data);
  if (EFI_ERROR(Status)) {
    ReleasePool(*Data);
    *Data = nullptr;
  }
  return Status;
}

// Gathers the interfaces (of the name given, or all); SHELL_NOT_FOUND on
// any failure.
SHELL_STATUS GatherInterfaces(IFCONFIG_REQUEST *Request) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // With no handle found the lookup itself fails, so a machine without an IPv4 stack ends here.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, G(gEfiIp4ServiceBindingProtocolGuid), nullptr, &Count,
                                        &Handles))) {
    return SHELL_NOT_FOUND;
  }
  PoolPointer<EFI_HANDLE> HandleList(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    // The configuration protocol is expected on the same handle as the service binding; one handle
    // without it fails the whole gathering.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], G(gEfiIp4Config2ProtocolGuid), &Interface))) {
      return SHELL_NOT_FOUND;
    }
    auto *Config = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
    UINTN Size = 0;
    VOID *Data = nullptr;
    // Interface information must exist, so a probe result other than EFI_BUFFER_TOO_SMALL is a
    // failure here, even one that ReadData would pass on as success.
    if (Config->GetData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr) != EFI_BUFFER_TOO_SMALL ||
        EFI_ERROR(ReadData(Config, Ip4Config2DataTypeInterfaceInfo, &Size, &Data)) || Data == nullptr) {
      return SHELL_NOT_FOUND;
    }
    // Owns the information until a record takes it over, so skipping an interface with another
    // name frees it.
    PoolPointer<EFI_IP4_CONFIG2_INTERFACE_INFO> Info(static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Data));
    if (Request->Name != nullptr && StrCompare(Request->Name, Info.Get()->Name) != 0) {
      continue;
    }
    UINTN DnsSize = 0;
    EFI_STATUS Status = Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, nullptr);
    // EFI_NOT_FOUND means that no DNS server is configured, which is normal; other unexpected
    // results end the gathering.
    if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) {
      return SHELL_NOT_FOUND;
    }
    if (Status == EFI_NOT_FOUND) {
      DnsSize = 0;
    }
    auto *Record = static_cast<IFCONFIG_INTERFACE *>(AllocateClearedPool(sizeof(IFCONFIG_INTERFACE) + DnsSize));
    if (Record == nullptr) {
      return SHELL_NOT_FOUND;
    }
    Record->Handle = Handles[Index];
    Record->Config = Config;
    // The record takes the information and joins the list before the reads below, which can fail;
    // from here on FreeRequest cleans up after them.
    Record->Info = Info.Release();
    InsertListTail(&Request->Interfaces, &Record->Link);
    if (DnsSize != 0) {
      if (EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypeDnsServer, &DnsSize, Record->Dns))) {
        return SHELL_NOT_FOUND;
      }
      // DnsSize is in bytes, so 8 bytes are two addresses.
      Record->DnsCount = static_cast<UINT32>(DnsSize / sizeof(EFI_IPv4_ADDRESS));
    }
    UINTN PolicySize = sizeof(Record->Policy);
    if (EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypePolicy, &PolicySize, &Record->Policy))) {
      return SHELL_NOT_FOUND;
    }
    // The first match ends the search. If no name matched, the list stays empty with
    // SHELL_SUCCESS, and the operations report that themselves.
    if (Request->Name != nullptr) {
      break;
    }
  }
  return SHELL_SUCCESS;
}

VOID PrintAddress(const EFI_IPv4_ADDRESS &A) {
  NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_IP_ADDR_BODY), A.Addr[0], A.Addr[1], A.Addr[2], A.Addr[3]);
}

// Prints from the snapshot, apart from the media state, which is queried while listing. An empty
// list gets a message but still counts as success.
SHELL_STATUS ListInterfaces(IFCONFIG_REQUEST *Request) {
  if (IsListEmpty(&Request->Interfaces)) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INVALID_INTERFACE));
  }
  BOOLEAN MediaPresent = TRUE;
  for (LIST_LINK *Node = GetFirstNode(&Request->Interfaces); !IsListEnd(&Request->Interfaces, Node);
       Node = GetNodeAfter(&Request->Interfaces, Node)) {
    auto *I = BASE_CR(Node, IFCONFIG_INTERFACE, Link);
    EFI_IP4_CONFIG2_INTERFACE_INFO *Info = I->Info;
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_BREAK));
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_IF_NAME), Info->Name);
    DetectNetworkMedia(I->Handle, &MediaPresent);
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_MEDIA_STATE),
                   MediaPresent ? u"Media present" : u"Media disconnected");
    NETWORK1_PRINT(I->Policy == Ip4Config2PolicyDhcp ? STRING_TOKEN(STR_IFCONFIG_INFO_POLICY_DHCP)
                                                     : STRING_TOKEN(STR_IFCONFIG_INFO_POLICY_MAN));
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_MAC_ADDR_HEAD));
    // The size comes from the driver, so it is limited to what the address field can hold.
    const UINT32 HwSize = Info->HwAddressSize <= sizeof(EFI_MAC_ADDRESS) ? Info->HwAddressSize : sizeof(EFI_MAC_ADDRESS);
    for (UINT32 Byte = 0; Byte < HwSize; Byte++) {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_MAC_ADDR_BODY), Info->HwAddress.Addr[Byte]);
      // The colon goes between bytes, so none follows the last.
      if (Byte + 1 < HwSize) {
        NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_COLON));
      }
    }
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_NEWLINE));
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_IP_ADDR_HEAD));
    PrintAddress(Info->StationAddress);
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_SUBNET_MASK_HEAD));
    PrintAddress(Info->SubnetMask);
    EFI_IPv4_ADDRESS Gateway{};
    for (UINT32 Route = 0; Route < Info->RouteTableSize; Route++) {
      const EFI_IP4_ROUTE_TABLE &R = Info->RouteTable[Route];
      if (IsAllZero(&R.SubnetAddress, sizeof(EFI_IPv4_ADDRESS)) && IsAllZero(&R.SubnetMask, sizeof(EFI_IPv4_ADDRESS))) {
        Gateway = R.GatewayAddress;
      }
    }
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_GATEWAY_HEAD));
    PrintAddress(Gateway);
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_ROUTES_SIZE), Info->RouteTableSize);
    for (UINT32 Route = 0; Route < Info->RouteTableSize; Route++) {
      const EFI_IP4_ROUTE_TABLE &R = Info->RouteTable[Route];
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_ROUTES_ENTRY_INDEX), Route);
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_SHOW_IP_ADDR), u"Subnet ", R.SubnetAddress.Addr[0],
                     R.SubnetAddress.Addr[1], R.SubnetAddress.Addr[2], R.SubnetAddress.Addr[3]);
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_SHOW_IP_ADDR), u"Netmask", R.SubnetMask.Addr[0], R.SubnetMask.Addr[1],
                     R.SubnetMask.Addr[2], R.SubnetMask.Addr[3]);
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_SHOW_IP_ADDR), u"Gateway", R.GatewayAddress.Addr[0],
                     R.GatewayAddress.Addr[1], R.GatewayAddress.Addr[2], R.GatewayAddress.Addr[3]);
    }
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_DNS_ADDR_HEAD));
    for (UINT32 Server = 0; Server < I->DnsCount; Server++) {
      const EFI_IPv4_ADDRESS &D = I->Dns[Server];
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_DNS_ADDR_BODY), D.Addr[0], D.Addr[1], D.Addr[2], D.Addr[3]);
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_NEWLINE));
    }
  }
  NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INFO_BREAK));
  return SHELL_SUCCESS;
}

EFI_STATUS SetPolicy(EFI_IP4_CONFIG2_PROTOCOL *Config, EFI_IP4_CONFIG2_POLICY Policy) {
  return Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
}

// Puts the interfaces back to DHCP and stops at the first refusal; those handled earlier stay
// reset.
SHELL_STATUS ClearInterfaces(IFCONFIG_REQUEST *Request) {
  if (IsListEmpty(&Request->Interfaces)) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INVALID_INTERFACE));
  }
  for (LIST_LINK *Node = GetFirstNode(&Request->Interfaces); !IsListEnd(&Request->Interfaces, Node);
       Node = GetNodeAfter(&Request->Interfaces, Node)) {
    auto *I = BASE_CR(Node, IFCONFIG_INTERFACE, Link);
    EFI_STATUS Status = EFI_SUCCESS;
    // A named interface is made static first, so that setting DHCP is a real change of policy even
    // where DHCP was already in force. Without a name the interfaces are set to DHCP directly.
    if (Request->Name != nullptr && StrCompare(Request->Name, I->Info->Name) == 0) {
      Status = SetPolicy(I->Config, Ip4Config2PolicyStatic);
    }
    if (!EFI_ERROR(Status)) {
      Status = SetPolicy(I->Config, Ip4Config2PolicyDhcp);
    }
    if (EFI_ERROR(Status)) {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_ACCESS_DENIED), u"ifconfig");
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}

// Case-insensitive comparison through the collation protocol.
bool SameIgnoringCase(CONST CHAR16 *A, CONST CHAR16 *B) {
  VOID *Interface = nullptr;
  // Without a collation protocol the comparison falls back to an exact one.
  if (EFI_ERROR(gBS->LocateProtocol(G(gEfiUnicodeCollation2ProtocolGuid), nullptr, &Interface))) {
    return StrCompare(A, B) == 0;
  }
  auto *Collation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface);
  return Collation->StriColl(Collation, const_cast<CHAR16 *>(A), const_cast<CHAR16 *>(B)) == 0;
}

// The static address, mask and gateway after "static": the words read and
// checked, the address set (after its probe), then the gateway.
SHELL_STATUS SetStatic(IFCONFIG_INTERFACE *I, IFCONFIG_WORD **Cursor, EFI_EVENT Timer, EFI_EVENT Mapped,
                       BOOLEAN *MappedFlag) {
  IFCONFIG_WORD *Words[3] = {};
  // Cursor stands on "static" itself, so the three values start one word later. Too few words end
  // the call before anything is changed.
  IFCONFIG_WORD *Word = (*Cursor)->Next;
  for (auto &Slot : Words) {
    if (Word == nullptr) {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_LACK_COMMAND));
      return SHELL_INVALID_PARAMETER;
    }
    Slot = Word;
    Word = Word->Next;
  }
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{};
  EFI_IPv4_ADDRESS Gateway{};
  // Same order as the words: address, mask, gateway.
  EFI_IPv4_ADDRESS *Targets[3] = {&Manual.Address, &Manual.SubnetMask, &Gateway};
  for (UINTN Index = 0; Index < 3; Index++) {
    // The three texts are parsed before the policy is touched, so a typing error leaves the
    // interface as it was.
    if (EFI_ERROR(ParseIpv4Address(Words[Index]->Text, Targets[Index]))) {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INVALID_IPADDRESS), Words[Index]->Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const UINT32 Mask = ToHostOrder(Manual.SubnetMask);
  const UINT32 Gate = ToHostOrder(Gateway);
  if (Mask != 0 && (Gate == 0 || Gate == MAX_UINT32 || (Gate & ~Mask) == 0 || (Gate & ~Mask) == ~Mask)) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INVALID_GATEWAY), Words[2]->Text);
    return SHELL_INVALID_PARAMETER;
  }
  *Cursor = Words[2];
  // The protocol refuses a manual address under the DHCP policy, so the policy changes first. It
  // stays static if a later step fails.
  if (EFI_ERROR(SetPolicy(I->Config, Ip4Config2PolicyStatic))) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_ACCESS_DENIED), u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  *MappedFlag = FALSE;
  // Registered before the address is set, so that a quick completion is not missed.
  EFI_STATUS Status = I->Config->RegisterDataNotify(I->Config, Ip4Config2DataTypeManualAddress, Mapped);
  if (!EFI_ERROR(Status)) {
    Status = I->Config->SetData(I->Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
    // EFI_NOT_READY means that the address was taken but is still being probed for duplicates, so
    // the outcome comes through the event.
    if (Status == EFI_NOT_READY) {
      // Timer units are 100 ns, so 50000000 is a limit of 5 seconds.
      Status = gBS->SetTimer(Timer, TimerRelative, 50000000);
      // Polls until the notification sets the flag or the timer fires. The notification runs at a
      // higher priority level and so interrupts this loop.
      while (!EFI_ERROR(Status) && !*MappedFlag) {
        if (!EFI_ERROR(gBS->CheckEvent(Timer))) {
          Status = EFI_TIMEOUT;
        }
      }
      gBS->SetTimer(Timer, TimerCancel, 0);
    }
    // Undone after success and failure alike, because SetInterface closes the event when it is
    // done.
    I->Config->UnregisterDataNotify(I->Config, Ip4Config2DataTypeManualAddress, Mapped);
  }
  // The gateway is sent once the address has been accepted; a failure in either, or a timeout,
  // gives the same message below.
  if (!EFI_ERROR(Status)) {
    Status = I->Config->SetData(I->Config, Ip4Config2DataTypeGateway, sizeof(Gateway), &Gateway);
  }
  if (EFI_ERROR(Status)) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_SET_ADDR_FAILED));
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// Every word after "dns" as a DNS server address.
SHELL_STATUS SetDns(IFCONFIG_INTERFACE *I, IFCONFIG_WORD *First) {
  UINTN Count = 0;
  for (IFCONFIG_WORD *Word = First; Word != nullptr; Word = Word->Next) {
    Count++;
  }
  // Room for at least one address, so that an empty list does not request a zero-byte allocation
  // whose null result would look like lack of memory.
  PoolPointer<EFI_IPv4_ADDRESS> Servers(
      static_cast<EFI_IPv4_ADDRESS *>(AllocateClearedPool((Count == 0 ? 1 : Count) * sizeof(EFI_IPv4_ADDRESS))));
  if (!Servers) {
    NETWORK1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), u"ifconfig");
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Index = 0;
  for (IFCONFIG_WORD *Word = First; Word != nullptr; Word = Word->Next, Index++) {
    // The addresses are parsed completely before the list is set, so one bad address leaves the
    // configured servers alone.
    if (EFI_ERROR(ParseIpv4Address(Word->Text, &Servers.Get()[Index]))) {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INVALID_IPADDRESS), Word->Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // "dns" with nothing after it passes size 0 together with a null pointer.
  if (EFI_ERROR(I->Config->SetData(I->Config, Ip4Config2DataTypeDnsServer, Count * sizeof(EFI_IPv4_ADDRESS),
                                   Count == 0 ? nullptr : Servers.Get()))) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_ACCESS_DENIED), u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

// Works through the words in order on the first record, which is the sole one since "-s" requires
// a name. Settings made before a failing word stay in effect.
SHELL_STATUS SetInterface(IFCONFIG_REQUEST *Request) {
  if (IsListEmpty(&Request->Interfaces)) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_INVALID_INTERFACE));
    return SHELL_INVALID_PARAMETER;
  }
  auto *I = BASE_CR(GetFirstNode(&Request->Interfaces), IFCONFIG_INTERFACE, Link);
  UINT32 Seen = 0, Conflicts = 0;
  EFI_EVENT Timer = nullptr, Mapped = nullptr;
  BOOLEAN MappedFlag = FALSE;
  // Both events are created once for the run. The second one writes to the local MappedFlag, so it
  // must be closed before this function returns.
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer)) ||
      EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IfConfigOnAddressMapped, &MappedFlag, &Mapped))) {
    if (Timer != nullptr) {
      gBS->CloseEvent(Timer);
    }
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_ACCESS_DENIED), u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  // A failed setting ends the loop, whereas duplicate, conflicting and unknown words are reported
  // and skipped without changing the result. The values after a skipped "static" are then read as
  // words themselves and reported as unknown.
  for (IFCONFIG_WORD *Word = Request->Words; Word != nullptr && Result == SHELL_SUCCESS; Word = Word->Next) {
    const UINT32 Check = IfConfigCheckWord(Word->Text, kSetWords, &Seen, &Conflicts);
    if (Check == 1) {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_DUPLICATE_COMMAND), Word->Text);
      continue;
    }
    if (Check == 2) {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_CONFLICT_COMMAND), Word->Text);
      continue;
    }
    if (Check == 3) {
      if (SameIgnoringCase(Word->Text, u"PERMANENT")) {
        NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_UNSUPPORTED_OPTION), u"PERMANENT");
        break;
      }
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_UNKNOWN_COMMAND), Word->Text);
      continue;
    }
    if (StrCompare(Word->Text, u"dhcp") == 0) {
      if (EFI_ERROR(SetPolicy(I->Config, Ip4Config2PolicyDhcp))) {
        NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_ACCESS_DENIED), u"ifconfig");
        Result = SHELL_ACCESS_DENIED;
      }
    } else if (StrCompare(Word->Text, u"static") == 0) {
      // SetStatic moves Word on to the gateway, so the loop's own step continues behind it: after
      // "static" and its three values, a following "dns" is the next word read.
      Result = SetStatic(I, &Word, Timer, Mapped, &MappedFlag);
    } else {
      // The remaining words are taken as server addresses, so "dns" has to come last.
      Result = SetDns(I, Word->Next);
      break;
    }
  }
  gBS->CloseEvent(Mapped);
  gBS->CloseEvent(Timer);
  return Result;
}

}  // namespace

// Returns early while just the option package exists; once the request is allocated, the paths run
// down to FreeRequest.
SHELL_STATUS EFIAPI IfConfigCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ShellParseCommandOptions(kIfConfigOptions, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    if (Package != nullptr) {
      ShellFreeOptionPackage(Package);
    }
    // This status together with a Problem text means an option that the table does not allow. The
    // text is pool memory and is released by this function.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
      NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ifconfig", Problem);
      ReleasePool(Problem);
      return SHELL_INVALID_PARAMETER;
    }
    if (Problem != nullptr) {
      ReleasePool(Problem);
    }
    ASSERT(FALSE);
    return SHELL_SUCCESS;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  // Releases the package on each return below, so the option values stay readable until the
  // command ends.
  struct PackageGuard {
    SHELL_OPTION_PACKAGE *Package;
    ~PackageGuard() { ShellFreeOptionPackage(Package); }
  } Guard{Package};

  // Listed in the option table so that parsing accepts it and the user gets this message, not the
  // one for an invalid option.
  if (ShellHasOption(Package, u"-c")) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_UNSUPPORTED_OPTION), u"-c");
    return SHELL_INVALID_PARAMETER;
  }
  const bool List = ShellHasOption(Package, u"-l");
  const bool Clear = ShellHasOption(Package, u"-r");
  const bool Set = ShellHasOption(Package, u"-s");
  if (!List && !Clear && !Set) {
    NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_LACK_OPTION));
    return SHELL_INVALID_PARAMETER;
  }
  if ((List ? 1 : 0) + (Clear ? 1 : 0) + (Set ? 1 : 0) > 1) {
    NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), u"ifconfig");
    return SHELL_INVALID_PARAMETER;
  }
  auto *Request = static_cast<IFCONFIG_REQUEST *>(AllocateClearedPool(sizeof(IFCONFIG_REQUEST)));
  if (Request == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Has to come before FreeRequest can run, which walks this list even when it is empty.
  InitListHead(&Request->Interfaces);
  SHELL_STATUS Result = SHELL_SUCCESS;
  // A missing name is fine and leaves Name null, so "-l" or "-r" alone covers all interfaces;
  // false means lack of memory.
  auto CopyName = [Request](CONST CHAR16 *Name) {
    if (Name == nullptr) {
      return true;
    }
    Request->Name = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Name), Name));
    return Request->Name != nullptr;
  };
  // Errors from here on clear this flag and do not return, because the request must still be
  // freed.
  bool Ready = true;
  if (List || Clear) {
    Request->Operation = List ? IfConfigOpList : IfConfigOpClear;
    if (!CopyName(ShellGetOptionValue(Package, List ? u"-l" : u"-r"))) {
      NETWORK1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), u"ifconfig");
      Result = SHELL_OUT_OF_RESOURCES;
      Ready = false;
    }
  } else {
    Request->Operation = IfConfigOpSet;
    // The value is the rest of the line in one string, such as "eth0 static" and its addresses.
    CONST CHAR16 *Text = ShellGetOptionValue(Package, u"-s");
    if (Text == nullptr || *Text == u'\0') {
      NETWORK1_PRINT(STRING_TOKEN(STR_IFCONFIG_LACK_INTERFACE));
      Result = SHELL_INVALID_PARAMETER;
      Ready = false;
    } else if (!SplitWords(Request, Text) ||
               (Request->WordList != nullptr && !CopyName(Request->WordList->Text))) {
      NETWORK1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), u"ifconfig");
      Result = SHELL_OUT_OF_RESOURCES;
      Ready = false;
    } else {
      // The first word names the interface and the settings follow it. A name without a setting is
      // refused before an interface is looked up.
      Request->Words = Request->WordList != nullptr ? Request->WordList->Next : nullptr;
      if (Request->Name == nullptr || Request->Words == nullptr) {
        NETWORK1_PRINT(Request->Name == nullptr ? STRING_TOKEN(STR_IFCONFIG_LACK_INTERFACE)
                                                : STRING_TOKEN(STR_IFCONFIG_LACK_COMMAND));
        Result = SHELL_INVALID_PARAMETER;
        Ready = false;
      }
    }
  }
  if (Ready) {
    Result = GatherInterfaces(Request);
  }
  // A failed gathering skips the operation, so nothing is changed on a partial list.
  if (Ready && Result == SHELL_SUCCESS) {
    switch (Request->Operation) {
      case IfConfigOpList:
        Result = ListInterfaces(Request);
        break;
      case IfConfigOpClear:
        Result = ClearInterfaces(Request);
        break;
      default:
        Result = SetInterface(Request);
        break;
    }
  }
  FreeRequest(Request);
  return Result;
}
