// The HII database: lists kept as copies and tied to their driver's device
// path, listed by type and GUID, updated type by type, exported byte for
// byte, package notifications (also ones that change the database), and
// keyboard layouts.
#include "HiiFixture.h"

#include <HostPlatform.h>

namespace host::hii::test {
namespace {

// Drives the HII database through its protocol with package lists assembled byte by byte, and
// mostly checks the result by exporting the list and comparing bytes. Notifications arrive in a
// plain callback without a context argument, so the fixture publishes its call log and the
// database through globals before each test. The callback logs every package and can remove the
// list it is being told about, which tests changes made during a notification. The last test
// leaves the fixture aside and installs the services on a whole platform.
ByteVector Strings(std::string_view Language, std::u16string_view Text) {
  return StringPackageBytes(Language, Bytes().U8(EFI_HII_SIBT_STRING_UCS2).Ucs2(Text).U8(EFI_HII_SIBT_END));
}
// The form opcode is 1 + 1 + 2 + 2 = 6 bytes long, and 0x86 is that length with the scope bit 0x80
// set. The open scope needs the 2-byte end opcode that follows. FormId makes packages
// distinguishable in exports and notifications.
ByteVector Forms(uint16_t FormId) {
  // A form opcode with its scope closed.
  return PackageBytes(EFI_HII_PACKAGE_FORMS, Bytes().U8(EFI_IFR_FORM_OP).U8(0x86).U16(FormId).U16(1).U8(EFI_IFR_END_OP).U8(2));
}
// Data is a payload byte that tells apart packages carrying the same GUID.
ByteVector GuidPackage(const EFI_GUID &Guid, uint8_t Data) { return PackageBytes(EFI_HII_PACKAGE_TYPE_GUID, Bytes().Guid(Guid).U8(Data)); }
// A 20-byte vendor node and the 4-byte end node. The database copies these bytes into a device
// path package, so they also appear in expected exports.
const ByteVector kPath = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// One notification as it arrived. Package holds its own copy of the bytes, header included, so it
// can be compared after the list is gone.
struct Call {
  uint8_t Type;
  EFI_HII_DATABASE_NOTIFY_TYPE Kind;
  EFI_HII_HANDLE Handle;
  ByteVector Package;
};
// The callback's only way to the running test. The Database constructor points it at that test's
// Calls.
std::vector<Call> *gCalls;
EFI_HII_DATABASE_PROTOCOL *gDb;
bool gRemoveOnNotify;

// The package is copied before the optional removal, since Package need not stay valid once its
// list is removed. The length in the package header covers the header too, so the copy equals what
// the package builders return.
EFI_STATUS EFIAPI Record(UINT8 Type, CONST EFI_GUID *, CONST EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                         EFI_HII_DATABASE_NOTIFY_TYPE Kind) {
  const uint8_t *P = reinterpret_cast<const uint8_t *>(Package);
  gCalls->push_back({Type, Kind, Handle, ByteVector(P, P + Package->Length)});
  if (gRemoveOnNotify) {
    // Calls back into the database while it is still notifying. The test that switches this on
    // does not register for removals, so the removal does not lead back here.
    gDb->RemovePackageList(gDb, Handle);
  }
  return EFI_SUCCESS;
}

class Database : public HiiTest {
 protected:
  // The base fixture has already set Db when this body runs. The flag is reset because globals
  // outlive a test, and one that ends with it set would affect the next.
  Database() {
    gCalls = &Calls;
    gDb = Db;
    gRemoveOnNotify = false;
  }
  // Every call makes a new handle, yet all of them carry the same path bytes. Two drivers made
  // here differ by handle only.
  EFI_HANDLE Driver() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Boot.Table()->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                                                  EFI_NATIVE_INTERFACE, const_cast<uint8_t *>(kPath.data())));
    return Handle;
  }
  // Asks with a length of zero first, then again with a buffer of the size reported. Any status
  // other than EFI_BUFFER_TOO_SMALL from the first call is final, so a search without matches
  // gives an empty vector and EFI_NOT_FOUND in Status.
  std::vector<EFI_HII_HANDLE> List(uint8_t Type, const EFI_GUID *Guid, EFI_STATUS *Status = nullptr) {
    UINTN Length = 0;
    EFI_STATUS S = Db->ListPackageLists(Db, Type, Guid, &Length, nullptr);
    std::vector<EFI_HII_HANDLE> Handles(Length / sizeof(EFI_HII_HANDLE));
    if (S == EFI_BUFFER_TOO_SMALL) {
      S = Db->ListPackageLists(Db, Type, Guid, &Length, Handles.data());
    }
    if (Status != nullptr) {
      *Status = S;
    }
    return EFI_ERROR(S) ? std::vector<EFI_HII_HANDLE>() : Handles;
  }
  std::vector<Call> Calls;
};

TEST_F(Database, ListsAreCopiesTiedToTheDriversDevicePath) {
  EFI_HANDLE DriverA = Driver();
  EFI_HANDLE DriverB = Driver();
  ByteVector List = ListBytes(kListGuid, {Strings("en-US", u"Hi"), Forms(1)});
  EFI_HII_HANDLE H = Add(List, DriverA);
  ASSERT_NE(nullptr, H);
  // The list header is 20 bytes, a 16-byte GUID and a 4-byte length, so this overwrites every
  // package and leaves only the header. The export that follows can match only if the database
  // kept its own copy.
  std::fill(List.begin() + 20, List.end(), 0xEE);  // the caller's buffer is its own again
  EXPECT_EQ(ListBytes(kListGuid, {Strings("en-US", u"Hi"), Forms(1), PackageBytes(EFI_HII_PACKAGE_DEVICE_PATH, kPath)}),
            Export(H));
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(EFI_SUCCESS, Db->GetPackageListHandle(Db, H, &Found));
  EXPECT_EQ(DriverA, Found);

  // One list per GUID and driver.
  EFI_STATUS Status;
  ByteVector Again = ListBytes(kListGuid, {Strings("en-US", u"Hi")});
  // DriverA already has a list with this GUID, so the pair is refused although the packages
  // differ.
  EXPECT_EQ(nullptr, Add(Again, DriverA, &Status));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Status);
  // DriverB has the same path bytes as DriverA but another handle, and is accepted.
  EFI_HII_HANDLE Second = Add(Again, DriverB);
  EXPECT_NE(nullptr, Second);
  EFI_HII_HANDLE NoDriver = Add(Again);
  ASSERT_NE(nullptr, NoDriver);
  // Without a driver no device path package is appended, so the export equals the input byte for
  // byte.
  EXPECT_EQ(Again, Export(NoDriver));
  EXPECT_EQ(EFI_NOT_FOUND, Db->GetPackageListHandle(Db, NoDriver, &Found));

  EXPECT_EQ(EFI_SUCCESS, Db->RemovePackageList(Db, H));
  EXPECT_EQ(EFI_NOT_FOUND, Db->RemovePackageList(Db, H));
  UINTN Size = 0;
  EXPECT_EQ(EFI_NOT_FOUND, Db->ExportPackageLists(Db, H, &Size, nullptr));
  // For a removed handle this function answers EFI_INVALID_PARAMETER, because EFI_NOT_FOUND
  // already means a valid list without a driver, as checked above.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Db->GetPackageListHandle(Db, H, &Found));
  // Exporting every list gives them one after another, in order.
  ByteVector All = Export(nullptr);
  // H is gone, which leaves the list of DriverB with its added path package, then the list without
  // a driver.
  ByteVector Expected = ListBytes(kListGuid, {Strings("en-US", u"Hi"), PackageBytes(EFI_HII_PACKAGE_DEVICE_PATH, kPath)});
  Expected.insert(Expected.end(), Again.begin(), Again.end());
  EXPECT_EQ(Expected, All);
}

TEST_F(Database, ListingFindsListsByPackageTypeAndGuid) {
  // The GUID of the list and the GUID inside its package differ on purpose, so the searches below
  // show which of the two is compared.
  EFI_HII_HANDLE A = Add(ListBytes(kListGuid, {Strings("en-US", u"a"), GuidPackage(kOtherGuid, 1)}));
  EFI_HII_HANDLE B = Add(ListBytes(kOtherGuid, {Forms(1)}));
  EFI_HII_HANDLE C = Add(ListBytes(kOtherGuid, {Strings("fr-FR", u"c"), Forms(2)}), Driver());
  using Handles = std::vector<EFI_HII_HANDLE>;
  EXPECT_EQ((Handles{A, B, C}), List(EFI_HII_PACKAGE_TYPE_ALL, nullptr));
  EXPECT_EQ((Handles{A, C}), List(EFI_HII_PACKAGE_STRINGS, nullptr));
  EXPECT_EQ((Handles{B, C}), List(EFI_HII_PACKAGE_FORMS, nullptr));
  // C contains no such package as given. It is found because adding it with a driver appended one.
  EXPECT_EQ((Handles{C}), List(EFI_HII_PACKAGE_DEVICE_PATH, nullptr));
  // Only the GUID inside the package counts: B and C have kOtherGuid as their list GUID and are
  // not returned. The search for kListGuid below finds nothing for the same reason.
  EXPECT_EQ((Handles{A}), List(EFI_HII_PACKAGE_TYPE_GUID, &kOtherGuid));
  EFI_STATUS Status;
  EXPECT_EQ(Handles{}, List(EFI_HII_PACKAGE_TYPE_GUID, &kListGuid, &Status));
  EXPECT_EQ(EFI_NOT_FOUND, Status);
  EXPECT_EQ(Handles{}, List(EFI_HII_PACKAGE_SIMPLE_FONTS, nullptr, &Status));
  EXPECT_EQ(EFI_NOT_FOUND, Status);

  // A buffer that fits exactly takes the handles; a smaller one is told the size.
  EFI_HII_HANDLE Buffer[3];
  // Room for one handle where three match. The call reports the full size needed and not the
  // shortfall.
  UINTN Length = sizeof(EFI_HII_HANDLE);
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, Buffer));
  EXPECT_EQ(3 * sizeof(EFI_HII_HANDLE), Length);
  // A GUID is required for GUID packages and refused for other types. The last row passes a
  // non-zero length without a buffer, which is an error and not a size query.
  struct Bad {
    uint8_t Type;
    const EFI_GUID *Guid;
    bool NullLength;
    bool NullBuffer;
  } Refused[] = {{EFI_HII_PACKAGE_TYPE_GUID, nullptr, false, false},
                 {EFI_HII_PACKAGE_FORMS, &kListGuid, false, false},
                 {EFI_HII_PACKAGE_FORMS, nullptr, true, false},
                 {EFI_HII_PACKAGE_FORMS, nullptr, false, true}};
  for (const Bad &R : Refused) {
    Length = sizeof(Buffer);
    EXPECT_EQ(EFI_INVALID_PARAMETER, Db->ListPackageLists(Db, R.Type, R.Guid, R.NullLength ? nullptr : &Length,
                                                           R.NullBuffer ? nullptr : Buffer));
  }
}

TEST_F(Database, UpdateReplacesEveryPackageOfTheTypesItBringsAndNotifies) {
  EFI_HANDLE Notify = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, Record,
                                                   EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK,
                                                   &Notify));
  // Form and string packages alternate, so the export after the update shows both what was removed
  // and where the new package went.
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {Forms(1), Strings("en-US", u"a"), Forms(2), Strings("fr-FR", u"b")}));
  ASSERT_NE(nullptr, H);
  EXPECT_TRUE(Calls.empty());  // not registered for new packages
  ByteVector Update = ListBytes(kListGuid, {Forms(3)});
  ASSERT_EQ(EFI_SUCCESS, Db->UpdatePackageList(Db, H, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.data())));
  // Both form packages are gone although the update brings only one, the string packages keep
  // their order, and the new package comes last.
  EXPECT_EQ(ListBytes(kListGuid, {Strings("en-US", u"a"), Strings("fr-FR", u"b"), Forms(3)}), Export(H));
  // Two removals in list order, then one addition. The string packages cause no call, as the
  // registration names forms only.
  ASSERT_EQ(3u, Calls.size());
  EXPECT_EQ(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, Calls[0].Kind);
  EXPECT_EQ(Forms(1), Calls[0].Package);
  EXPECT_EQ(Forms(2), Calls[1].Package);
  EXPECT_EQ(EFI_HII_DATABASE_NOTIFY_ADD_PACK, Calls[2].Kind);
  EXPECT_EQ(Forms(3), Calls[2].Package);
  EXPECT_EQ(H, Calls[2].Handle);

  // An opcode header is 2 bytes long, so an opcode that claims length 1 is malformed.
  ByteVector Broken = ListBytes(kListGuid, {PackageBytes(EFI_HII_PACKAGE_FORMS, {EFI_IFR_END_OP, 1})});
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            Db->UpdatePackageList(Db, H, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Broken.data())));
  // The address of Calls stands for a handle the database never gave out.
  EXPECT_EQ(EFI_NOT_FOUND,
            Db->UpdatePackageList(Db, &Calls, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.data())));
  // Neither failed update changed the list.
  EXPECT_EQ(ListBytes(kListGuid, {Strings("en-US", u"a"), Strings("fr-FR", u"b"), Forms(3)}), Export(H));
}

TEST_F(Database, NotificationsFollowTheirTypeGuidAndKinds) {
  EFI_HANDLE OnStrings = nullptr, OnGuid = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_STRINGS, nullptr, Record,
                                                   EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
                                                       EFI_HII_DATABASE_NOTIFY_EXPORT_PACK,
                                                   &OnStrings));
  ASSERT_EQ(EFI_SUCCESS, Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_GUID, &kOtherGuid, Record,
                                                   EFI_HII_DATABASE_NOTIFY_NEW_PACK, &OnGuid));
  // The strings package and the package with kOtherGuid each cause a call. The one with kListGuid
  // fails the GUID filter, and forms have no registration.
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {Strings("en-US", u"a"), GuidPackage(kListGuid, 1),
                                               GuidPackage(kOtherGuid, 2), Forms(1)}));
  // Export calls the service twice, once for the size and once for the data, but a single export
  // notification is expected. The size query does not notify.
  Export(H);
  EXPECT_EQ(EFI_SUCCESS, Db->UnregisterPackageNotify(Db, OnGuid));
  EXPECT_EQ(EFI_NOT_FOUND, Db->UnregisterPackageNotify(Db, OnGuid));
  // Would have matched OnGuid, so the absence of a further call shows that unregistering took
  // effect.
  Add(ListBytes(kOtherGuid, {GuidPackage(kOtherGuid, 3)}));
  EXPECT_EQ(EFI_SUCCESS, Db->RemovePackageList(Db, H));
  struct Expected {
    uint8_t Type;
    EFI_HII_DATABASE_NOTIFY_TYPE Kind;
  } Want[] = {{EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
              {EFI_HII_PACKAGE_TYPE_GUID, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
              {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK},
              {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK}};
  // Must stop the test on a mismatch, since the loop indexes Want by the number of calls.
  ASSERT_EQ(std::size(Want), Calls.size());
  for (size_t I = 0; I < Calls.size(); ++I) {
    EXPECT_EQ(Want[I].Type, Calls[I].Type) << I;
    EXPECT_EQ(Want[I].Kind, Calls[I].Kind) << I;
    EXPECT_EQ(H, Calls[I].Handle) << I;
  }
  EXPECT_EQ(GuidPackage(kOtherGuid, 2), Calls[1].Package);

  EFI_HANDLE Ignored;
  // The rows are a GUID type without a GUID, a GUID with another type, no kinds at all, and 0x10,
  // a bit above the four defined kinds.
  struct Bad {
    uint8_t Type;
    const EFI_GUID *Guid;
    EFI_HII_DATABASE_NOTIFY_TYPE Kinds;
  } Refused[] = {{EFI_HII_PACKAGE_TYPE_GUID, nullptr, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
                 {EFI_HII_PACKAGE_STRINGS, &kOtherGuid, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
                 {EFI_HII_PACKAGE_STRINGS, nullptr, 0},
                 {EFI_HII_PACKAGE_STRINGS, nullptr, 0x10}};
  for (const Bad &R : Refused) {
    EXPECT_EQ(EFI_INVALID_PARAMETER, Db->RegisterPackageNotify(Db, R.Type, R.Guid, Record, R.Kinds, &Ignored));
  }
  EXPECT_EQ(EFI_SUCCESS, Db->UnregisterPackageNotify(Db, OnStrings));
}

TEST_F(Database, ANotificationMayRemoveTheListItIsToldAbout) {
  EFI_HANDLE Notify = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, Record,
                                                   EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK |
                                                       EFI_HII_DATABASE_NOTIFY_EXPORT_PACK,
                                                   &Notify));
  gRemoveOnNotify = true;
  EFI_HII_HANDLE H = Add(ListBytes(kListGuid, {Forms(1), Forms(2), Forms(3)}));
  // The add still succeeds and returns a handle, although the list was removed before the call
  // came back.
  ASSERT_NE(nullptr, H);
  EXPECT_EQ(1u, Calls.size());  // the list went away after its first package
  UINTN Size = 0;
  EXPECT_EQ(EFI_NOT_FOUND, Db->ExportPackageLists(Db, H, &Size, nullptr));

  // Switched off while a list is added that has to survive until the update.
  gRemoveOnNotify = false;
  H = Add(ListBytes(kListGuid, {Strings("en-US", u"a")}));
  gRemoveOnNotify = true;
  ByteVector Update = ListBytes(kListGuid, {Forms(4), Forms(5)});
  // The callback removes the list when it is told of a new form package, and the update still
  // reports success. The failing removal below confirms that the list is gone.
  EXPECT_EQ(EFI_SUCCESS, Db->UpdatePackageList(Db, H, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.data())));
  EXPECT_EQ(EFI_NOT_FOUND, Db->RemovePackageList(Db, H));
}

TEST_F(Database, KeyboardLayoutsAreFoundByGuid) {
  // The fixed part is 2 + 16 + 4 + 1 = 23 bytes: length, GUID, string offset and key count. One
  // key descriptor adds 4 + 6 * 2 = 16, so a layout is 39 bytes and its length field counts
  // itself.
  auto Layout = [](const EFI_GUID &Guid, CHAR16 Unicode) {
    Bytes L;
    L.U16(23 + 16).Guid(Guid).U32(0).U8(1);
    L.U32(EfiKeyC1).U16(Unicode).U16(0).U16(0).U16(0).U16(0).U16(0);
    return L.Out;
  };
  ByteVector First = Layout(kListGuid, u'a');
  ByteVector Second = Layout(kOtherGuid, u'q');
  // The leading 2 is the number of layouts, which follow one another without padding.
  Add(ListBytes(kListGuid, {PackageBytes(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, Bytes().U16(2).Raw(First).Raw(Second))}));
  UINT16 Length = 0;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Db->FindKeyboardLayouts(Db, &Length, nullptr));
  ASSERT_EQ(2 * sizeof(EFI_GUID), Length);
  EFI_GUID Guids[2];
  ASSERT_EQ(EFI_SUCCESS, Db->FindKeyboardLayouts(Db, &Length, Guids));
  // The GUIDs come back in package order, so the second entry is the second layout.
  EXPECT_EQ(0, std::memcmp(&Guids[1], &kOtherGuid, sizeof(EFI_GUID)));

  uint8_t Buffer[64];
  Length = sizeof(Buffer);
  EXPECT_EQ(EFI_NOT_FOUND, Db->GetKeyboardLayout(Db, nullptr, &Length, nullptr));  // none chosen yet
  // A valid GUID that no layout carries. The choice fails and leaves nothing selected.
  EXPECT_EQ(EFI_NOT_FOUND, Db->SetKeyboardLayout(Db, &gEfiHiiDatabaseProtocolGuid));
  ASSERT_EQ(EFI_SUCCESS, Db->SetKeyboardLayout(Db, &kOtherGuid));
  Length = 4;
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Db->GetKeyboardLayout(Db, nullptr, &Length, nullptr));
  // Length went from 4 to the 39 bytes needed, and the next call passes that exact size.
  EXPECT_EQ(Second.size(), Length);
  ASSERT_EQ(EFI_SUCCESS, Db->GetKeyboardLayout(Db, nullptr, &Length, reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT *>(Buffer)));
  EXPECT_EQ(Second, ByteVector(Buffer, Buffer + Length));
}

TEST(HiiOnThePlatform, OneCallInstallsTheProtocols) {
  std::string Error;
  PlatformOptions Options;
  Options.DebugLog = nullptr;
  auto Target = Platform::Create(Options, Error);
  ASSERT_NE(nullptr, Target) << Error;
  auto Hii = InstallHii(*Target);
  ASSERT_NE(nullptr, Hii);
  // Each protocol must be found by its GUID and be the very interface the service object returns,
  // so the pointers are compared and not just the status.
  struct {
    const EFI_GUID *Guid;
    VOID *Interface;
  } Expected[] = {{&gEfiHiiDatabaseProtocolGuid, Hii->Database()},
                  {&gEfiHiiStringProtocolGuid, Hii->String()},
                  {&gEfiHiiFontProtocolGuid, Hii->Font()},
                  {&gEfiHiiConfigRoutingProtocolGuid, Hii->ConfigRouting()}};
  for (const auto &E : Expected) {
    VOID *Found = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Target->Boot().Table()->LocateProtocol(const_cast<EFI_GUID *>(E.Guid), nullptr, &Found));
    EXPECT_EQ(E.Interface, Found);
  }
}

}  // namespace
}  // namespace host::hii::test
