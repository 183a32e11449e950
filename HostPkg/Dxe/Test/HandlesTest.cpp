// The handle database: install and uninstall, locating handles (with
// buffer-too-small probing), registrations for new interfaces, device paths
// and the all-or-none multiple forms.
#include "BootServicesFixture.h"

#include <cstring>
#include <functional>
#include <string>

#include <HostExitStatus.h>
#include <HostCallerMemoryTest.h>
#include <HostMachineException.h>
#include <sys/mman.h>

namespace host::test {
namespace {

using HandleServices = BootServicesTest;

// A device path of controller nodes with the given numbers.
std::vector<UINT8> PathOf(std::initializer_list<UINT8> Numbers) {
  // Each controller node takes 8 bytes: a 4-byte header (type, subtype, little-endian length 8)
  // and a 4-byte controller number with just its low byte set. PathOf({1, 2}) is therefore 8 + 8 +
  // 4 = 20 bytes, and a match on one node moves a path pointer by 8.
  std::vector<UINT8> Path;
  for (UINT8 Number : Numbers) {
    Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, Number, 0, 0, 0});
  }
  // The 4-byte end node is what stops a walk over the path. Without it a reader would run past the
  // vector.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

TEST_F(HandleServices, InstallMakesHandlesAndUninstallingTheLastProtocolRemovesThem) {
  // The interfaces are plain integers, because the database handles interface pointers as
  // identities here and nothing calls through them. Two distinct addresses are enough to tell the
  // installs apart.
  UINT32 First = 1;
  UINT32 Second = 2;
  EFI_HANDLE Handle = NewHandle(kProtocolA, &First);
  ASSERT_NE(nullptr, Handle);
  EFI_GUID GuidA = kProtocolA;
  EFI_GUID GuidB = kProtocolB;
  // The handle already carries GuidA, so a second install of that GUID is refused even though the
  // interface pointer is a different one.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->InstallProtocolInterface(&Handle, &GuidA, EFI_NATIVE_INTERFACE, &Second));
  EXPECT_EQ(EFI_SUCCESS, Bt->InstallProtocolInterface(&Handle, &GuidB, EFI_NATIVE_INTERFACE, &Second));
  int NotAHandle = 0;
  // Bogus is not null, so it cannot be read as a request for a new handle. It points at real
  // memory that was never a handle, which must give an error and not a new record.
  EFI_HANDLE Bogus = &NotAHandle;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->InstallProtocolInterface(&Bogus, &GuidB, EFI_NATIVE_INTERFACE, &Second));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->InstallProtocolInterface(nullptr, &GuidB, EFI_NATIVE_INTERFACE, &Second));

  VOID *Found = nullptr;
  EXPECT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Handle, &GuidB, &Found));
  EXPECT_EQ(&Second, Found);
  // Uninstalling needs the exact pair of GUID and interface. &First is installed under GuidA and
  // not under GuidB, so nothing is removed, and the next line can still uninstall &Second.
  EXPECT_EQ(EFI_NOT_FOUND, Bt->UninstallProtocolInterface(Handle, &GuidB, &First));
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Handle, &GuidB, &Second));
  // The status tells two situations apart: EFI_UNSUPPORTED means the handle lives but lacks the
  // protocol, while EFI_INVALID_PARAMETER, expected at the end of this test, means the handle
  // itself is gone.
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->HandleProtocol(Handle, &GuidB, &Found));
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Handle, &GuidA, &First));
  EXPECT_FALSE(Bs.IsHandle(Handle));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->HandleProtocol(Handle, &GuidA, &Found));
}

// Dead handle records go back to the heap in time, yet a handle deleted a
// moment ago is still refused, however many died before it.
TEST_F(HandleServices, HandlesDeletedAfterManyOthersAreStillRefused) {
  UINT32 Interface = 1;
  EFI_GUID Guid = kProtocolA;
  // Each round kills its handle, since the one protocol on it is uninstalled. Interface and GUID
  // stay the same throughout, so the handle value is all that differs between rounds.
  for (int Round = 0; Round < 10000; Round++) {
    EFI_HANDLE Handle = NewHandle(kProtocolA, &Interface);
    ASSERT_NE(nullptr, Handle);
    ASSERT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Handle, &Guid, &Interface));
  }
  EFI_HANDLE Gone = NewHandle(kProtocolA, &Interface);
  ASSERT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Gone, &Guid, &Interface));
  // Fresh is made directly after Gone died. If the dead record's memory were reused at once, both
  // could have the same address, and the stale handle would pass as a live one in the checks
  // below.
  EFI_HANDLE Fresh = NewHandle(kProtocolA, &Interface);
  EXPECT_NE(Gone, Fresh);
  EXPECT_FALSE(Bs.IsHandle(Gone));
  VOID *Found = nullptr;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->HandleProtocol(Gone, &Guid, &Found));
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Fresh, &Guid, &Interface));
}

TEST_F(HandleServices, LocateHandleProbesForItsBufferSize) {
  EFI_HANDLE H1 = NewHandle(kProtocolA);
  // H2 carries another protocol and sits between the two holders of kProtocolA, so a search by
  // protocol has to skip it while a search for all handles has to show it in the middle.
  EFI_HANDLE H2 = NewHandle(kProtocolB);
  EFI_HANDLE H3 = NewHandle(kProtocolA);
  EFI_GUID GuidA = kProtocolA;
  EFI_GUID GuidC = kProtocolC;

  // A null buffer is accepted with a size of 0: the call is a probe that writes only the needed
  // size, 2 handles or 16 bytes where a pointer has 8.
  UINTN Size = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Bt->LocateHandle(ByProtocol, &GuidA, nullptr, &Size, nullptr));
  EXPECT_EQ(2 * sizeof(EFI_HANDLE), Size);
  EFI_HANDLE Buffer[3] = {};
  // There is room for one handle and two match. The service raises Short to the full need and
  // writes no partial result, which is why Buffer[0] must still be null.
  UINTN Short = sizeof(EFI_HANDLE);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Bt->LocateHandle(ByProtocol, &GuidA, nullptr, &Short, Buffer));
  EXPECT_EQ(2 * sizeof(EFI_HANDLE), Short);
  EXPECT_EQ(nullptr, Buffer[0]);
  // Size now claims room for three handles, so a null buffer is an error and no longer a probe.
  // The call after it uses Size again without a reset, so the refusal must leave room for two
  // handles in it.
  Size = sizeof Buffer;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->LocateHandle(ByProtocol, &GuidA, nullptr, &Size, nullptr));
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateHandle(ByProtocol, &GuidA, nullptr, &Size, Buffer));
  // On success Size comes back as the bytes written, down from three handles to two. The handles
  // come in the order they were created.
  EXPECT_EQ(2 * sizeof(EFI_HANDLE), Size);
  EXPECT_EQ(H1, Buffer[0]);
  EXPECT_EQ(H3, Buffer[1]);

  Size = sizeof Buffer;
  // A search for all handles needs neither a GUID nor a registration. Getting exactly three also
  // shows that the fixture adds no handles of its own to the database.
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateHandle(AllHandles, nullptr, nullptr, &Size, Buffer));
  EXPECT_EQ(3 * sizeof(EFI_HANDLE), Size);
  EXPECT_EQ(H2, Buffer[1]);

  // Size is both input and output, so it has to be set again before a call that depends on the
  // buffer's real capacity.
  Size = sizeof Buffer;
  EXPECT_EQ(EFI_NOT_FOUND, Bt->LocateHandle(ByProtocol, &GuidC, nullptr, &Size, Buffer));
  EXPECT_EQ(0u, Size);
  // Size is 0 after the search that found nothing, yet the answer is not EFI_BUFFER_TOO_SMALL: a
  // missing GUID or an unknown search type is judged ahead of the size.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->LocateHandle(ByProtocol, nullptr, nullptr, &Size, Buffer));
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            Bt->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), &GuidA, nullptr, &Size, Buffer));

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // This form allocates the array from pool itself, so the caller owns it and must give it back
  // with FreePool.
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateHandleBuffer(ByProtocol, &GuidA, nullptr, &Count, &Handles));
  EXPECT_EQ(2u, Count);
  EXPECT_EQ(H3, Handles[1]);
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Handles));
  // Handles still holds the address freed on the line before. The null check that follows proves
  // that a failed search clears the pointer, so a caller cannot free it twice.
  EXPECT_EQ(EFI_NOT_FOUND, Bt->LocateHandleBuffer(ByProtocol, &GuidC, nullptr, &Count, &Handles));
  EXPECT_EQ(nullptr, Handles);
}

// The context is the test's own counter, so it must outlive the event. The test closes the event
// before the counter goes out of scope.
void EFIAPI CountNotify(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(HandleServices, RegistrationsHearOfEachNewInterfaceOnce) {
  int Notified = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Notified, &Event));
  UINT32 Old = 0;
  // This interface is installed ahead of the registration. It must neither raise the counter nor
  // come back from a search by registration, though an ordinary search still finds it first.
  EFI_HANDLE Existing = NewHandle(kProtocolA, &Old);
  EFI_GUID GuidA = kProtocolA;
  VOID *Registration = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->RegisterProtocolNotify(&GuidA, Event, &Registration));

  UINT32 New1 = 1;
  UINT32 New2 = 2;
  EFI_HANDLE H1 = NewHandle(kProtocolA, &New1);
  EFI_HANDLE H2 = NewHandle(kProtocolA, &New2);
  // Two installs since the registration give two notifications. The count is read right after the
  // installs, so the notify function must have run by the time they return.
  EXPECT_EQ(2, Notified);

  // One handle per call, in install order; the interface before it is not
  // new to the registration.
  EFI_HANDLE Found = nullptr;
  // The probe reports room for one handle although two are waiting, and it uses up neither of
  // them: the next call still returns H1.
  UINTN Size = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Bt->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, nullptr));
  EXPECT_EQ(sizeof(EFI_HANDLE), Size);
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found));
  EXPECT_EQ(H1, Found);
  VOID *Interface = nullptr;
  // LocateProtocol and LocateHandle advance the same registration. H1 was taken by the handle
  // search above, so this call moves on to H2 and its interface.
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateProtocol(&GuidA, Registration, &Interface));
  EXPECT_EQ(&New2, Interface);
  // Both new interfaces have been handed out, so the registration is exhausted for either service
  // until something else is installed.
  EXPECT_EQ(EFI_NOT_FOUND, Bt->LocateProtocol(&GuidA, Registration, &Interface));
  Size = sizeof Found;
  EXPECT_EQ(EFI_NOT_FOUND, Bt->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found));
  // Without a registration the search starts from the first handle that has the protocol, whatever
  // has been handed out before, and so finds the oldest interface.
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateProtocol(&GuidA, nullptr, &Interface));
  EXPECT_EQ(&Old, Interface);

  // A reinstall counts as new.
  UINT32 Replacement = 3;
  // Existing is older than the registration, but its new interface is not. The reinstall therefore
  // raises the counter to 3 and makes the registration yield once more.
  ASSERT_EQ(EFI_SUCCESS, Bt->ReinstallProtocolInterface(Existing, &GuidA, &Old, &Replacement));
  EXPECT_EQ(3, Notified);
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateProtocol(&GuidA, Registration, &Interface));
  EXPECT_EQ(&Replacement, Interface);
  // &Old was replaced a moment ago, so the pair to replace no longer exists. The count of 3
  // checked at the end shows that the failed call notified nobody.
  EXPECT_EQ(EFI_NOT_FOUND, Bt->ReinstallProtocolInterface(Existing, &GuidA, &Old, &Replacement));

  // Closing the event ends the registration.
  ASSERT_EQ(EFI_SUCCESS, Bt->CloseEvent(Event));
  // Registration still holds its old value. The service has to recognise it as ended and answer
  // with an error, not with an empty result such as EFI_NOT_FOUND.
  Size = sizeof Found;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found));
  NewHandle(kProtocolA, &Old);
  EXPECT_EQ(3, Notified);
  (void)H2;
}

TEST_F(HandleServices, LocateDevicePathFindsTheLongestLeadingMatch) {
  // The installed interface is the vector's own storage, so these vectors must stay alive and must
  // not be resized while the handles are in use.
  std::vector<UINT8> Root = PathOf({1});
  std::vector<UINT8> Bus = PathOf({1, 2});
  std::vector<UINT8> Other = PathOf({7});
  EFI_HANDLE RootHandle = nullptr;
  EFI_HANDLE BusHandle = nullptr;
  EFI_HANDLE OtherHandle = nullptr;
  EFI_GUID GuidA = kProtocolA;
  // The arguments are pairs of GUID and interface, ended by a null GUID. Of the two trailing nulls
  // the first is GuidA's interface, which may be null, and the second ends the list; dropping one
  // would leave the list without an end.
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallMultipleProtocolInterfaces(&RootHandle, &gEfiDevicePathProtocolGuid,
                                                               Root.data(), &GuidA, nullptr, nullptr));
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallMultipleProtocolInterfaces(&BusHandle, &gEfiDevicePathProtocolGuid,
                                                               Bus.data(), &GuidA, nullptr, nullptr));
  // This handle gets a device path but not GuidA, so a query that asks for GuidA must pass over it
  // even when the path matches exactly.
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallMultipleProtocolInterfaces(&OtherHandle, &gEfiDevicePathProtocolGuid,
                                                               Other.data(), nullptr));

  // For {1, 2, 3} both Root (8 bytes) and Bus (16 bytes) are leading matches, and the longer one
  // wins. {1, 5} shares just its first node with Root, so 8 bytes are consumed. The last row has a
  // node of length 0, less than its own 4-byte header, which no walk could step over.
  struct Case {
    std::vector<UINT8> Query;
    const EFI_GUID *Protocol;
    EFI_STATUS Expected;
    EFI_HANDLE Device;
    size_t Consumed;
  } const Cases[] = {
      {PathOf({1, 2, 3}), &GuidA, EFI_SUCCESS, BusHandle, 16},
      {PathOf({1, 2}), &GuidA, EFI_SUCCESS, BusHandle, 16},
      {PathOf({1, 5}), &GuidA, EFI_SUCCESS, RootHandle, 8},
      {PathOf({7}), &GuidA, EFI_NOT_FOUND, nullptr, 0},
      {PathOf({7, 1}), &gEfiDevicePathProtocolGuid, EFI_SUCCESS, OtherHandle, 8},
      {PathOf({9}), &gEfiDevicePathProtocolGuid, EFI_NOT_FOUND, nullptr, 0},
      {{HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 0, 0}, &GuidA, EFI_INVALID_PARAMETER, nullptr, 0},
  };
  for (const Case &C : Cases) {
    // The table is const while the service takes a pointer to mutable path bytes, so the query is
    // copied. Path is moved by the call, and Query.data() keeps the start to measure from.
    std::vector<UINT8> Query = C.Query;
    auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Query.data());
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(C.Expected, Bt->LocateDevicePath(G(*C.Protocol), &Path, &Device));
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(C.Device, Device);
      // On success Path points at the first node that was not matched, so the distance from the
      // start is the length of the match. Path and Device are not checked for the failing rows.
      EXPECT_EQ(C.Consumed, reinterpret_cast<UINT8 *>(Path) - Query.data());
    }
  }
}

TEST_F(HandleServices, MultipleInstallsAreAllOrNone) {
  std::vector<UINT8> Path = PathOf({4});
  UINT32 Value = 0;
  EFI_GUID GuidA = kProtocolA;
  EFI_GUID GuidB = kProtocolB;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Path.data(),
                                                               &GuidA, &Value, nullptr));

  // The same device path on a new handle is refused, and the interface
  // before it is not left behind.
  std::vector<UINT8> Same = Path;
  // Same is a copy at another address, so the refusal below has to come from comparing the bytes
  // of the paths, not their pointers.
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(EFI_ALREADY_STARTED, Bt->InstallMultipleProtocolInterfaces(&Second, &GuidB, &Value,
                                                                       &gEfiDevicePathProtocolGuid, Same.data(),
                                                                       nullptr));
  // GuidB had already created a new handle when the path was refused. Undoing it removes that
  // handle's last protocol and with it the handle, and the caller's variable must be null again.
  EXPECT_EQ(nullptr, Second);
  // A probe of size 0 would answer EFI_BUFFER_TOO_SMALL if a single handle still had GuidB, so
  // EFI_NOT_FOUND proves that none was left.
  UINTN Size = 0;
  EXPECT_EQ(EFI_NOT_FOUND, Bt->LocateHandle(ByProtocol, &GuidB, nullptr, &Size, nullptr));

  // A GUID the handle already has undoes the ones before it.
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            Bt->InstallMultipleProtocolInterfaces(&Handle, &GuidB, &Value, &GuidA, &Value, nullptr));
  // EFI_UNSUPPORTED shows both halves of the undo: GuidB is gone again, and the handle, which
  // existed before the call, is still valid.
  VOID *Found = nullptr;
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->HandleProtocol(Handle, &GuidB, &Found));

  // Uninstalling a pair that is not there puts the others back.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->UninstallMultipleProtocolInterfaces(Handle, &GuidA, &Value, &GuidB, &Value,
                                                                           nullptr));
  // GuidA comes first in the list and does exist, so it has to be present again after the pair for
  // GuidB failed.
  EXPECT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Handle, &GuidA, &Found));

  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->ProtocolsPerHandle(Handle, &Guids, &Count));
  ASSERT_EQ(2u, Count);
  // The array holds pointers to GUIDs, so the contents are compared and not the addresses. The
  // order is that of the first install, which the failed calls above must not have disturbed.
  // Freeing the array is enough.
  EXPECT_TRUE(std::memcmp(Guids[0], &gEfiDevicePathProtocolGuid, sizeof(EFI_GUID)) == 0);
  EXPECT_TRUE(std::memcmp(Guids[1], &GuidA, sizeof(EFI_GUID)) == 0);
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Guids));

  // These are the last two protocols, so removing them together ends the handle, just as single
  // uninstalls do.
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, Path.data(),
                                                                 &GuidA, &Value, nullptr));
  EXPECT_FALSE(Bs.IsHandle(Handle));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->ProtocolsPerHandle(Handle, &Guids, &Count));
}

}  // namespace
}  // namespace host::test

namespace host::test {
namespace {

// A wild GUID or interface pointer handed to the protocol services ends the
// run as a machine exception naming the service and the address; a
// misaligned interface pointer is served.
TEST_F(HandleServices, WildPointersEndTheRunAsAMachineException) {
  // The page can be read but not written, so it passes a check for reading and fails one for
  // writing. That separates the two kinds of report.
  auto *ReadOnly = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  EFI_GUID Guid = {0x1234, 5, 6, {7}};
  static int Object;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &Object));
  VOID *Found = nullptr;
  auto *WildGuid = reinterpret_cast<EFI_GUID *>(CallerMemoryForDeathTests().Unmapped + 0x20);
  auto *ReadOnlySlot = reinterpret_cast<VOID **>(ReadOnly + 8);
  struct Case {
    const char *Name;
    // The call is wrapped so that it runs inside EXPECT_EXIT, in a child process. The exit ends
    // just that child, and the parent's handle database stays as it was for the next case.
    std::function<void()> Call;
    // A regular expression that has to be found in the child's error output, so a shorter text, as
    // in the last case, matches too.
    const char *Report;
  } Cases[] = {
      {"HandleProtocol's GUID", [&] { Bt->HandleProtocol(Handle, WildGuid, &Found); },
       "HandleProtocol was given the address 0x[0-9A-F]+, which no memory of the machine backs for reading"},
      {"LocateProtocol's interface", [&] { Bt->LocateProtocol(&Guid, nullptr, ReadOnlySlot); },
       "LocateProtocol was given the address 0x[0-9A-F]+, which no memory of the machine backs for writing"},
      {"OpenProtocol's GUID",
       [&] { Bt->OpenProtocol(Handle, WildGuid, &Found, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL); },
       "OpenProtocol was given the address"},
  };
  for (const Case &Each : Cases) {
    EXPECT_EXIT(Each.Call(), testing::ExitedWithCode(kMachineExceptionStatus),
                std::string("hostvm: machine exception in an image: ") + Each.Report)
        << Each.Name;
  }
  // The array is aligned to 8, which makes Odd + 1 certain to be misaligned for a pointer. Bytes 1
  // to 8 hold the result, well inside the 16.
  alignas(8) uint8_t Odd[16] = {};
  auto *OddSlot = reinterpret_cast<VOID **>(Odd + 1);
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateProtocol(&Guid, nullptr, OddSlot));
  // The result is copied out bytewise, because reading a pointer through a misaligned address is
  // undefined in C++.
  VOID *Got;
  std::memcpy(&Got, Odd + 1, sizeof Got);
  EXPECT_EQ(&Object, Got);
  munmap(ReadOnly, 4096);
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Handle, &Guid, &Object));
}

}  // namespace
}  // namespace host::test

namespace host::test {
namespace {

// CreateEventEx with EVT_NOTIFY_SIGNAL wants a notify function. This one does nothing, so that the
// wild group GUID is the one bad argument of that case.
VOID EFIAPI NoNotify(EFI_EVENT, VOID *) {}

// Every other boot service that takes a caller's pointer checks it: one
// that no memory backs (unmapped, or read-only where the service writes)
// ends the run as a machine exception naming the service and the address;
// out-parameters at odd addresses are served.
TEST_F(HandleServices, EveryServiceChecksTheCallersPointers) {
  uint8_t *Unmapped = CallerMemoryForDeathTests().Unmapped + 0x100;
  auto *ReadOnly = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  static int Object;
  // A live handle with a real protocol keeps the cases below from failing early on the handle,
  // before the pointer under test is looked at.
  EFI_HANDLE Handle = NewHandle(kProtocolA, &Object);
  auto *WildGuid = reinterpret_cast<EFI_GUID *>(Unmapped + 0x40);
  auto *WildPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Unmapped);
  const std::string Reads = "which no memory of the machine backs for reading";
  const std::string Writes = "which no memory of the machine backs for writing";
  // Write picks the expected ending of the report: true where the service would store through the
  // bad pointer, false where it would read from it.
  struct Case {
    const char *Service;
    std::function<void()> Call;
    bool Write;
  } Cases[] = {
      {"InstallProtocolInterface", [&] { EFI_HANDLE New = nullptr; Bt->InstallProtocolInterface(&New, WildGuid, EFI_NATIVE_INTERFACE, nullptr); }, false},
      {"InstallProtocolInterface", [&] { Bt->InstallProtocolInterface(reinterpret_cast<EFI_HANDLE *>(ReadOnly), G(kProtocolB), EFI_NATIVE_INTERFACE, nullptr); }, true},
      {"ReinstallProtocolInterface", [&] { Bt->ReinstallProtocolInterface(Handle, WildGuid, &Object, &Object); }, false},
      {"UninstallProtocolInterface", [&] { Bt->UninstallProtocolInterface(Handle, WildGuid, &Object); }, false},
      {"RegisterProtocolNotify", [&] {
         // The event is a real one, so that the read-only slot for the registration is all that is
         // wrong with the call.
         EFI_EVENT Event = nullptr;
         Bt->CreateEvent(0, 0, nullptr, nullptr, &Event);
         Bt->RegisterProtocolNotify(G(kProtocolA), Event, reinterpret_cast<VOID **>(ReadOnly));
       }, true},
      {"LocateHandle", [&] { Bt->LocateHandle(ByProtocol, G(kProtocolA), nullptr, reinterpret_cast<UINTN *>(ReadOnly), nullptr); }, true},
      {"LocateHandle", [&] {
         // 64 bytes hold eight handles of 8 bytes, more than exist here. A smaller size could end
         // the call with EFI_BUFFER_TOO_SMALL before the buffer was touched.
         UINTN Size = 64;
         Bt->LocateHandle(AllHandles, nullptr, nullptr, &Size, reinterpret_cast<EFI_HANDLE *>(ReadOnly));
       }, true},
      {"LocateDevicePath", [&] {
         // The variable Path is ordinary memory and only its target is unmapped, so the service
         // has to check what the pointer leads to as well.
         EFI_DEVICE_PATH_PROTOCOL *Path = WildPath;
         EFI_HANDLE Device = nullptr;
         Bt->LocateDevicePath(G(gEfiDevicePathProtocolGuid), &Path, &Device);
       }, false},
#if defined(HOST_TEST_KNOWS_BLOCK_ENDS)
      {"LocateDevicePath", [&] {
         // A path in pool whose second node runs past the end of its block.
         uint8_t *Block = nullptr;
         // The block holds exactly 8 bytes. The first node takes 4, and the second claims 0x20 =
         // 32 bytes where 4 are left, so following its length would leave the block by 28 bytes.
         Bt->AllocatePool(EfiBootServicesData, 8, reinterpret_cast<VOID **>(&Block));
         const uint8_t Nodes[] = {HARDWARE_DEVICE_PATH, 4, 4, 0, HARDWARE_DEVICE_PATH, 4, 0x20, 0};
         std::memcpy(Block, Nodes, sizeof Nodes);
         auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Block);
         EFI_HANDLE Device = nullptr;
         Bt->LocateDevicePath(G(gEfiDevicePathProtocolGuid), &Path, &Device);
       }, false},
#endif
      {"ProtocolsPerHandle", [&] {
         UINTN Count = 0;
         Bt->ProtocolsPerHandle(Handle, reinterpret_cast<EFI_GUID ***>(ReadOnly), &Count);
       }, true},
      {"LocateHandleBuffer", [&] {
         UINTN Count = 0;
         EFI_HANDLE *Buffer = nullptr;
         Bt->LocateHandleBuffer(ByProtocol, WildGuid, nullptr, &Count, &Buffer);
       }, false},
      {"InstallMultipleProtocolInterfaces", [&] {
         // The wild GUID stands in the second pair, behind a good one, so checking just the start
         // of the argument list would not be enough.
         EFI_HANDLE New = nullptr;
         Bt->InstallMultipleProtocolInterfaces(&New, G(kProtocolB), &Object, WildGuid, &Object, nullptr);
       }, false},
      {"UninstallMultipleProtocolInterfaces", [&] { Bt->UninstallMultipleProtocolInterfaces(Handle, WildGuid, &Object, nullptr); }, false},
      {"CloseProtocol", [&] { Bt->CloseProtocol(Handle, WildGuid, Handle, nullptr); }, false},
      {"OpenProtocolInformation", [&] {
         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
         Bt->OpenProtocolInformation(Handle, G(kProtocolA), &Entries, reinterpret_cast<UINTN *>(ReadOnly));
       }, true},
      {"ConnectController", [&] { Bt->ConnectController(Handle, reinterpret_cast<EFI_HANDLE *>(Unmapped), nullptr, FALSE); }, false},
      {"ConnectController", [&] { Bt->ConnectController(Handle, nullptr, WildPath, FALSE); }, false},
      {"CreateEvent", [&] { Bt->CreateEvent(0, 0, nullptr, nullptr, reinterpret_cast<EFI_EVENT *>(ReadOnly)); }, true},
      {"CreateEventEx", [&] {
         EFI_EVENT Event = nullptr;
         Bt->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr, WildGuid, &Event);
       }, false},
      {"WaitForEvent", [&] {
         UINTN Index = 0;
         Bt->WaitForEvent(1, reinterpret_cast<EFI_EVENT *>(Unmapped), &Index);
       }, false},
      {"AllocatePool", [&] { Bt->AllocatePool(EfiBootServicesData, 16, reinterpret_cast<VOID **>(ReadOnly)); }, true},
      {"InstallConfigurationTable", [&] { Bt->InstallConfigurationTable(WildGuid, &Object); }, false},
      {"GetNextMonotonicCount", [&] { Bt->GetNextMonotonicCount(reinterpret_cast<UINT64 *>(ReadOnly)); }, true},
      {"CalculateCrc32", [&] {
         UINT32 Crc = 0;
         Bt->CalculateCrc32(Unmapped, 16, &Crc);
       }, false},
      {"CopyMem", [&] { Bt->CopyMem(ReadOnly, &Object, sizeof Object); }, true},
      {"SetMem", [&] { Bt->SetMem(Unmapped + 8, 8, 0); }, true},
  };
  for (const Case &Each : Cases) {
    // The name in the report has to be that of the service the caller used. LocateHandleBuffer or
    // a multiple install must not be reported under the name of a simpler service.
    EXPECT_EXIT(Each.Call(), testing::ExitedWithCode(kMachineExceptionStatus),
                std::string("hostvm: machine exception in an image: ") + Each.Service +
                    " was given the address 0x[0-9A-F]+, " + (Each.Write ? Writes : Reads))
        << Each.Service;
  }

  // Out-parameters at odd addresses.
  alignas(8) uint8_t Odd[64] = {};
  // Odd starts out zeroed, so the handle read from this slot is null and the install creates a new
  // one. The slots at 1, 11, 21, 33 and 43 take 8 bytes each and do not overlap.
  auto *OddHandle = reinterpret_cast<EFI_HANDLE *>(Odd + 1);
  ASSERT_EQ(EFI_SUCCESS, Bt->InstallProtocolInterface(OddHandle, G(kProtocolB), EFI_NATIVE_INTERFACE, &Object));
  EFI_HANDLE Installed;
  std::memcpy(&Installed, Odd + 1, sizeof Installed);
  EXPECT_TRUE(Bs.IsHandle(Installed));
  auto *OddCount = reinterpret_cast<UINTN *>(Odd + 11);
  auto *OddBuffer = reinterpret_cast<EFI_HANDLE **>(Odd + 21);
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateHandleBuffer(ByProtocol, G(kProtocolB), nullptr, OddCount, OddBuffer));
  UINTN Count;
  EFI_HANDLE *Found;
  std::memcpy(&Count, Odd + 11, sizeof Count);
  std::memcpy(&Found, Odd + 21, sizeof Found);
  // kProtocolB was installed on this one handle, so the count is exact and Found[0] can be
  // compared with it.
  ASSERT_EQ(1u, Count);
  EXPECT_EQ(Installed, Found[0]);
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Found));
  auto *OddEvent = reinterpret_cast<EFI_EVENT *>(Odd + 33);
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEvent(0, 0, nullptr, nullptr, OddEvent));
  EFI_EVENT Event;
  std::memcpy(&Event, Odd + 33, sizeof Event);
  EXPECT_EQ(EFI_SUCCESS, Bt->CloseEvent(Event));
  auto *OddCounter = reinterpret_cast<UINT64 *>(Odd + 43);
  // Just the status is checked, since the counter's value depends on how often it was read before.
  EXPECT_EQ(EFI_SUCCESS, Bt->GetNextMonotonicCount(OddCounter));
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Installed, G(kProtocolB), &Object));
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Handle, G(kProtocolA), &Object));
  munmap(ReadOnly, 4096);
}

}  // namespace
}  // namespace host::test
