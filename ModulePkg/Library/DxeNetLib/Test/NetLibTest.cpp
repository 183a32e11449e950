// The network helpers: the checksum's block sum on exact byte patterns,
// the link-local test, and the media test against an interface that records
// every call and keeps its state as a driver would.
#include "SupportLibFixture.h"

#include <Library/NetLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the network helpers against fixed tables and against fakes that stand in for a driver and
// a service binding. The checksum and link-local tests call their function directly with byte
// patterns. The media tests put a fake interface's protocol on a handle, call DetectNetworkMedia
// and compare the status, the output, the recorded call string and the state the interface ends
// in. The fakes get from the protocol pointer back to their own object by a cast, so the protocol
// has to be their first member. A fake must outlive its installation, which is why the tests
// uninstall it before it goes out of scope.
TEST(SumNetBlock16, WordsLittleEndianOddByteAddedAndCarriesFolded) {
  struct Case {
    std::vector<UINT8> Bytes;
    UINT16 Sum;
  } Cases[] = {
      {{0x01, 0x02, 0x03}, 0x0204},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF},
      {{}, 0x0000},
      {{0x80}, 0x0080},
      {{0x00, 0x80, 0x00, 0x80}, 0x0001},
      // An echo request of the kind ping sends: type 8, sequence 1, tick 0x0A.
      {{0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x0013},
  };
  // The sums follow from little-endian words: 00 80 00 80 is 0x8000 + 0x8000 = 0x10000, which
  // folds to 1, and the echo request adds 0x0008 + 0x0001 + 0x000A = 0x0013.
  for (const Case &C : Cases) {
    EXPECT_EQ(SumNetBlock16(C.Bytes.data(), static_cast<UINT32>(C.Bytes.size())), C.Sum) << C.Bytes.size();
  }
  // Many words carry far past 16 bits: 65,537 words of 0xFFFF still sum
  // to 0xFFFF.
  std::vector<UINT8> Large(2 * 65537, 0xFF);
  // Unfolded, 65,537 times 0xFFFF is exactly 0xFFFFFFFF, the largest 32-bit value, and one further
  // nonzero word would overflow a plain sum.
  EXPECT_EQ(SumNetBlock16(Large.data(), static_cast<UINT32>(Large.size())), 0xFFFF);
}

// The rows differ in the first eight bytes, apart from FE80::1, whose last byte shows that the
// interface identifier does not matter. FE81 and FEC0 show that the second byte must be exactly
// 0x80.
TEST(IsIp6LinkLocal, OnlyTheFe80Slash64Prefix) {
  struct Case {
    std::vector<UINT8> Head;
    BOOLEAN LinkLocal;
  } Cases[] = {
      {{0xFE, 0x80}, TRUE},                                         // FE80::
      {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, TRUE},  // FE80::1
      {{0xFE, 0x80, 0, 0, 0, 1}, FALSE},                            // FE80:0:0:1::
      {{0xFE, 0x81}, FALSE},
      {{0xFE, 0xC0}, FALSE},
      {{0x20, 0x01, 0x0D, 0xB8}, FALSE},
  };
  for (const Case &C : Cases) {
    // The address starts out all zero, so a short Head stands for a prefix followed by zeros; a
    // Head may have at most 16 bytes.
    EFI_IPv6_ADDRESS Address{};
    memcpy(Address.Addr, C.Head.data(), C.Head.size());
    EXPECT_EQ(IsIp6LinkLocal(&Address), C.LinkLocal) << C.Head.size();
  }
}

// A simple network interface that says what it was asked and moves
// between the states as a driver does.
struct FakeSnp {
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  // Each call appends its name and a space, so one string comparison checks both which calls were
  // made and their order.
  std::string Calls;
  bool LinkUp = false;       // what a fresh Initialize finds
  // Makes Initialize fail while the state stays started, as after a Start that worked.
  bool FailInitialize = false;
  // The arguments of the latest ReceiveFilters call, kept apart from Mode so that a test can see
  // what was asked for.
  UINT32 Enabled = 0, Disabled = 0;
  BOOLEAN ResetList = FALSE;
  std::vector<EFI_MAC_ADDRESS> List;

  // Valid only while Protocol sits at offset 0, which the static_assert after the struct enforces.
  static FakeSnp &Of(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return *reinterpret_cast<FakeSnp *>(This); }
  static EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
    FakeSnp &F = Of(This);
    F.Calls += "start ";
    // The call is recorded before the state is checked, so refused calls show up in Calls too.
    if (F.Mode.State != EfiSimpleNetworkStopped) {
      return EFI_ALREADY_STARTED;
    }
    F.Mode.State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
    FakeSnp &F = Of(This);
    F.Calls += "stop ";
    // Only a started interface can be stopped; an initialized one needs Shutdown first, so a wrong
    // order yields EFI_DEVICE_ERROR.
    if (F.Mode.State != EfiSimpleNetworkStarted) {
      return F.Mode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
    }
    F.Mode.State = EfiSimpleNetworkStopped;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
    FakeSnp &F = Of(This);
    F.Calls += "initialize ";
    if (F.FailInitialize || F.Mode.State != EfiSimpleNetworkStarted) {
      return EFI_DEVICE_ERROR;
    }
    F.Mode.State = EfiSimpleNetworkInitialized;
    // LinkUp reaches Mode only here, so code that does not initialize the interface keeps seeing
    // the old media state.
    F.Mode.MediaPresent = F.LinkUp;
    // Filters and list count are cleared, so a restart that read them after Initialize would
    // restore nothing.
    F.Mode.ReceiveFilterSetting = 0;
    F.Mode.MCastFilterCount = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
    FakeSnp &F = Of(This);
    F.Calls += "shutdown ";
    if (F.Mode.State != EfiSimpleNetworkInitialized) {
      return EFI_DEVICE_ERROR;
    }
    F.Mode.State = EfiSimpleNetworkStarted;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *, VOID **) {
    // Leaves MediaPresent as it was, which forces the code under test to go on to the restart when
    // no media shows.
    Of(This).Calls += "status ";
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                          BOOLEAN ResetMCastFilter, UINTN Count, EFI_MAC_ADDRESS *Filter) {
    FakeSnp &F = Of(This);
    F.Calls += "filters ";
    F.Enabled = Enable;
    F.Disabled = Disable;
    F.ResetList = ResetMCastFilter;
    // The list is copied because the caller frees its buffer after the call. A null Filter with a
    // Count of 0 gives an empty range.
    F.List.assign(Filter, Filter + Count);
    return EFI_SUCCESS;
  }

  FakeSnp() {
    Protocol.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
    Protocol.Start = Start;
    Protocol.Stop = Stop;
    Protocol.Initialize = Initialize;
    Protocol.Shutdown = Shutdown;
    Protocol.GetStatus = GetStatus;
    Protocol.ReceiveFilters = ReceiveFilters;
    // Mode points into this same object, so a copied FakeSnp would still point at the original's
    // mode record.
    Protocol.Mode = &Mode;
    Mode.MediaPresentSupported = TRUE;
    // The complement of a setting is taken within this mask, so it decides which values the tests
    // expect in Disabled.
    Mode.ReceiveFilterMask = 0x1F;
  }
};
static_assert(offsetof(FakeSnp, Protocol) == 0);

// Adds nothing to the shared fixture; it groups the tests that need boot services and installed
// protocols.
class MediaTest : public test::SupportLibTest {};

// One row for each path through DetectNetworkMedia: media already present, the three states
// without media, and a state value outside them. StateAfter equals State in every row.
TEST_F(MediaTest, EachStateIsRestartedAndLeftAsItWas) {
  struct Case {
    const char *Name;
    UINT32 State;
    bool MediaNow, LinkUp;
    const char *Calls;
    EFI_STATUS Status;
    BOOLEAN Present;
    UINT32 StateAfter;
  } Cases[] = {
      {"present", EfiSimpleNetworkInitialized, true, true, "status ", EFI_SUCCESS, TRUE, EfiSimpleNetworkInitialized},
      {"stopped", EfiSimpleNetworkStopped, false, true, "status start initialize shutdown stop ", EFI_SUCCESS, TRUE,
       EfiSimpleNetworkStopped},
      {"stopped, no link", EfiSimpleNetworkStopped, false, false, "status start initialize shutdown stop ",
       EFI_SUCCESS, FALSE, EfiSimpleNetworkStopped},
      {"started", EfiSimpleNetworkStarted, false, true, "status initialize shutdown ", EFI_SUCCESS, TRUE,
       EfiSimpleNetworkStarted},
      {"initialized", EfiSimpleNetworkInitialized, false, true, "status shutdown stop start initialize filters ",
       EFI_SUCCESS, TRUE, EfiSimpleNetworkInitialized},
      {"no such state", EfiSimpleNetworkMaxState, false, true, "status ", EFI_DEVICE_ERROR, 7,
       EfiSimpleNetworkMaxState},
  };
  for (const Case &C : Cases) {
    // A new fake for each row starts with an empty call record and no state left over from the row
    // before.
    FakeSnp Snp;
    Snp.Mode.State = C.State;
    Snp.Mode.MediaPresent = C.MediaNow;
    Snp.LinkUp = C.LinkUp;
    EFI_HANDLE Handle = Install(gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
    // 7 is neither TRUE nor FALSE, so the row that ends in an error can show that the output was
    // not written.
    BOOLEAN Present = 7;
    EXPECT_EQ(DetectNetworkMedia(Handle, &Present), C.Status) << C.Name;
    EXPECT_EQ(Present, C.Present) << C.Name;
    EXPECT_EQ(Snp.Calls, C.Calls) << C.Name;
    EXPECT_EQ(Snp.Mode.State, C.StateAfter) << C.Name;
    Uninstall(Handle, gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
  }
}

// LinkUp keeps its default of false, so Present must turn from TRUE to FALSE while the filters are
// still put back.
TEST_F(MediaTest, RestartKeepsTheReceiveFiltersAndTheMulticastList) {
  FakeSnp Snp;
  Snp.Mode.State = EfiSimpleNetworkInitialized;
  Snp.Mode.ReceiveFilterSetting = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  Snp.Mode.MCastFilterCount = 2;
  Snp.Mode.MCastFilter[0].Addr[0] = 0x01;
  Snp.Mode.MCastFilter[1].Addr[0] = 0x33;
  EFI_HANDLE Handle = Install(gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
  BOOLEAN Present = TRUE;
  EXPECT_EQ(DetectNetworkMedia(Handle, &Present), EFI_SUCCESS);
  EXPECT_FALSE(Present);
  // Unicast and multicast together are 0x03, and 0x03 ^ 0x1F = 0x1C is what has to be disabled.
  EXPECT_EQ(Snp.Enabled, 0x03u);
  EXPECT_EQ(Snp.Disabled, 0x1Cu);
  EXPECT_FALSE(Snp.ResetList);
  // An ASSERT rather than an EXPECT, because the next line indexes the list.
  ASSERT_EQ(Snp.List.size(), 2u);
  EXPECT_EQ(Snp.List[1].Addr[0], 0x33);

  // Without a list the driver is told to clear its own.
  Snp.Mode.ReceiveFilterSetting = EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  // The first run left the interface initialized, without media and with a list count of 0, so
  // this call restarts it again, now with nothing to copy.
  EXPECT_EQ(DetectNetworkMedia(Handle, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Snp.ResetList);
  EXPECT_TRUE(Snp.List.empty());
  Uninstall(Handle, gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
}

// Covers the early returns first and then a failing Initialize; no test step here needs a link.
TEST_F(MediaTest, RefusalsAndFailures) {
  BOOLEAN Present = TRUE;
  // A handle with no interface on it or along its path.
  EFI_HANDLE Bare = Install(gEfiSimpleNetworkProtocolGuid, nullptr);
  EXPECT_EQ(DetectNetworkMedia(Bare, &Present), EFI_INVALID_PARAMETER);
  Uninstall(Bare, gEfiSimpleNetworkProtocolGuid, nullptr);
  EXPECT_EQ(DetectNetworkMedia(nullptr, &Present), EFI_INVALID_PARAMETER);

  FakeSnp Snp;
  Snp.Mode.MediaPresentSupported = FALSE;
  EFI_HANDLE Handle = Install(gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
  EXPECT_EQ(DetectNetworkMedia(Handle, &Present), EFI_UNSUPPORTED);
  // The support flag is checked before GetStatus, so the driver is not called at all.
  EXPECT_EQ(Snp.Calls, "");

  // A stopped interface whose initialization fails is stopped again.
  Snp.Mode.MediaPresentSupported = TRUE;
  Snp.FailInitialize = true;
  EXPECT_EQ(DetectNetworkMedia(Handle, &Present), EFI_DEVICE_ERROR);
  // There is no shutdown in the string because the interface did not reach the initialized state;
  // Stop alone undoes Start.
  EXPECT_EQ(Snp.Calls, "status start initialize stop ");
  EXPECT_EQ(Snp.Mode.State, (UINT32)EfiSimpleNetworkStopped);
  Uninstall(Handle, gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
}

TEST_F(MediaTest, InterfaceFoundAlongTheDevicePath) {
  // The interface sits on the device; the service handle carries a longer
  // path below it, as an IP service's handle does.
  const UINT8 DevicePath[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x03, 0x7F, 0xFF, 0x04, 0x00};
  const UINT8 ChildPath[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x03, 0x03, 0x0B, 0x25, 0x00, 0x52, 0x54, 0x00, 0x12,
                             0x34, 0x56, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                             0x01, 0x7F, 0xFF, 0x04, 0x00};
  FakeSnp Snp;
  Snp.Mode.State = EfiSimpleNetworkInitialized;
  Snp.Mode.MediaPresent = TRUE;
  EFI_HANDLE Device = Install(gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
  Install(gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(DevicePath), Device);
  // The service handle carries only a path, so the direct lookup fails and the interface must be
  // found through LocateDevicePath.
  EFI_HANDLE Service = Install(gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(ChildPath));
  BOOLEAN Present = FALSE;
  EXPECT_EQ(DetectNetworkMedia(Service, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Present);
  // Media is present from the start, so finding the device is the only thing tested and no restart
  // follows.
  EXPECT_EQ(Snp.Calls, "status ");
  Uninstall(Service, gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(ChildPath));
  Uninstall(Device, gEfiDevicePathProtocolGuid, const_cast<UINT8 *>(DevicePath));
  Uninstall(Device, gEfiSimpleNetworkProtocolGuid, &Snp.Protocol);
}

// A service binding that remembers the child it was asked to destroy.
struct FakeBinding {
  // Must stay the first member, since DestroyChild casts the protocol pointer back to the whole
  // object.
  EFI_SERVICE_BINDING_PROTOCOL Protocol{};
  EFI_HANDLE Destroyed = nullptr;
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child) {
    reinterpret_cast<FakeBinding *>(This)->Destroyed = Child;
    // Refusing a null child gives the test an error that can only have come from the binding
    // itself.
    return Child == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  FakeBinding() { Protocol.DestroyChild = DestroyChild; }
};

// The simple network GUID serves as the binding's GUID here: the helper opens whichever protocol
// it is given and treats it as a service binding.
TEST_F(MediaTest, DestroyNetServiceChildGoesThroughTheBinding) {
  FakeBinding Binding;
  EFI_HANDLE Controller = Install(gEfiSimpleNetworkProtocolGuid, &Binding.Protocol);
  EFI_HANDLE Child = Install(gEfiDevicePathProtocolGuid, nullptr);
  EXPECT_EQ(DestroyNetServiceChild(Controller, Image, &gEfiSimpleNetworkProtocolGuid, Child), EFI_SUCCESS);
  EXPECT_EQ(Binding.Destroyed, Child);
  EXPECT_EQ(DestroyNetServiceChild(Controller, Image, &gEfiSimpleNetworkProtocolGuid, nullptr),
            EFI_INVALID_PARAMETER);
  // The roles are swapped: Child does not carry the protocol, so OpenProtocol fails and its status
  // comes back before any child is destroyed.
  EXPECT_EQ(DestroyNetServiceChild(Child, Image, &gEfiSimpleNetworkProtocolGuid, Controller), EFI_UNSUPPORTED);
  Uninstall(Child, gEfiDevicePathProtocolGuid, nullptr);
  Uninstall(Controller, gEfiSimpleNetworkProtocolGuid, &Binding.Protocol);
}

}  // namespace
