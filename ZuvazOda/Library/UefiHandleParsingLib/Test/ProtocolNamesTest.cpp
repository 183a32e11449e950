// The protocol name table, every row of it: names by GUID and GUIDs by name
// (the first row wins where rows share a GUID or a name), the rows whose
// GUIDs are telling, the rows added at run time, and the dump routines.
#include "ShellLibFixture.h"

#include <HostConsole.h>
#include <Library/BaseLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/DiskIo.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/HiiString.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/SerialIo.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/UnicodeCollation.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>
#include <set>

namespace test {
namespace {

// The names of the table's rows, in table order.
const char *const kRowNames[] = {
    "LoadedImage",
    "DevicePath",
    "ImageDevicePath",
    "DevicePathUtilities",
    "DevicePathToText",
    "DevicePathFromText",
    "DevicePathPCAnsi",
    "DevicePathVT100",
    "DevicePathVT100+",
    "DevicePathVTUTF8",
    "DriverBinding",
    "PlatformOverride",
    "BusSpecificDriverOverride",
    "DriverDiagnostics",
    "DriverDiagnostics2",
    "ComponentName",
    "ComponentName2",
    "PlatformtoDriverConfiguration",
    "SupportedEfiSpecVersion",
    "SimpleTextIn",
    "SimpleTextInEx",
    "SimpleTextOut",
    "SimplePointer",
    "AbsolutePointer",
    "SerialIO",
    "GraphicsOutput",
    "EDIDDiscovered",
    "EDIDActive",
    "EDIDOverride",
    "ConsoleIn",
    "ConsoleOut",
    "StdErr",
    "LoadFile",
    "LoadFile2",
    "SimpleFileSystem",
    "TapeIO",
    "DiskIO",
    "BlockIO",
    "UnicodeCollation",
    "UnicodeCollation2",
    "PCIRootBridgeIO",
    "PCIIO",
    "SCSIPassThru",
    "SCSIIO",
    "ExtendedSCSIPassThru",
    "iSCSIInitiatorName",
    "USBIO",
    "USBHostControler",
    "USBHostController2",
    "DebugSupport",
    "DebugPort",
    "Decompress",
    "AcpiTable",
    "EBCInterpreter",
    "SimpleNetwork",
    "NetworkInterfaceIdentifier",
    "NetworkInterfaceIdentifier31",
    "PXEBaseCode",
    "PXECallback",
    "BIS",
    "ManagedNetworkServiceBinding",
    "ManagedNetwork",
    "ARPServiceBinding",
    "ARP",
    "DHCPv4ServiceBinding",
    "DHCPv4",
    "TCPv4ServiceBinding",
    "TCPv4",
    "IPv4ServiceBinding",
    "IPv4",
    "IPv4Config",
    "IPv4Config2",
    "UDPv4ServiceBinding",
    "UDPv4",
    "MTFTPv4ServiceBinding",
    "MTFTPv4",
    "AuthenticationInfo",
    "HashServiceBinding",
    "Hash",
    "HIIFont",
    "HIIString",
    "HIIImage",
    "HIIDatabase",
    "HIIConfigRouting",
    "HIIConfigAccess",
    "HIIFormBrowser2",
    "DriverFamilyOverride",
    "Pcd",
    "Tcg",
    "HiiPackageList",
    "ShellInterface",
    "ShellEnvironment2",
    "ShellEnvironment",
    "DeviceIO",
    "UGADraw",
    "UGAIO",
    "EFISystemPartition",
    "LegacyMBR",
    "DriverConfiguration",
    "DriverConfiguration2",
    "ISAIO",
    "ISAACPI",
    "FileInfo",
    "FileSystemInfo",
    "EFIGlobalVariable",
    "Ip6ServiceBinding",
    "Ip6",
    "Ip6Config",
    "Mtftp6ServiceBinding",
    "Mtftp6",
    "Dhcp6ServiceBinding",
    "Dhcp6",
    "Udp6ServiceBinding",
    "Udp6",
    "Tcp6ServiceBinding",
    "Tcp6",
    "VlanConfig",
    "Eap",
    "EapManagement",
    "Ftp4ServiceBinding",
    "Ftp4",
    "IpSecConfig",
    "DriverHealth",
    "DeferredImageLoad",
    "UserCredential",
    "UserManager",
    "AtaPassThru",
    "FirmwareManagement",
    "IpSec",
    "IpSec2",
    "Kms",
    "BlockIo2",
    "StorageSecurityCommand",
    "UserCredential2",
    "DiskIO2",
    "AdapterInfo",
    "IdeControllerInit",
    "DiskInfo",
    "BdsArch",
    "CpuArch",
    "MetronomeArch",
    "MonotonicCounterArch",
    "RealTimeClockArch",
    "ResetArch",
    "RuntimeArch",
    "SecurityArch",
    "TimerArch",
    "VariableWriteArch",
    "VariableArch",
    "SecurityPolicy",
    "WatchdogTimerArch",
    "SmartCardReader",
    "SmbusHc",
    "FirmwareVolume2",
    "FirmwareVolumeBlock",
    "CapsuleArch",
    "MpService",
    "PciHostBridgeResourceAllocation",
    "PciPlatform",
    "PciOverride",
    "PciEnumerationComplete",
    "IncompatiblePciDeviceSupport",
    "PciHotPlugInit",
    "PciHotPlugRequest",
    "Smbios",
    "S3SaveState",
    "S3SmmSaveState",
    "RscHandler",
    "SmmRscHandler",
    "AcpiSdt",
    "Sio",
    "SmmCpuIo2",
    "SmmBase2",
    "SmmAccess2",
    "SmmControl2",
    "SmmConfig",
    "SmmReadyToLock",
    "DxeSmmReadyToLock",
    "SmmCommunication",
    "SmmStatusCode",
    "SmmCpu",
    "SmmPCIRootBridgeIO",
    "SmmSwDispatch2",
    "SmmSxDispatch2",
    "SmmPeriodicTimerDispatch2",
    "SmmUsbDispatch2",
    "SmmGpiDispatch2",
    "SmmStandbyButtonDispatch2",
    "SmmPowerButtonDispatch2",
    "SmmIoTrapDispatch2",
    "Pcd",
    "FirmwareVolumeBlock2",
    "CpuIo2",
    "LegacyRegion2",
    "SalMcaInitPmi",
    "ExtendedSalBootService",
    "ExtendedSalBaseIoServices",
    "ExtendedSalStallServices",
    "ExtendedSalRtcServices",
    "ExtendedSalVariableServices",
    "ExtendedSalMtcServices",
    "ExtendedSalResetServices",
    "ExtendedSalStatusCodeServices",
    "ExtendedSalFvBlockServices",
    "ExtendedSalMpServices",
    "ExtendedSalPalServices",
    "ExtendedSalBaseServices",
    "ExtendedSalMcaServices",
    "ExtendedSalPciServices",
    "ExtendedSalCacheServices",
    "ExtendedSalMcaLogServices",
    "Security2Arch",
    "SmmEndOfDxe",
    "IsaHc",
    "IsaHcServiceBinding",
    "SioControl",
    "GetPcdInfo",
    "I2cMaster",
    "I2cIo",
    "I2cEnumerate",
    "I2cHost",
    "I2cBusConfigurationManagement",
    "TrEE",
    "Tcg2",
    "Timestamp",
    "Rng",
    "NvmExpressPassThru",
    "Hash2ServiceBinding",
    "Hash2",
    "BlockIoCrypto",
    "SmartCardReader",
    "SmartCardEdge",
    "UsbFunctionIo",
    "BluetoothHc",
    "BluetoothIoServiceBinding",
    "BluetoothIo",
    "BluetoothConfig",
    "RegularExpression",
    "BootManagerPolicy",
    "ConfigKeywordHandler",
    "WiFi",
    "EapManagement2",
    "EapConfiguration",
    "Pkcs7Verify",
    "Dns4ServiceBinding",
    "Dns4",
    "Dns6ServiceBinding",
    "Dns6",
    "HttpServiceBinding",
    "Http",
    "HttpUtilities",
    "Rest",
    "ShellParameters",
    "Shell",
    "ShellDynamicCommand",
    "GetPcdInfoProtocol"
};
// A row's name is found by its index, so a row added to the table needs its name at the same place
// in this list. This check compares only the two counts; names in the wrong order are caught when
// the first test runs.
static_assert(ARRAY_SIZE(kRowNames) == kProtocolNameTableRows);

// A text that does not parse is reported with EXPECT and the GUID is still returned, because
// ASSERT returns without a value and so cannot be used in a function that returns one.
EFI_GUID GuidOf(const char *Text) {
  EFI_GUID Guid{};
  std::u16string Wide = U16(Text);
  EXPECT_EQ(ParseGuid(Wide.c_str(), &Guid), RETURN_SUCCESS) << Text;
  return Guid;
}

// Takes over a pool string: its characters are copied into the result before the pool is released,
// so the caller must not use Text afterwards. NULL becomes "(none)", which lets a missing name be
// compared like any other string.
std::string Taken(CHAR16 *Text) {
  std::string Result = Text != nullptr ? Narrow(Text) : "(none)";
  if (Text != nullptr) {
    ReleasePool(Text);
  }
  return Result;
}

// Adds nothing to ShellLibTest; it gives these tests a suite name of their own.
class ProtocolNames : public ShellLibTest {};

// The expected answers are worked out from the table itself by a plain search over the earlier
// rows, then compared with what the two lookups return. That way a row hidden by an earlier one is
// expected to give the earlier row's answer.
TEST_F(ProtocolNames, EveryRowIsNamedAndFoundByItsName) {
  for (UINTN Row = 0; Row < kProtocolNameTableRows; Row++) {
    const EFI_GUID *Guid = ProtocolNameTable[Row].Guid;
    // A null GUID marks the end row, so none may appear before the counted end. ASSERT stops the
    // test here, before CompareGuid would read through the pointer.
    ASSERT_NE(Guid, nullptr);
    // The row's own index stands for "no earlier row matches". Both searches start from it and
    // keep it when the row is the first with its GUID or its name.
    UINTN FirstWithGuid = Row;
    UINTN FirstWithName = Row;
    for (UINTN Earlier = 0; Earlier < Row; Earlier++) {
      // The test against Row makes the first hit stick, since later hits no longer find the
      // starting value. For row 181, SmmPCIRootBridgeIO, the hit is row 40, so the name expected
      // for its GUID is PCIRootBridgeIO.
      if (FirstWithGuid == Row && CompareGuid(ProtocolNameTable[Earlier].Guid, Guid)) {
        FirstWithGuid = Earlier;
      }
      // Names repeat independently of GUIDs: "Pcd" stands at rows 87 and 190, so for row 190 this
      // gives 87 although the GUIDs differ. strcmp heeds case while the lookup by name does not,
      // so this search relies on no two names differing by case alone.
      if (FirstWithName == Row && strcmp(kRowNames[Earlier], kRowNames[Row]) == 0) {
        FirstWithName = Earlier;
      }
    }
    EXPECT_EQ(Taken(LookupProtocolNameByGuid(Guid, nullptr)), kRowNames[FirstWithGuid]) << kRowNames[Row];
    const EFI_GUID *Found = nullptr;
    std::u16string Name = U16(kRowNames[Row]);
    ASSERT_EQ(LookupProtocolGuidByName(Name.c_str(), nullptr, &Found), EFI_SUCCESS) << kRowNames[Row];
    // This compares pointers, not GUID values: the lookup has to hand out the table's own GUID.
    // The caller therefore gets nothing to release, unlike with the lookup by GUID, whose string
    // goes through Taken.
    EXPECT_EQ(Found, ProtocolNameTable[FirstWithName].Guid) << kRowNames[Row];
  }
  // The table's end row, and the extra rows.
  EXPECT_EQ(ProtocolNameTable[kProtocolNameTableRows].Guid, nullptr);
  // The loop below runs to the extra table's own count, so this list must hold a name for every
  // extra row, in the same order.
  const char *const kExtra[] = {"WinNTThunk", "WinNTDriverIO", "WinNTSerialPort"};
  for (UINTN Row = 0; Row < kExtraProtocolNameTableRows; Row++) {
    EXPECT_EQ(Taken(LookupProtocolNameByGuid(ExtraProtocolNameTable[Row].Guid, nullptr)), kExtra[Row]);
  }
  // Starts as null so that the last check can show that a failed search leaves no pointer behind.
  const EFI_GUID *Found = nullptr;
  EXPECT_EQ(LookupProtocolGuidByName(u"NoSuchProtocol", nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
}

// Checks the rows against GUIDs written out here, apart from the table, so a wrong digit in a row
// shows up. The lower-case "pcd" also shows that case is ignored, and SmartCardReader, a name held
// by two rows, must give the first one's GUID.
TEST_F(ProtocolNames, TellingRowsAndSharedGuids) {
  struct {
    const char16_t *Name;
    const char *Guid;
  } const kTelling[] = {
      {u"pcd", "11B34006-D85B-4D0A-A290-D5A571310EF7"},
      {u"SmartCardReader", "D2B2B828-0826-48A7-B3DF-983C006024F0"},
      {u"Tcg2", "607F766C-7455-42BE-930B-E4D76DB2720F"},
      {u"SmmPCIRootBridgeIO", "2F707EBB-4A1A-11D4-9A38-0090273FC14D"},
      {u"ShellEnvironment", "47C7B221-C42A-11D2-8E57-00A0C969723B"},
      {u"ShellInterface", "47C7B223-C42A-11D2-8E57-00A0C969723B"},
      {u"StdErr", "D3B36F2D-D551-11D4-9A46-0090273FC14D"},
      {u"FirmwareVolumeBlock2", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"},
      {u"GetPcdInfoProtocol", "5BE40F57-FA68-4610-BBBF-E9C5FCDAD365"},
      {u"ISAACPI", "64A892DC-5561-4536-92C7-799BFC183355"},
      {u"AdapterInfo", "E5DD1403-D622-C24E-8488-C71B17F5E802"},
      {u"WinNTSerialPort", "0C95A93D-A006-11D4-BCFA-0080C73C8881"},
  };
  for (const auto &Row : kTelling) {
    const EFI_GUID *Found = nullptr;
    // ASSERT is needed because Found is read through just below and would still be null after a
    // failed lookup.
    ASSERT_EQ(LookupProtocolGuidByName(Row.Name, nullptr, &Found), EFI_SUCCESS) << Narrow(Row.Name);
    EFI_GUID Expected = GuidOf(Row.Guid);
    EXPECT_TRUE(CompareGuid(Found, &Expected)) << Narrow(Row.Name);
  }
  EFI_GUID Shared = GuidOf("2F707EBB-4A1A-11D4-9A38-0090273FC14D");
  // Going from name to GUID and back need not return the same name: SmmPCIRootBridgeIO leads to
  // this GUID, but the GUID leads to the earlier row, PCIRootBridgeIO.
  EXPECT_EQ(Taken(LookupProtocolNameByGuid(&Shared, nullptr)), "PCIRootBridgeIO");
  EFI_GUID SecondPcd = GuidOf("13A3F0F6-264A-3EF0-F2E0-DEC512342F34");
  // The second row named Pcd can be reached by its GUID only; a lookup of its name stops at the
  // first row, whose GUID is the one listed for "pcd" above.
  EXPECT_EQ(Taken(LookupProtocolNameByGuid(&SecondPcd, nullptr)), "Pcd");

  // Only the rows the table means to share a GUID do.
  std::set<std::string> Shares;
  for (UINTN Row = 0; Row < kProtocolNameTableRows; Row++) {
    // Starting after Row visits each pair once and never compares a row with itself, so each entry
    // reads "earlier=later". With 256 rows that makes 256 * 255 / 2 = 32640 comparisons.
    for (UINTN Later = Row + 1; Later < kProtocolNameTableRows; Later++) {
      if (CompareGuid(ProtocolNameTable[Row].Guid, ProtocolNameTable[Later].Guid)) {
        Shares.insert(std::string(kRowNames[Row]) + "=" + kRowNames[Later]);
      }
    }
  }
  // The whole set is compared, so a new row that reuses a GUID fails here until its pair is
  // listed, and so does a listed pair that stops matching. The extra rows take no part in this
  // scan.
  EXPECT_EQ(Shares, (std::set<std::string>{"PCIRootBridgeIO=SmmPCIRootBridgeIO", "ShellEnvironment2=ShellEnvironment",
                                           "FirmwareVolumeBlock=FirmwareVolumeBlock2", "TrEE=Tcg2"}));

  // Where this tree has the protocol's header, the row carries its GUID.
  struct {
    const EFI_GUID *Guid;
    const char *Name;
  } const kDeclared[] = {
      {&gEfiLoadedImageProtocolGuid, "LoadedImage"},     {&gEfiDevicePathProtocolGuid, "DevicePath"},
      {&gEfiLoadedImageDevicePathProtocolGuid, "ImageDevicePath"},
      {&gEfiDevicePathUtilitiesProtocolGuid, "DevicePathUtilities"},
      {&gEfiDevicePathToTextProtocolGuid, "DevicePathToText"},
      {&gEfiDevicePathFromTextProtocolGuid, "DevicePathFromText"},
      {&gEfiDriverBindingProtocolGuid, "DriverBinding"}, {&gEfiComponentNameProtocolGuid, "ComponentName"},
      {&gEfiComponentName2ProtocolGuid, "ComponentName2"}, {&gEfiSimpleTextInProtocolGuid, "SimpleTextIn"},
      {&gEfiSimpleTextInputExProtocolGuid, "SimpleTextInEx"}, {&gEfiSimpleTextOutProtocolGuid, "SimpleTextOut"},
      {&gEfiSimplePointerProtocolGuid, "SimplePointer"}, {&gEfiSerialIoProtocolGuid, "SerialIO"},
      {&gEfiGraphicsOutputProtocolGuid, "GraphicsOutput"}, {&gEfiSimpleFileSystemProtocolGuid, "SimpleFileSystem"},
      {&gEfiDiskIoProtocolGuid, "DiskIO"},               {&gEfiBlockIoProtocolGuid, "BlockIO"},
      {&gEfiUnicodeCollationProtocolGuid, "UnicodeCollation"},
      {&gEfiUnicodeCollation2ProtocolGuid, "UnicodeCollation2"},
      {&gEfiPciRootBridgeIoProtocolGuid, "PCIRootBridgeIO"}, {&gEfiPciIoProtocolGuid, "PCIIO"},
      {&gEfiHiiFontProtocolGuid, "HIIFont"},             {&gEfiHiiStringProtocolGuid, "HIIString"},
      {&gEfiHiiImageProtocolGuid, "HIIImage"},           {&gEfiHiiDatabaseProtocolGuid, "HIIDatabase"},
      {&gEfiHiiConfigRoutingProtocolGuid, "HIIConfigRouting"},
      {&gEfiHiiConfigAccessProtocolGuid, "HIIConfigAccess"},
      {&gEfiFormBrowser2ProtocolGuid, "HIIFormBrowser2"}, {&gEfiHiiPackageListProtocolGuid, "HiiPackageList"},
      {&gEfiFileInfoGuid, "FileInfo"},                   {&gEfiFileSystemInfoGuid, "FileSystemInfo"},
      {&gEfiGlobalVariableGuid, "EFIGlobalVariable"},    {&gEfiShellProtocolGuid, "Shell"},
      {&gEfiShellParametersProtocolGuid, "ShellParameters"},
      {&gEfiShellDynamicCommandProtocolGuid, "ShellDynamicCommand"},
  };
  // The name given must be that of the first row with the GUID, as the lookup returns no other;
  // the root bridge GUID is therefore listed under PCIRootBridgeIO and not its Smm twin.
  for (const auto &Row : kDeclared) {
    EXPECT_EQ(Taken(LookupProtocolNameByGuid(Row.Guid, nullptr)), Row.Name);
  }
}

// The fixed counts hold only if no row has been added when the test starts, so a test that adds
// rows must not leave them behind for this one.
TEST_F(ProtocolNames, RowsAddedAtRunTime) {
  UINTN Count = 0;
  // A null buffer with a count of 0 asks for the size: the call fails with EFI_BUFFER_TOO_SMALL
  // and puts the needed number of GUIDs, not bytes, into Count.
  EXPECT_EQ(CopyKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  // 3 extra rows and 256 table rows make 259. Rows that share a GUID are counted separately, so
  // this number changes with every row added to either table.
  EXPECT_EQ(Count, 259u);
  EFI_GUID Mine = GuidOf("0A0B0C0D-1111-2222-3333-444455556666");
  ASSERT_EQ(AddProtocolNameRow(&Mine, u"MyProtocol"), EFI_SUCCESS);
  // A GUID that already has a name is refused, whether that name was added at run time or comes
  // from the table. The lookup that follows shows that the refused "Again" did not replace the
  // first name.
  EXPECT_EQ(AddProtocolNameRow(&Mine, u"Again"), EFI_ACCESS_DENIED);
  EXPECT_EQ(AddProtocolNameRow(ProtocolNameTable[0].Guid, u"Again"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Taken(LookupProtocolNameByGuid(&Mine, nullptr)), "MyProtocol");
  const EFI_GUID *Found = nullptr;
  ASSERT_EQ(LookupProtocolGuidByName(u"myprotocol", nullptr, &Found), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(Found, &Mine));

  // Count still holds 259 from the first query; setting it back to 0 makes this a plain size query
  // again.
  Count = 0;
  EXPECT_EQ(CopyKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  // ASSERT, since the vector is sized from Count and index 259 is read below.
  ASSERT_EQ(Count, 260u);
  std::vector<EFI_GUID> Guids(Count);
  ASSERT_EQ(CopyKnownProtocolGuids(Guids.data(), &Count), EFI_SUCCESS);
  // The copy is in a fixed order: the extra rows at 0 to 2, the table's rows at 3 to 258, and rows
  // added at run time from 259 on.
  EXPECT_TRUE(CompareGuid(&Guids[0], ExtraProtocolNameTable[0].Guid));
  EXPECT_TRUE(CompareGuid(&Guids[3], ProtocolNameTable[0].Guid));
  EXPECT_TRUE(CompareGuid(&Guids[259], &Mine));
}

TEST_F(ProtocolNames, DumpRoutines) {
  // A device path whose text is 31 characters long.
  std::vector<UINT8> Path = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  // Each character becomes two bytes, low byte first; the high byte can be 0 because the text is
  // plain ASCII. The NUL is added by hand, as iterating over the string would not yield its
  // terminator.
  for (char16_t Char : std::u16string(u"abcdefghijklmnopqrstuvwxyz01234") + u'\0') {
    Path.push_back(static_cast<UINT8>(Char));
    Path.push_back(0);
  }
  // Sets the low byte of the node's length and must come before the end node is appended, since
  // the length covers this node alone: 4 header bytes and 32 characters of 2 bytes give 68. The
  // high byte stays 0, which holds up to 255.
  Path[2] = static_cast<UINT8>(Path.size());
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // Only a pointer goes in, without a size, so Path must stay alive and must not grow while the
  // handle is in use; growing could move its buffer.
  EFI_HANDLE Device = Install(gEfiDevicePathProtocolGuid, Path.data());
  // The 31 characters are shortened to 30: two dots and the last 28, so "abc" is lost and the end
  // of the path is kept.
  EXPECT_EQ(Taken(DescribeProtocolOnHandle(Device, &gEfiDevicePathProtocolGuid, FALSE)),
            "..defghijklmnopqrstuvwxyz01234");

  // A zeroed interface will do, because the short form asked for with FALSE yields a fixed text.
  // That text is spelled differently from the table's name, PCIRootBridgeIO.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge{};
  EFI_HANDLE BridgeHandle = Install(gEfiPciRootBridgeIoProtocolGuid, &Bridge);
  EXPECT_EQ(Taken(DescribeProtocolOnHandle(BridgeHandle, &gEfiPciRootBridgeIoProtocolGuid, FALSE)), "PciRootBridgeIo");
  // The handle carries only the root bridge protocol, so asking about another one gives NULL
  // rather than an empty string.
  EXPECT_EQ(Taken(DescribeProtocolOnHandle(BridgeHandle, &gEfiSimpleFileSystemProtocolGuid, FALSE)), "(none)");

  host::TextOutput Screen({{80, 25}});
  EFI_HANDLE ScreenHandle = Install(gEfiSimpleTextOutProtocolGuid, Screen.Protocol());
  std::string Modes = Taken(DescribeProtocolOnHandle(ScreenHandle, &gEfiSimpleTextOutProtocolGuid, TRUE));
  // The address differs from run to run, so only the 13 characters before it are compared and the
  // rest is searched for below. %H and %N are the shell's print codes for highlighted and normal
  // text, left in the string for whoever prints it.
  EXPECT_EQ(Modes.substr(0, 13), "  Address: %H");
  EXPECT_NE(Modes.find("%N Attrib 07\r\n  *  mode 0: Col 80 Row 25\r\n"), std::string::npos) << Modes;
  // Without the verbose flag there is no mode list at all. The result is compared directly, as the
  // expected NULL leaves nothing to release.
  EXPECT_EQ(DescribeTextOutModes(ScreenHandle, FALSE), nullptr);

  EXPECT_EQ(Taken(MemoryTypeName(4)), "EfiBootServicesData");
  EXPECT_EQ(Taken(MemoryTypeName(15)), "EfiMaxMemoryType");
  // The named values have a gap: 15 has a name while 14, just below it, has none. A check against
  // the highest value alone would not be enough, and 16 covers the case past the end.
  EXPECT_EQ(Taken(MemoryTypeName(14)), "(none)");
  EXPECT_EQ(Taken(MemoryTypeName(16)), "(none)");
}

}  // namespace
}  // namespace test
