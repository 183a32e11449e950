// The HII database protocol: package lists added, removed, updated, listed
// and exported, package notifications, keyboard layouts and the driver
// handle each list belongs to.
#include "HiiInternal.h"

#include <algorithm>
#include <cstring>

#include <Library/BaseMemoryLib.h>

namespace host::hii {

namespace {

// Keeps the package lists in Core::Lists and serves the database protocol from them. A handle is
// the address of its PackageList, and Core::Find compares that address with the stored ones before
// anything behind it is read. Changes and exports call Core::Notify for each package concerned,
// and since a callback may change the database, the callers look the handle up again before they
// touch the list after a callback. Calls that fill a buffer report the needed size with
// EFI_BUFFER_TOO_SMALL, so a caller asks once for the size and once for the data.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// Whether a package type and GUID pair is well formed: a GUID exactly for
// GUID packages.
bool TypeAndGuidAgree(UINT8 PackageType, const EFI_GUID *PackageGuid) {
  return (PackageType == EFI_HII_PACKAGE_TYPE_GUID) == (PackageGuid != nullptr);
}

// A null Guid matches on type alone. P.Guid() is read only when the caller gave a GUID, which
// TypeAndGuidAgree allows for GUID packages only.
bool Matches(const Package &P, UINT8 Type, const EFI_GUID *Guid) {
  if (P.Type != Type) {
    return false;
  }
  return Guid == nullptr || SameGuid(*P.Guid(), *Guid);
}

// Reads a caller's package list: its header and the packages after it.
EFI_STATUS ReadList(const EFI_HII_PACKAGE_LIST_HEADER *List, std::vector<Package> *Packages) {
  // This must come before the subtraction below, which is unsigned and would wrap to a huge size
  // for a length shorter than the header.
  if (List->PackageLength < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  std::span<const uint8_t> Bytes(reinterpret_cast<const uint8_t *>(List) + sizeof(EFI_HII_PACKAGE_LIST_HEADER),
                                 List->PackageLength - sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  return ParsePackages(Bytes, Packages, nullptr) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The device path package of a driver handle's device path; nothing when
// the handle has none.
std::optional<Package> DevicePathPackage(Core &C, EFI_HANDLE DriverHandle) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = C.Bs->HandleProtocol(DriverHandle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                           &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return std::nullopt;
  }
  // The package header stores its length in three bytes, so the path and the header together may
  // not exceed 0xFFFFFF.
  size_t Size = DevicePathSize(Interface, 0xFFFFFF - sizeof(EFI_HII_PACKAGE_HEADER));
  if (Size == 0) {
    return std::nullopt;
  }
  Package P;
  P.Type = EFI_HII_PACKAGE_DEVICE_PATH;
  size_t Length = Size + sizeof(EFI_HII_PACKAGE_HEADER);
  // The length goes in lowest byte first and counts the header too: a path of 24 bytes gives 28,
  // stored as 1C 00 00, then the type.
  P.Bytes = {static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(Length >> 16),
             EFI_HII_PACKAGE_DEVICE_PATH};
  const uint8_t *Path = static_cast<const uint8_t *>(Interface);
  P.Bytes.insert(P.Bytes.end(), Path, Path + Size);
  return P;
}

// Counts the list header, the packages and the closing end package, and must agree with what
// ExportPackageLists writes. One package of 28 bytes gives 20 + 28 + 4 = 52.
size_t ExportedSize(const PackageList &L) {
  size_t Size = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  for (const Package &P : L.Packages) {
    Size += P.View().size();
  }
  return Size;
}

EFI_STATUS EFIAPI NewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_HII_PACKAGE_LIST_HEADER *List,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (This == nullptr || List == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  // The list is built outside the database, so a malformed package or a duplicate GUID returns
  // with Lists unchanged.
  auto New = std::make_unique<PackageList>();
  EFI_STATUS Status = ReadList(List, &New->Packages);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // One list per GUID and driver: the same GUID may be registered again for
  // another driver (a second copy of an image).
  for (const auto &L : C.Lists) {
    // A null driver is compared like any other, so two lists with the same GUID and no driver
    // collide as well.
    if (SameGuid(L->Guid, List->PackageListGuid) && L->DriverHandle == DriverHandle) {
      return EFI_INVALID_PARAMETER;
    }
  }
  New->Guid = List->PackageListGuid;
  New->DriverHandle = DriverHandle;
  bool HasPath = std::any_of(New->Packages.begin(), New->Packages.end(),
                             [](const Package &P) { return P.Type == EFI_HII_PACKAGE_DEVICE_PATH; });
  // A device path package supplied by the caller takes precedence. A driver without a usable
  // device path is no error; its list just goes without the package.
  if (DriverHandle != nullptr && !HasPath) {
    if (std::optional<Package> Path = DevicePathPackage(C, DriverHandle)) {
      New->Packages.push_back(std::move(*Path));
    }
  }
  // Taken before the move, which leaves New empty. The address stays good as a handle because
  // growth of Lists moves the owning pointers and not the lists themselves.
  PackageList *Added = New.get();
  C.Lists.push_back(std::move(New));
  *Handle = Added;
  // Find comes first in the condition: if a callback removed the list, Added points to freed
  // memory and its Packages must not be read. The size is read anew each turn because a callback
  // may also change the packages.
  for (size_t I = 0; C.Find(Added) != nullptr && I < Added->Packages.size(); ++I) {
    C.Notify(EFI_HII_DATABASE_NOTIFY_NEW_PACK, Added->Packages[I], Added);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  PackageList *L = C.Find(Handle);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The list is still in the database while these callbacks run, so they can use the handle. The
  // loop ends early if one of them removes the list itself.
  for (size_t I = 0; C.Find(Handle) != nullptr && I < L->Packages.size(); ++I) {
    C.Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, L->Packages[I], Handle);
  }
  // Searched only now, since callbacks may have shifted the entries or already removed this one,
  // in which case nothing is left to erase.
  auto It = std::find_if(C.Lists.begin(), C.Lists.end(), [&](const auto &Entry) { return Entry.get() == Handle; });
  if (It != C.Lists.end()) {
    C.Lists.erase(It);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    CONST EFI_HII_PACKAGE_LIST_HEADER *List) {
  if (This == nullptr || List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  PackageList *L = C.Find(Handle);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Parsed before the stored list is touched, so a malformed update leaves the old packages in
  // place.
  std::vector<Package> Incoming;
  EFI_STATUS Status = ReadList(List, &Incoming);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Every package of a type the update brings is removed, then the new
  // ones are added after the packages that stay.
  bool Replaced[256] = {};
  // Marks the types the update brings. With two string packages and one form package stored, an
  // update holding one string package removes both old string packages and keeps the form package.
  for (const Package &P : Incoming) {
    Replaced[P.Type] = true;
  }
  std::vector<Package> Removed;
  std::vector<Package> Kept;
  for (Package &P : L->Packages) {
    (Replaced[P.Type] ? Removed : Kept).push_back(std::move(P));
  }
  // The removed packages live on in a local vector, so they remain readable for the notifications
  // although the list no longer has them.
  L->Packages = std::move(Kept);
  for (const Package &P : Removed) {
    C.Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, P, Handle);
  }
  if ((L = C.Find(Handle)) == nullptr) {
    return EFI_SUCCESS;  // a notification removed the list
  }
  // Measured after the removal callbacks, which may have changed the list. With two packages left,
  // First is 2 and the notifications below start at the first new package.
  size_t First = L->Packages.size();
  for (Package &P : Incoming) {
    L->Packages.push_back(std::move(P));
  }
  // Packages that stayed get no notification. As in NewPackageList, the handle is checked before
  // each access to L.
  for (size_t I = First; C.Find(Handle) != nullptr && I < L->Packages.size(); ++I) {
    C.Notify(EFI_HII_DATABASE_NOTIFY_ADD_PACK, L->Packages[I], Handle);
  }
  return EFI_SUCCESS;
}

// Collects the matching lists first and copies only if all of them fit, so a short buffer receives
// nothing. No match gives EFI_NOT_FOUND even for a size query and leaves the length as it was.
EFI_STATUS EFIAPI ListPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                   CONST EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  if (This == nullptr || HandleBufferLength == nullptr || (*HandleBufferLength > 0 && Handle == nullptr) ||
      !TypeAndGuidAgree(PackageType, PackageGuid)) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto &L : C.Lists) {
    // These two types select every list, even one without packages; other types need at least one
    // matching package.
    bool Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL || PackageType == EFI_HII_PACKAGE_END ||
                 std::any_of(L->Packages.begin(), L->Packages.end(),
                             [&](const Package &P) { return Matches(P, PackageType, PackageGuid); });
    if (Match) {
      Found.push_back(L.get());
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // The length is in bytes, not handles: three lists need 24 bytes where a pointer takes 8.
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(Found.begin(), Found.end(), Handle);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                     UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (This == nullptr || BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  std::vector<PackageList *> Chosen;
  // A null handle exports all lists one after another, each with its own header and end package.
  // With no lists at all that is a success of size 0.
  if (Handle != nullptr) {
    PackageList *L = C.Find(Handle);
    if (L == nullptr) {
      return EFI_NOT_FOUND;
    }
    Chosen.push_back(L);
  } else {
    for (const auto &L : C.Lists) {
      Chosen.push_back(L.get());
    }
  }
  UINTN Needed = 0;
  for (PackageList *L : Chosen) {
    Needed += ExportedSize(*L);
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  uint8_t *Out = reinterpret_cast<uint8_t *>(Buffer);
  for (PackageList *L : Chosen) {
    // The length in the header covers this list alone, while Needed is the sum over all the chosen
    // ones.
    EFI_HII_PACKAGE_LIST_HEADER Header{L->Guid, static_cast<UINT32>(ExportedSize(*L))};
    std::memcpy(Out, &Header, sizeof(Header));
    Out += sizeof(Header);
    for (const Package &P : L->Packages) {
      std::memcpy(Out, P.View().data(), P.View().size());
      Out += P.View().size();
    }
    static const uint8_t End[4] = {4, 0, 0, EFI_HII_PACKAGE_END};
    std::memcpy(Out, End, sizeof(End));
    Out += sizeof(End);
  }
  *BufferSize = Needed;
  // Notifications wait until the buffer and its size are complete, because a callback may alter or
  // remove the lists being copied. Find only compares addresses, so it can be asked about a list
  // that is already gone. A size query returns earlier and notifies nobody.
  for (PackageList *L : Chosen) {
    for (size_t I = 0; C.Find(L) != nullptr && I < L->Packages.size(); ++I) {
      C.Notify(EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, L->Packages[I], L);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                        CONST EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle) {
  constexpr EFI_HII_DATABASE_NOTIFY_TYPE AllKinds =
      EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
      EFI_HII_DATABASE_NOTIFY_EXPORT_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK;
  // NotifyType is a set of bits: at least one must be set and none may lie outside AllKinds.
  if (This == nullptr || PackageNotifyFn == nullptr || NotifyHandle == nullptr ||
      !TypeAndGuidAgree(PackageType, PackageGuid) || NotifyType == 0 || (NotifyType & ~AllKinds) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  auto N = std::make_unique<Notification>();
  N->Type = PackageType;
  // For other package types the GUID keeps its initial value, which Notify does not look at.
  if (PackageGuid != nullptr) {
    N->Guid = *PackageGuid;
  }
  N->Function = PackageNotifyFn;
  N->Kinds = NotifyType;
  *NotifyHandle = N.get();
  C.Notifications.push_back(std::move(N));
  return EFI_SUCCESS;
}

// The handle is the address of the Notification and is only compared here, so an unknown one gives
// EFI_NOT_FOUND. A callback may unregister during Notify, which checks each registration again
// before calling it.
EFI_STATUS EFIAPI UnregisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  auto It = std::find_if(C.Notifications.begin(), C.Notifications.end(),
                         [&](const auto &N) { return N.get() == NotificationHandle; });
  if (It == C.Notifications.end()) {
    return EFI_NOT_FOUND;
  }
  C.Notifications.erase(It);
  return EFI_SUCCESS;
}

// Calls Visit for every keyboard layout of every list until it returns true.
template <typename F>
void ForEachLayout(Core &C, F Visit) {
  for (const auto &L : C.Lists) {
    for (const Package &P : L->Packages) {
      if (P.Type != EFI_HII_PACKAGE_KEYBOARD_LAYOUT) {
        continue;
      }
      std::span<const uint8_t> Bytes = P.View();
      // The layout count follows the 4-byte package header, low byte first: 02 00 means two
      // layouts. The counts and lengths are taken as they stand, so they must fit the package
      // before it is stored.
      size_t Count = Bytes[4] | (Bytes[5] << 8);
      size_t Offset = sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR);
      for (size_t I = 0; I < Count; ++I) {
        // Each layout begins with its own total length, these two bytes included, so adding it to
        // Offset lands on the next layout.
        size_t Length = Bytes[Offset] | (Bytes[Offset + 1] << 8);
        if (Visit(Bytes.subspan(Offset, Length))) {
          return;
        }
        Offset += Length;
      }
    }
  }
}

// The GUID follows the 2-byte length. Comparing bytes avoids reading it through a pointer that may
// not be aligned.
bool LayoutIs(std::span<const uint8_t> Layout, const EFI_GUID &Guid) {
  return std::memcmp(Layout.data() + 2, &Guid, sizeof(EFI_GUID)) == 0;
}

EFI_STATUS EFIAPI FindKeyboardLayouts(EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                      EFI_GUID *KeyGuidBuffer) {
  if (This == nullptr || KeyGuidBufferLength == nullptr || (*KeyGuidBufferLength > 0 && KeyGuidBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID> Guids;
  ForEachLayout(OwnerOf(This), [&](std::span<const uint8_t> Layout) {
    EFI_GUID G;
    std::memcpy(&G, Layout.data() + 2, sizeof(G));
    Guids.push_back(G);
    // False keeps the walk going, so a GUID found in several layouts is listed once for each.
    return false;
  });
  if (Guids.empty()) {
    return EFI_NOT_FOUND;
  }
  size_t Needed = Guids.size() * sizeof(EFI_GUID);
  // The size is reported through 16 bits: 4095 GUIDs take 65520 bytes and fit, 4096 take 65536 and
  // do not.
  if (Needed > 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*KeyGuidBufferLength < Needed) {
    *KeyGuidBufferLength = static_cast<UINT16>(Needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(KeyGuidBuffer, Guids.data(), Needed);
  *KeyGuidBufferLength = static_cast<UINT16>(Needed);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetKeyboardLayout(EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid,
                                    UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  if (This == nullptr || KeyboardLayoutLength == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  // A null GUID asks for the layout chosen by SetKeyboardLayout; if none was ever chosen there is
  // nothing to return.
  if (KeyGuid == nullptr) {
    if (!C.CurrentKeyboardLayout) {
      return EFI_NOT_FOUND;
    }
    KeyGuid = &*C.CurrentKeyboardLayout;
  }
  std::span<const uint8_t> Found;
  ForEachLayout(C, [&](std::span<const uint8_t> Layout) {
    if (LayoutIs(Layout, *KeyGuid)) {
      // The first match in list order wins. Found is a view into the stored package, so it is
      // copied out before anything can change the lists.
      Found = Layout;
      return true;
    }
    return false;
  });
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  if (*KeyboardLayoutLength < Found.size()) {
    *KeyboardLayoutLength = static_cast<UINT16>(Found.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the length, so that a size query may pass a null buffer with length 0.
  if (KeyboardLayout == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(KeyboardLayout, Found.data(), Found.size());
  *KeyboardLayoutLength = static_cast<UINT16>(Found.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetKeyboardLayout(EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid) {
  if (This == nullptr || KeyGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  bool Exists = false;
  // The assignment is also the return value: the walk stops at the match with Exists true, or runs
  // out with it false.
  ForEachLayout(C, [&](std::span<const uint8_t> Layout) { return Exists = LayoutIs(Layout, *KeyGuid); });
  if (!Exists) {
    return EFI_NOT_FOUND;
  }
  // Only the GUID is kept. GetKeyboardLayout searches for it on each call, so once the layout's
  // list is removed it reports EFI_NOT_FOUND.
  C.CurrentKeyboardLayout = *KeyGuid;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPackageListHandle(EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                       EFI_HANDLE *DriverHandle) {
  if (This == nullptr || DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *L = OwnerOf(This).Find(PackageListHandle);
  if (L == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A list without a driver gives EFI_NOT_FOUND, which a caller can tell from the
  // EFI_INVALID_PARAMETER of an unknown handle.
  if (L->DriverHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverHandle = L->DriverHandle;
  return EFI_SUCCESS;
}

}  // namespace

// Compares addresses without reading through Handle, so it accepts null, stale and foreign handles
// and returns null for them. Callers rely on this after every callback.
PackageList *Core::Find(EFI_HII_HANDLE Handle) {
  for (const auto &L : Lists) {
    if (L.get() == Handle) {
      return L.get();
    }
  }
  return nullptr;
}

void Core::Notify(EFI_HII_DATABASE_NOTIFY_TYPE Kind, const Package &P, EFI_HII_HANDLE Handle) {
  // A notification may change the database (even remove this package) and
  // register or unregister others: the callbacks see a copy of the package,
  // and a snapshot of the registrations is walked, skipping those that went
  // away meanwhile. The copy is made only when a registration asks for the
  // package: most packages (every string package a Shell starts with) have
  // none.
  uint8_t Type = P.Type;
  // Copied out of the package because the callbacks get a pointer to it and the first of them may
  // destroy P.
  EFI_GUID Guid{};
  if (Type == EFI_HII_PACKAGE_TYPE_GUID) {
    Guid = *P.Guid();
  }
  // Kinds holds a set of bits and Kind is the single event, so the test asks whether this event
  // was among those registered.
  const auto Wants = [&](const Notification &N) {
    return (N.Kinds & Kind) != 0 && N.Type == Type && (Type != EFI_HII_PACKAGE_TYPE_GUID || SameGuid(N.Guid, Guid));
  };
  std::vector<Notification *> Snapshot;
  for (const auto &N : Notifications) {
    if (Wants(*N)) {
      Snapshot.push_back(N.get());
    }
  }
  if (Snapshot.empty()) {
    return;
  }
  std::vector<uint8_t> Copy(P.View().begin(), P.View().end());
  // From here on P is not used. A registration made by one of these callbacks is not in the
  // snapshot and first hears of the next event.
  for (Notification *N : Snapshot) {
    bool Still = std::any_of(Notifications.begin(), Notifications.end(),
                             [&](const auto &Entry) { return Entry.get() == N; });
    if (!Still) {
      continue;
    }
    N->Function(Type, Type == EFI_HII_PACKAGE_TYPE_GUID ? &Guid : nullptr,
                reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Copy.data()), Handle, Kind);
  }
}

// The functions are matched to the protocol's members by position, so their order must follow the
// protocol's declaration.
EFI_HII_DATABASE_PROTOCOL MakeDatabaseProtocol() {
  return {NewPackageList,        RemovePackageList,   UpdatePackageList, ListPackageLists,
          ExportPackageLists,    RegisterPackageNotify, UnregisterPackageNotify, FindKeyboardLayouts,
          GetKeyboardLayout,     SetKeyboardLayout,   GetPackageListHandle};
}

}  // namespace host::hii
