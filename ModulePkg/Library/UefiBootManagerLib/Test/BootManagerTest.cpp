// The boot manager library over handles that the tests make: the
// descriptions devices get, the boot options kept in step with them, the
// expansion of short-form paths with the "HDDP" cache and RAM disks, the
// console variables, the image check and the memory-type arithmetic, and
// the driver health repair loop.
#include "SupportLibFixture.h"

#include <Guid/GlobalVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <HostDevicePath.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/UsbIo.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;
using host::AppendToPath;
using host::DevicePathBytes;

// A text that does not parse fails the test but still yields a lone end node, so the code after it
// has a well-formed path to work on.
DevicePathBytes FromText(std::u16string_view Text) {
  auto Path = host::DevicePathFromText(Text);
  EXPECT_TRUE(Path.has_value()) << std::string(Text.begin(), Text.end());
  return Path.value_or(host::EndDevicePath());
}

// The pointer leads into the vector's own bytes. Dp(FromText(...)) may be used as a call argument,
// since the temporary lives until the call is over, but must not be stored.
const EFI_DEVICE_PATH_PROTOCOL *Dp(const DevicePathBytes &Path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

// The text the platform gives a path written as Text.
std::u16string Canonical(std::u16string_view Text) {
  // Going through the binary form evens out the spelling: an MBR signature written 0x2 comes back
  // as 0x00000002. Expected texts pass through here so that they compare equal to the library's
  // results.
  const DevicePathBytes Path = FromText(Text);
  return host::DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()));
}

// The text of a pool path the library returned, which is freed; "" for NULL.
std::u16string Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return u"";
  }
  std::u16string Text = host::DevicePathToText(Path);
  ReleasePool(Path);
  return Text;
}

std::u16string TakeString(CHAR16 *String) {
  if (String == nullptr) {
    // A marker of its own keeps a missing string apart from an empty one in a failed comparison.
    return u"<null>";
  }
  std::u16string Text(String);
  ReleasePool(String);
  return Text;
}

// Block I/O over a medium of zeros.
struct FakeBlockIo {
  // Must stay the first member: the callback gets a pointer to the protocol and casts it to the
  // whole fake. The other fakes that cast This rely on the same layout.
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  UINTN Reads = 0;

  FakeBlockIo(bool Removable, bool Partition) {
    Media.MediaId = 1;
    Media.RemovableMedia = Removable;
    Media.MediaPresent = TRUE;
    Media.LogicalPartition = Partition;
    Media.BlockSize = 512;
    // The last block's number, not a count: blocks 0 to 99 of 512 bytes make 51200 bytes.
    Media.LastBlock = 99;
    Protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    Protocol.Media = &Media;
    // A lambda without captures converts to the plain function pointer that the protocol needs, so
    // the fake has to be reached through This. Each read is counted so that a test can tell
    // whether the medium was touched.
    Protocol.ReadBlocks = [](EFI_BLOCK_IO_PROTOCOL *This, UINT32, EFI_LBA, UINTN Size, VOID *Buffer) EFIAPI -> EFI_STATUS {
      reinterpret_cast<FakeBlockIo *>(This)->Reads++;
      std::memset(Buffer, 0, Size);
      return EFI_SUCCESS;
    };
  }
};

// A file system that is never opened here.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FakeFileSystem() {
  // One static instance serves all volumes, so a test can uninstall the protocol by asking for the
  // same pointer again.
  static EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Volume = {
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION,
      [](EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **) EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; }};
  return &Volume;
}

// A pool copy of a string, as a protocol hands one to its caller.
CHAR16 *PoolString(const std::u16string &Text) {
  // The added character is the NUL. The receiver frees the copy with the pool functions, so it
  // cannot point into the std::u16string.
  return static_cast<CHAR16 *>(AllocatePoolCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
}

struct FakeUsb {
  EFI_USB_IO_PROTOCOL Protocol{};
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  // An index that a descriptor names but this map lacks acts as a string the device fails to
  // deliver.
  std::map<UINT8, std::u16string> Strings;  // by index, in US English

  FakeUsb() {
    Protocol.UsbGetDeviceDescriptor = [](EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) EFIAPI -> EFI_STATUS {
      *Out = reinterpret_cast<FakeUsb *>(This)->Device;
      return EFI_SUCCESS;
    };
    Protocol.UsbGetInterfaceDescriptor = [](EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Out) EFIAPI -> EFI_STATUS {
      *Out = reinterpret_cast<FakeUsb *>(This)->Interface;
      return EFI_SUCCESS;
    };
    Protocol.UsbGetStringDescriptor = [](EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Index,
                                         CHAR16 **Out) EFIAPI -> EFI_STATUS {
      auto &Strings = reinterpret_cast<FakeUsb *>(This)->Strings;
      // A lookup with count comes first because operator[] would add an empty string for an
      // unknown index.
      if (Language != 0x0409 || Strings.count(Index) == 0) {
        return EFI_NOT_FOUND;
      }
      *Out = PoolString(Strings[Index]);
      return EFI_SUCCESS;
    };
    Protocol.UsbGetSupportedLanguages = [](EFI_USB_IO_PROTOCOL *, UINT16 **Table, UINT16 *Size) EFIAPI -> EFI_STATUS {
      // Static because the caller receives a pointer to the table, which has to outlive the call.
      // Size is in bytes: 2 for one language.
      static UINT16 English = 0x0409;
      *Table = &English;
      *Size = sizeof(English);
      return EFI_SUCCESS;
    };
  }
};

struct FakeDiskInfo {
  EFI_DISK_INFO_PROTOCOL Protocol{};
  Bytes Data;  // the identify or inquiry data

  FakeDiskInfo(const EFI_GUID &Interface, Bytes Answer) : Data(std::move(Answer)) {
    // The interface GUID tells the reader how to take the data: as an ATA identify block or as
    // SCSI inquiry data.
    Protocol.Interface = Interface;
    // One function serves both Identify and Inquiry. Size is the buffer's capacity on entry and
    // the number of bytes copied on success; a buffer that is too small is left alone.
    auto Copy = [](EFI_DISK_INFO_PROTOCOL *This, VOID *Out, UINT32 *Size) EFIAPI -> EFI_STATUS {
      const Bytes &Data = reinterpret_cast<FakeDiskInfo *>(This)->Data;
      if (*Size < Data.size()) {
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memcpy(Out, Data.data(), Data.size());
      *Size = static_cast<UINT32>(Data.size());
      return EFI_SUCCESS;
    };
    Protocol.Identify = Copy;
    Protocol.Inquiry = Copy;
  }
};

// A load-file device that answers the size probe with Answer; a second call
// with a buffer fills it with zeros and succeeds. OnLoad runs then.
struct FakeLoadFile {
  EFI_LOAD_FILE_PROTOCOL Protocol{};
  EFI_STATUS Answer;
  UINTN Size;
  std::function<void(VOID *Buffer)> OnLoad;

  FakeLoadFile(EFI_STATUS Probe, UINTN Bytes) : Answer(Probe), Size(Bytes) {
    Protocol.LoadFile = [](EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *BufferSize,
                           VOID *Buffer) EFIAPI -> EFI_STATUS {
      auto *Self = reinterpret_cast<FakeLoadFile *>(This);
      // The size probe and a buffer that is too small take the same way out: the needed size is
      // reported and the scripted answer returned.
      if (Buffer == nullptr || *BufferSize < Self->Size) {
        *BufferSize = Self->Size;
        return Self->Answer;
      }
      std::memset(Buffer, 0, Self->Size);
      if (Self->OnLoad) {
        Self->OnLoad(Buffer);
      }
      // The warning has to survive the real load, because it tells the caller that the buffer
      // holds a file system and not an image.
      return Self->Answer == EFI_WARN_FILE_SYSTEM ? EFI_WARN_FILE_SYSTEM : EFI_SUCCESS;
    };
  }
};

// The RAM disk protocol's test double: what was registered and unregistered.
struct RamDiskDouble {
  // Unregister is called without a protocol pointer, so the callback can find the test double only
  // through this static.
  static RamDiskDouble *Live;
  EFI_RAM_DISK_PROTOCOL Protocol{};
  std::vector<std::u16string> Unregistered;

  RamDiskDouble() {
    Live = this;
    Protocol.Register = [](UINT64, UINT64, EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL *,
                           EFI_DEVICE_PATH_PROTOCOL **) EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; };
    Protocol.Unregister = [](EFI_DEVICE_PATH_PROTOCOL *Path) EFIAPI -> EFI_STATUS {
      // The text is stored, not the pointer, because the path belongs to the caller and may be
      // freed after the call.
      Live->Unregistered.push_back(host::DevicePathToText(Path));
      return EFI_SUCCESS;
    };
  }
};
RamDiskDouble *RamDiskDouble::Live = nullptr;

class BootManager : public test::SupportLibTest {
 protected:
  BootManager() {
    // Uses the Image and St of the base fixture, which must be set up by then; a base class is
    // constructed before this body runs.
    EXPECT_EQ(DxeServicesTableLibConstructor(Image, &St), EFI_SUCCESS);
    gImageHandle = Image;
  }

  // A handle with a device path (kept alive by the test).
  EFI_HANDLE AddDevice(const DevicePathBytes &Path, EFI_HANDLE Handle = nullptr) {
    // The protocol database keeps the raw pointer to the path's bytes. Holding each path through
    // its own unique_ptr keeps those bytes in place when the Paths vector grows.
    Paths.push_back(std::make_unique<DevicePathBytes>(Path));
    return Install(gEfiDevicePathProtocolGuid, Paths.back()->data(), Handle);
  }
  EFI_HANDLE AddBlock(const DevicePathBytes &Path, bool Removable, bool Partition = false) {
    // Blocks is a deque because adding to its end does not move the elements already there, and
    // installed protocols point straight into them.
    Blocks.emplace_back(Removable, Partition);
    return Install(gEfiBlockIoProtocolGuid, &Blocks.back().Protocol, AddDevice(Path));
  }
  EFI_HANDLE AddVolume(const DevicePathBytes &Path, EFI_HANDLE Handle = nullptr) {
    // When a handle is given, Path is ignored and no device is added. Tests then pass {} for it,
    // to put a file system on a block device they have just made.
    return Install(gEfiSimpleFileSystemProtocolGuid, FakeFileSystem(), Handle != nullptr ? Handle : AddDevice(Path));
  }

  // The default attributes 7 are non-volatile, boot service and runtime access (1 + 2 + 4). The
  // "HDDP" tests pass 3, which leaves out runtime access.
  void SetVar(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = 7) {
    ASSERT_EQ(St.RuntimeServices->SetVariable(const_cast<CHAR16 *>(Name.c_str()), const_cast<EFI_GUID *>(&Guid),
                                              Attributes, Data.size(), const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
  std::optional<Bytes> GetVar(const std::u16string &Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    UINTN Size = 0;
    auto *N = const_cast<CHAR16 *>(Name.c_str());
    auto *G = const_cast<EFI_GUID *>(&Guid);
    // A probe with size 0 answers EFI_BUFFER_TOO_SMALL for a variable that exists and sets Size to
    // its length. Any other answer is taken as no variable.
    if (St.RuntimeServices->GetVariable(N, G, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    Bytes Data(Size);
    EXPECT_EQ(St.RuntimeServices->GetVariable(N, G, nullptr, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  // The boot options as "Boot####=description" in BootOrder order.
  std::vector<std::u16string> BootOptions() {
    UINTN Count = 0;
    // Collecting has a side effect: entries of BootOrder whose option cannot be read are removed.
    // A test that wants the untouched order must read the variable itself.
    LOAD_OPTION_RECORD *Options = CollectBootOptions(&Count);
    std::vector<std::u16string> Out;
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 Name[16];
      for (int Digit = 0; Digit < 4; Digit++) {
        // The shifts are 12, 8, 4 and 0, so the highest digit comes first: 0x001A becomes "001A".
        Name[Digit] = u"0123456789ABCDEF"[(Options[Index].OptionNumber >> (12 - 4 * Digit)) & 0xF];
      }
      Name[4] = 0;
      Out.push_back(std::u16string(u"Boot") + Name + u"=" + Options[Index].Description);
    }
    if (Options != nullptr) {
      ReleaseLoadOptionArray(Options, Count);
    }
    return Out;
  }

  std::vector<std::unique_ptr<DevicePathBytes>> Paths;
  std::deque<FakeBlockIo> Blocks;
};

Bytes Ucs2(const std::u16string &Text) {
  Bytes Out;
  for (char16_t C : Text) {
    // Low byte first, as the variable stores it: "A" becomes 41 00, followed by the two zero bytes
    // of the NUL.
    Out.push_back(static_cast<UINT8>(C));
    Out.push_back(static_cast<UINT8>(C >> 8));
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

// An EFI_LOAD_OPTION of a path, with optional data.
Bytes LoadOption(UINT32 Attributes, const std::u16string &Description, const DevicePathBytes &Path,
                 const Bytes &Optional) {
  // Only the low byte of Attributes is stored, so tests must keep to values below 256. The path
  // length follows as 16 bits, low byte first.
  Bytes Out = {static_cast<UINT8>(Attributes), 0, 0, 0, static_cast<UINT8>(Path.size()),
               static_cast<UINT8>(Path.size() >> 8)};
  const Bytes Text = Ucs2(Description);
  Out.insert(Out.end(), Text.begin(), Text.end());
  Out.insert(Out.end(), Path.begin(), Path.end());
  Out.insert(Out.end(), Optional.begin(), Optional.end());
  return Out;
}

Bytes Marker() {
  Bytes Out(sizeof(EFI_GUID));
  // Optional data of this GUID marks an option as the library's own. The synchronising test uses
  // it to set such options apart from a user's.
  std::memcpy(Out.data(), &gAutoBootOptionMarkerGuid, Out.size());
  return Out;
}

TEST(FoldSpaces, KeepsOneSpaceOfEachRunAndNoneInFront) {
  const struct {
    std::u16string In, Out;
  } Cases[] = {
      {u"", u""}, {u"   ", u""}, {u"  QEMU  HARDDISK   QM0001 ", u"QEMU HARDDISK QM0001 "}, {u"a b", u"a b"},
  };
  for (const auto &Case : Cases) {
    std::u16string Text = Case.In;
    // Works in place on the string's buffer, which can only get shorter. The result is read
    // through c_str() so that it ends at the new NUL and not at the old length.
    FoldSpaces(Text.data());
    EXPECT_EQ(std::u16string(Text.c_str()), Case.Out);
  }
}

TEST_F(BootManager, DevicesDescribeThemselvesInHandlerOrder) {
  // An ATA identify block: model "QEMU HARDDISK" padded with spaces (words
  // 27-46), serial "QM00001" (words 10-19), two characters a word, high
  // byte first.
  Bytes Identify(512, 0);
  // Pads the text with spaces to Length and swaps each pair of characters: "QE" is stored as "EQ".
  // Offsets are in bytes, so word 27 is byte 54 and word 10 is byte 20. Length must be even.
  auto PutAta = [&](size_t Offset, std::string Text, size_t Length) {
    Text.resize(Length, ' ');
    for (size_t Index = 0; Index < Length; Index += 2) {
      Identify[Offset + Index] = Text[Index + 1];
      Identify[Offset + Index + 1] = Text[Index];
    }
  };
  PutAta(54, "QEMU HARDDISK", 40);
  PutAta(20, "QM00001", 20);
  Bytes Inquiry(96, ' ');
  // Standard inquiry data has the vendor in 8 bytes at offset 8 and the product in 16 bytes at
  // offset 16, padded with spaces and without a NUL.
  std::memcpy(Inquiry.data() + 8, "QEMU    ", 8);
  std::memcpy(Inquiry.data() + 16, "QEMU CD-ROM     ", 16);
  FakeDiskInfo Ata(gEfiDiskInfoAhciInterfaceGuid, Identify);
  FakeDiskInfo Scsi(gEfiDiskInfoScsiInterfaceGuid, Inquiry);
  FakeUsb Stick, Silent;
  Stick.Device.StrManufacturer = 1;
  Stick.Device.StrProduct = 2;
  Stick.Device.StrSerialNumber = 3;
  Stick.Strings = {{1, u" Kingmax"}, {2, u"Flash  Disk"}, {3, u"0123"}};
  Silent.Device.StrManufacturer = 1;  // a string that cannot be read
  // Both give the same answer to a size probe, so the different network and load-file descriptions
  // below come from the device paths alone.
  FakeLoadFile Network(EFI_BUFFER_TOO_SMALL, 1), Plain(EFI_BUFFER_TOO_SMALL, 1);

  const DevicePathBytes Sata = FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  const DevicePathBytes Mac = FromText(u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)");
  const struct {
    const char *Name;
    // Called only when its case runs, so a device is added just before it is described. Several
    // cases use the same Sata path, which shows that a disk info or USB protocol on the handle
    // wins over the description by path.
    std::function<EFI_HANDLE()> Make;
    std::u16string Expected;
  } Cases[] = {
      {"ata", [&] { return Install(gEfiDiskInfoProtocolGuid, &Ata.Protocol, AddBlock(Sata, false)); },
       u"UEFI QEMU HARDDISK QM00001 "},
      {"scsi", [&] { return Install(gEfiDiskInfoProtocolGuid, &Scsi.Protocol, AddBlock(Sata, true)); },
       u"UEFI QEMU QEMU CD-ROM "},
      {"usb", [&] { return Install(gEfiUsbIoProtocolGuid, &Stick.Protocol, AddBlock(Sata, true)); },
       u"UEFI Kingmax Flash Disk 0123"},
      {"usb without strings",
       [&] {
         // The USB path is needed here: with no readable string the description falls back to the
         // kind of device that the path names.
         return Install(gEfiUsbIoProtocolGuid, &Silent.Protocol,
                        AddBlock(FromText(u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)"), true));
       },
       u"UEFI USB Device"},
      {"pxe", [&] { return Install(gEfiLoadFileProtocolGuid, &Network.Protocol, AddDevice(Mac)); },
       u"UEFI PXEv4 (MAC:525400123456)"},
      {"http ipv6",
       [&] {
         // The nodes after the MAC node decide the text: an IPv6 node with a Uri node gives
         // HTTPv6, while the bare MAC path above gives PXEv4.
         const DevicePathBytes Path = AppendToPath(AppendToPath(Mac, FromText(u"IPv6(::)")), FromText(u"Uri()"));
         return Install(gEfiLoadFileProtocolGuid, &Network.Protocol, AddDevice(Path));
       },
       u"UEFI HTTPv6 (MAC:525400123456)"},
      {"pxe vlan",
       [&] {
         // The VLAN node adds its number behind the address without changing the PXEv4 part.
         return Install(gEfiLoadFileProtocolGuid, &Network.Protocol, AddDevice(AppendToPath(Mac, FromText(u"Vlan(7)"))));
       },
       u"UEFI PXEv4 (MAC:525400123456 VLAN7)"},
      {"load file",
       [&] {
         // The two spaces in the file name stay in the expected text, unlike those in the disk and
         // USB strings.
         return Install(gEfiLoadFileProtocolGuid, &Plain.Protocol,
                        AddDevice(FromText(u"VenHw(11111111-2222-3333-4444-555555555555)/\\Loader  One")));
       },
       u"UEFI \\Loader  One"},
      {"fixed sata", [&] { return AddBlock(Sata, false); }, u"UEFI Hard Drive"},
      {"removable sata", [&] { return AddBlock(Sata, true); }, u"UEFI DVD/CDROM"},
      {"floppy", [&] { return AddBlock(FromText(u"PciRoot(0x0)/Floppy(0x0)"), true); }, u"UEFI Floppy"},
      {"controller", [&] { return AddBlock(FromText(u"PciRoot(0x0)/Ctrl(0x0)"), true); }, u"UEFI Removable Disk"},
      {"folder volume",
       [&] { return AddVolume(AppendToPath(Sata, FromText(u"HD(1,MBR,0x0F0D0000,0x800,0x1000)"))); },
       u"UEFI Non-Block Boot Device"},
      {"other", [&] { return AddDevice(FromText(u"PciRoot(0x0)/Pci(0x2,0x0)")); }, u"UEFI Misc Device"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(TakeString(GetBootDescription(Case.Make())), Case.Expected) << Case.Name;
  }
}

TEST_F(BootManager, NvmeNamespacesNameModelSerialAndNamespace) {
  struct FakeNvme {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL Protocol{};
    UINT32 Opcode = 0, Cdw10 = 0;
  } Nvme;
  Nvme.Protocol.PassThru = [](EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32,
                              EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT) EFIAPI -> EFI_STATUS {
    auto *Self = reinterpret_cast<FakeNvme *>(This);
    // The command is recorded so that the test can check what was asked. The opcode is the low
    // byte of the first command word.
    Self->Opcode = Packet->NvmeCmd->Cdw0 & 0xFF;
    Self->Cdw10 = Packet->NvmeCmd->Cdw10;
    auto *Data = static_cast<char *>(Packet->TransferBuffer);
    // Serial number at offset 4 (20 bytes) and model at offset 24 (40 bytes), as in the controller
    // identify data. Both are padded with spaces and have no NUL.
    std::memcpy(Data + 4, "SN-42               ", 20);
    std::memcpy(Data + 24, "Fast NVMe                               ", 40);
    return EFI_SUCCESS;
  };
  const DevicePathBytes Controller = FromText(u"PciRoot(0x0)/Pci(0x4,0x0)");
  // The pass-through protocol sits on the controller's handle only, so the library has to find it
  // from the path of the namespace, which extends the controller's.
  Install(gEfiNvmExpressPassThruProtocolGuid, &Nvme.Protocol, AddDevice(Controller));
  const EFI_HANDLE Namespace = AddBlock(AppendToPath(Controller, FromText(u"NVMe(0x3,00-00-00-00-00-00-00-00)")), false);
  // The padding is folded to single spaces, and the final 3 is the namespace number from the
  // NVMe(0x3,...) node.
  EXPECT_EQ(TakeString(GetBootDescription(Namespace)), u"UEFI Fast NVMe SN-42 3");
  // Opcode 6 is Identify, and 1 in command word 10 asks for the controller's data rather than a
  // namespace's.
  EXPECT_EQ(Nvme.Opcode, 6u);
  EXPECT_EQ(Nvme.Cdw10, 1u);
}

TEST_F(BootManager, SyncAddsTwinsAndDeletesOnlyItsOwnStaleOptions) {
  const DevicePathBytes First = FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1,0x800,0x1000)");
  const DevicePathBytes Second = FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/HD(1,MBR,0x2,0x800,0x1000)");
  const DevicePathBytes Gone = FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x5,0xFFFF,0x0)");
  const DevicePathBytes Bbs = FromText(u"BBS(HD,Legacy)");
  // Neither volume has block I/O, so both get the same description, "UEFI Non-Block Boot Device",
  // and the second needs a number to tell them apart.
  AddVolume(First);
  const EFI_HANDLE SecondHandle = AddVolume(Second);
  // A user's option for the first volume, a marked option of a disk that has
  // gone and a marked legacy option.
  SetVar(u"Boot0000", gEfiGlobalVariableGuid, LoadOption(1, u"Mine", First, {}));
  SetVar(u"Boot0001", gEfiGlobalVariableGuid, LoadOption(1, u"UEFI Hard Drive", Gone, Marker()));
  SetVar(u"Boot0002", gEfiGlobalVariableGuid, LoadOption(1, u"Legacy", Bbs, Marker()));
  // Three 16-bit numbers, low byte first: 0, 1 and 2.
  SetVar(u"BootOrder", gEfiGlobalVariableGuid, {0, 0, 1, 0, 2, 0});

  SyncBootOptionsWithDevices();
  // Option 1 goes because its marked disk is gone, which frees its number. "Mine" does not count
  // as the library's option for the first volume, so a marked twin is added as 1. Number 2 is
  // still held by the legacy option, so the second volume gets 3. New options go to the end of the
  // order.
  EXPECT_EQ(BootOptions(), (std::vector<std::u16string>{u"Boot0000=Mine", u"Boot0002=Legacy",
                                                        u"Boot0001=UEFI Non-Block Boot Device",
                                                        u"Boot0003=UEFI Non-Block Boot Device 2"}));
  // Compares the raw variable, since the list above shows neither the attributes, the path nor the
  // marker.
  EXPECT_EQ(GetVar(u"Boot0003").value_or(Bytes()),
            LoadOption(1, u"UEFI Non-Block Boot Device 2", Second, Marker()));

  // Nothing changes while the devices stay; the second one's option goes
  // with it.
  SyncBootOptionsWithDevices();
  EXPECT_EQ(BootOptions().size(), 4u);
  // Without its file system protocol the second device no longer offers anything to boot, although
  // its handle and path remain.
  Uninstall(SecondHandle, gEfiSimpleFileSystemProtocolGuid, FakeFileSystem());
  SyncBootOptionsWithDevices();
  EXPECT_EQ(BootOptions(), (std::vector<std::u16string>{u"Boot0000=Mine", u"Boot0002=Legacy",
                                                        u"Boot0001=UEFI Non-Block Boot Device"}));
  // The variable itself must be gone and not just its entry in BootOrder.
  EXPECT_FALSE(GetVar(u"Boot0003").has_value());
}

TEST_F(BootManager, MultiInstancePathsContainAndRemoveComparingWithinBothPaths) {
  const DevicePathBytes A = FromText(u"PciRoot(0x0)/Pci(0x1,0x0)");
  const DevicePathBytes AB = FromText(u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x2,0x0)");
  const DevicePathBytes C = FromText(u"PciRoot(0x1)");
  // A comma between paths in the text starts a new instance. The first instance equals AB and the
  // second equals C.
  const DevicePathBytes Multi = *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x2,0x0),PciRoot(0x1)");
  // Exact instances only: a shorter path is not contained...
  EXPECT_TRUE(MultiInstancePathContains(Dp(Multi), Dp(AB)));
  EXPECT_TRUE(MultiInstancePathContains(Dp(Multi), Dp(C)));
  EXPECT_FALSE(MultiInstancePathContains(Dp(Multi), Dp(A)));
  EXPECT_FALSE(MultiInstancePathContains(nullptr, Dp(A)));
  // ...but removal takes every instance that agrees over the shorter one.
  EXPECT_EQ(Take(RemoveMatchingInstances(Dp(Multi), Dp(A))), u"PciRoot(0x1)");
  // C agrees with the second instance only, so the first one is returned whole.
  EXPECT_EQ(Take(RemoveMatchingInstances(Dp(Multi), Dp(C))), u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x2,0x0)");
  // When no instance is left the result is NULL and not an empty path.
  EXPECT_EQ(RemoveMatchingInstances(Dp(C), Dp(C)), nullptr);
}

TEST_F(BootManager, HardDrivePathCacheKeepsTwelveMostRecentFirst) {
  // Starts as NULL, so the first call has to create the list. The pointer is passed by address
  // because later calls may replace the list.
  EFI_DEVICE_PATH_PROTOCOL *Cache = nullptr;
  // Port becomes one hex digit in the text, so the thirteen disks run from Sata(0x0 to Sata(0xC.
  auto Disk = [](int Port) {
    return FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x" + std::u16string(1, u"0123456789ABCDEF"[Port]) +
                    u",0xFFFF,0x0)");
  };
  for (int Port = 0; Port < 13; Port++) {
    CacheHardDrivePath(&Cache, Dp(Disk(Port)));
  }
  // The thirteenth pushed the first out; a known one moves to the front.
  CacheHardDrivePath(&Cache, Dp(Disk(5)));
  std::u16string Text = Take(Cache);
  EXPECT_EQ(Text.find(u"Sata(0x0,"), std::u16string::npos);
  // Position 0 means that the list starts with this text: port 5, moved to the front last, and
  // then port 12, the newest before it.
  EXPECT_EQ(Text.find(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x5,0xFFFF,0x0),PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0xC,"), 0u);
  // Three commas inside each instance's nodes, eleven between them.
  EXPECT_EQ(std::count(Text.begin(), Text.end(), u','), 3 * 12 + 11);
}

TEST_F(BootManager, HardDriveShortFormUsesTheCacheThenScansAndRecords) {
  const std::u16string Disk1 = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";
  const std::u16string Disk2 = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)";
  const std::u16string Part = u"HD(2,GPT,11111111-2222-3333-4444-555555555555,0x800,0x1000)";
  const std::u16string Other = u"HD(1,MBR,0x12345678,0x800,0x1000)";
  // Both disks carry a partition with a file system, so the scan has to tell them apart by
  // comparing the hard-drive node, not by taking the first volume.
  const EFI_HANDLE Volume = AddVolume({}, AddBlock(FromText(Disk2 + u"/" + Part), false, true));
  AddVolume({}, AddBlock(FromText(Disk1 + u"/" + Other), false, true));
  const DevicePathBytes Short = FromText(Part + u"/\\EFI\\BOOT\\BOOTX64.EFI");
  const EFI_GUID &Guid = gHardDrivePathCacheGuid;

  // Nothing cached: every disk is scanned, the partition found is cached.
  EXPECT_EQ(Take(ExpandNextBootPath(Dp(Short), nullptr)), Canonical(Disk2 + u"/" + Part + u"/\\EFI\\BOOT\\BOOTX64.EFI"));
  // The cached path ends at the partition and leaves out the file, so other files on that
  // partition can use the same entry.
  EXPECT_EQ(GetVar(u"HDDP", Guid).value_or(Bytes()), FromText(Disk2 + u"/" + Part));
  // The partition behind the second cached instance: it moves to the front.
  const DevicePathBytes Two = *host::DevicePathFromText(Disk1 + u"/" + Other + u"," + Disk2 + u"/" + Part);
  SetVar(u"HDDP", Guid, Two, 3);
  EXPECT_EQ(Take(ExpandNextBootPath(Dp(Short), nullptr)), Canonical(Disk2 + u"/" + Part + u"/\\EFI\\BOOT\\BOOTX64.EFI"));
  // The same two instances with the order swapped, so the next lookup meets the partition in the
  // first instance.
  EXPECT_EQ(GetVar(u"HDDP", Guid).value_or(Bytes()),
            *host::DevicePathFromText(Disk2 + u"/" + Part + u"," + Disk1 + u"/" + Other));
  // A short form has a single candidate.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Full(ExpandNextBootPath(Dp(Short), nullptr));
  // Passing the previous result asks for the one after it, and here there is none.
  EXPECT_EQ(ExpandNextBootPath(Dp(Short), Full.Get()), nullptr);

  // A damaged cache (a node running past the data) is deleted, and the scan
  // finds the partition again.
  Bytes Damaged = FromText(Disk1);
  // Byte 2 is the low byte of the first node's length. The node now claims 240 bytes, far more
  // than this short path has in all.
  Damaged[2] = 0xF0;
  SetVar(u"HDDP", Guid, Damaged, 3);
  EXPECT_NE(Take(ExpandNextBootPath(Dp(Short), nullptr)), u"");
  // Only the partition just found is stored, so nothing of the damaged data was kept.
  EXPECT_EQ(GetVar(u"HDDP", Guid).value_or(Bytes()), FromText(Disk2 + u"/" + Part));
  // A partition no disk has: nothing.
  const DevicePathBytes Missing = FromText(u"HD(9,MBR,0x1,0x800,0x1000)/\\x.efi");
  EXPECT_EQ(ExpandNextBootPath(Dp(Missing), nullptr), nullptr);
  (void)Volume;
}

TEST_F(BootManager, FileShortFormOffersRemovableVolumesFirstOneAtATime) {
  const std::u16string Fixed = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1,0x800,0x1000)";
  const std::u16string Stick = u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/HD(1,MBR,0x2,0x800,0x1000)";
  const std::u16string Folder = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)/HD(1,MBR,0x3,0x800,0x1000)";
  // The volumes are added as fixed, folder, stick but expected as stick, fixed, folder. The order
  // therefore comes from ranking: removable block devices, then fixed ones, then volumes without
  // block I/O.
  AddVolume({}, AddBlock(FromText(Fixed), false, true));
  AddVolume(FromText(Folder));
  AddVolume({}, AddBlock(FromText(Stick), true, true));
  const DevicePathBytes Short = FromText(u"\\EFI\\app.efi");
  std::vector<std::u16string> Seen;
  EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
  // Previous tells the library where to go on, so it may be released only after the next result
  // has been returned.
  while (EFI_DEVICE_PATH_PROTOCOL *Next = ExpandNextBootPath(Dp(Short), Previous)) {
    if (Previous != nullptr) {
      ReleasePool(Previous);
    }
    Seen.push_back(host::DevicePathToText(Next));
    Previous = Next;
  }
  // The loop ends when no next path comes, before the last result is released, so that one is
  // freed here.
  if (Previous != nullptr) {
    ReleasePool(Previous);
  }
  EXPECT_EQ(Seen, (std::vector<std::u16string>{Canonical(Stick + u"/\\EFI\\app.efi"),
                                               Canonical(Fixed + u"/\\EFI\\app.efi"),
                                               Canonical(Folder + u"/\\EFI\\app.efi")}));
}

TEST_F(BootManager, WholeRemovableDeviceYieldsTheDefaultFileOfEachPartition) {
  const std::u16string Disk = u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)";
  // Only the whole disk is added without the partition flag. The path to expand names this device
  // and contains neither a partition nor a file.
  const EFI_HANDLE Whole = AddBlock(FromText(Disk), true);
  AddVolume({}, AddBlock(FromText(Disk + u"/HD(1,MBR,0x2,0x800,0x1000)"), true, true));
  AddVolume({}, AddBlock(FromText(Disk + u"/HD(2,MBR,0x2,0x1800,0x1000)"), true, true));
  const DevicePathBytes Path = FromText(Disk);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> First(ExpandNextBootPath(Dp(Path), nullptr));
  // The library adds both the partition node and the default file name for x64. The signature
  // given as 0x2 is printed with eight digits.
  EXPECT_EQ(host::DevicePathToText(First.Get()), Disk + u"/HD(1,MBR,0x00000002,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI");
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Second(ExpandNextBootPath(Dp(Path), First.Get()));
  EXPECT_EQ(host::DevicePathToText(Second.Get()),
            Disk + u"/HD(2,MBR,0x00000002,0x1800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI");
  // After the last partition the expansion ends, so a caller that loops until NULL tries each
  // partition once.
  EXPECT_EQ(ExpandNextBootPath(Dp(Path), Second.Get()), nullptr);
  // The first block was read so that a new medium is noticed.
  EXPECT_GT(Blocks.front().Reads, 0u);
  (void)Whole;
}

TEST_F(BootManager, LoadFileDevicesDeliverImagesOrRamDisks) {
  static RamDiskDouble RamDisk;
  // The double is static and would keep its records if the test were run again in the same
  // process.
  RamDisk.Unregistered.clear();
  Install(gEfiRamDiskProtocolGuid, &RamDisk.Protocol);
  const std::u16string Nic = u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)";
  FakeLoadFile Image(EFI_BUFFER_TOO_SMALL, 100);
  const EFI_HANDLE Direct = Install(gEfiLoadFileProtocolGuid, &Image.Protocol, AddDevice(FromText(Nic)));
  const DevicePathBytes Asked = FromText(Nic + u"/IPv4(0.0.0.0)");
  // The path asked for has an IPv4 node that the device lacks. The result is the device's own
  // path, without that node.
  EXPECT_EQ(Take(ExpandLoadFilePath(Direct, Dp(Asked))), Nic);

  // A disk image: the driver makes a RAM disk of the pages it is given.
  const std::u16string Nic2 = u"PciRoot(0x0)/Pci(0x4,0x0)/MAC(525400654321,0x1)";
  // One byte more than three pages, so the load needs four.
  FakeLoadFile Disk(EFI_WARN_FILE_SYSTEM, 3 * 4096 + 1);
  const EFI_HANDLE DiskDevice = Install(gEfiLoadFileProtocolGuid, &Disk.Protocol, AddDevice(FromText(Nic2)));
  std::u16string RamDiskText;
  // Runs inside the LoadFile call, once the buffer is filled, so the RAM disk and its volume exist
  // by the time the library looks for them.
  Disk.OnLoad = [&](VOID *Buffer) {
    const UINT64 Start = reinterpret_cast<UINTN>(Buffer);
    wchar_t Node[128];
    // The node names the first and the last byte, so four pages end at Start + 16383. This matches
    // only if the library rounds the 12289 bytes up to whole pages.
    swprintf(Node, 128, L"RamDisk(0x%llx,0x%llx,0,3D5ABD30-4175-87CE-6D64-D2ADE523C4BB)",
             (unsigned long long)Start, (unsigned long long)(Start + 4 * 4096 - 1));
    // The wide characters are copied one by one into 16-bit ones, which loses nothing because the
    // text is plain ASCII. Canonical then gives it the platform's spelling for the comparisons.
    RamDiskText = Canonical(Nic2 + u"/" + std::u16string(Node, Node + wcslen(Node)));
    AddVolume({}, AddBlock(FromText(RamDiskText), false));
  };
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Full(ExpandLoadFilePath(DiskDevice, Dp(FromText(Nic2))));
  const std::u16string Expected = RamDiskText + u"/\\EFI\\BOOT\\BOOTX64.EFI";
  EXPECT_EQ(host::DevicePathToText(Full.Get()), Expected);
  // The path found stops at the RAM disk node and drops the file behind it. That is also the form
  // DestroyRamDisk is given below.
  EXPECT_EQ(Take(FindRamDiskPath(Full.Get())), RamDiskText);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> RamDiskPath(FindRamDiskPath(Full.Get()));
  DestroyRamDisk(RamDiskPath.Get());
  // Exactly one disk was unregistered, under the path without the file name.
  EXPECT_EQ(RamDisk.Unregistered, std::vector<std::u16string>{RamDiskText});
  // A path with no RAM disk node after a load-file device names none.
  EXPECT_EQ(FindRamDiskPath(Dp(FromText(Nic))), nullptr);
}

TEST_F(BootManager, ConsolesThatCannotConnectLeaveTheirVariable) {
  // Nothing to connect: an error, and the system table stays as it is.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Before = St.ConIn;
  // No console variable is set at this point, so there is nothing to connect for input or output.
  EXPECT_EQ(ConnectAllDefaultConsoles(), EFI_DEVICE_ERROR);
  EXPECT_EQ(St.ConIn, Before);

  const DevicePathBytes Keyboard = FromText(u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)");
  const DevicePathBytes Missing = FromText(u"PciRoot(0x7)/Pci(0x1,0x0)");
  static EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input{};
  const EFI_HANDLE KeyboardHandle = Install(gEfiSimpleTextInProtocolGuid, &Input, AddDevice(Keyboard));
  // The first instance names a root bridge that no handle has; the second is the keyboard added
  // above.
  SetVar(u"ConIn", gEfiGlobalVariableGuid, *host::DevicePathFromText(u"PciRoot(0x7)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)"));
  EXPECT_EQ(ConnectConsoleVariable(ConsoleIn), EFI_SUCCESS);
  // Success for one instance is enough, and the instance that failed is cut out of the variable.
  EXPECT_EQ(GetVar(u"ConIn").value_or(Bytes()), Keyboard);
  EFI_HANDLE Handle = nullptr;
  VOID *Interface = nullptr;
  // Handle and Interface are both input and output. They start as NULL, so the keyboard found
  // through ConIn is a change and TRUE is returned.
  EXPECT_TRUE(UpdateSystemTableConsole(u"ConIn", &gEfiSimpleTextInProtocolGuid, &Handle, &Interface));
  EXPECT_EQ(Handle, KeyboardHandle);
  EXPECT_EQ(Interface, &Input);
  // Handle and Interface already name the keyboard now, so there is nothing to update and the
  // result is FALSE.
  EXPECT_FALSE(UpdateSystemTableConsole(u"ConIn", &gEfiSimpleTextInProtocolGuid, &Handle, &Interface));

  // The only instance gone: the variable is deleted.
  SetVar(u"ConIn", gEfiGlobalVariableGuid, Missing);
  // A variable that names only missing devices gives EFI_NOT_FOUND. Once it is deleted, the next
  // call gives EFI_UNSUPPORTED, which tells a missing variable from a failed connection.
  EXPECT_EQ(ConnectConsoleVariable(ConsoleIn), EFI_NOT_FOUND);
  EXPECT_FALSE(GetVar(u"ConIn").has_value());
  EXPECT_EQ(ConnectConsoleVariable(ConsoleIn), EFI_UNSUPPORTED);
  // A variable that is no device path is not walked.
  SetVar(u"ConOut", gEfiGlobalVariableGuid, {0x01, 0x01, 0x40, 0x00});
  // The single node claims 0x40 bytes where the variable has 4, so it is refused just like a
  // missing variable.
  EXPECT_EQ(ConnectConsoleVariable(ConsoleOut), EFI_UNSUPPORTED);
}

TEST(BootableImage, OnlyPeApplicationsForX64OrEbcPass) {
  // Builds the smallest image the check needs: the "MZ" mark, the offset of the PE header at 0x3C,
  // and within that header the machine at 4, the magic at 0x18 and the subsystem at 0x5C.
  auto Pe = [](UINT16 Machine, UINT16 Magic, UINT16 Subsystem, size_t Size = 0x200, UINT32 PeOffset = 0x80) {
    Bytes Image(Size, 0);
    Image[0] = 'M';
    Image[1] = 'Z';
    std::memcpy(&Image[0x3C], &PeOffset, 4);
    // Keeps the helper from writing outside its own buffer. With the offset 0xFFFFFF00 the sum is
    // 0xFFFFFF5E, which does not wrap and is far beyond Size, so no header is written.
    if (PeOffset + 0x5E <= Size) {
      std::memcpy(&Image[PeOffset], "PE\0\0", 4);
      std::memcpy(&Image[PeOffset + 4], &Machine, 2);
      std::memcpy(&Image[PeOffset + 0x18], &Magic, 2);
      std::memcpy(&Image[PeOffset + 0x5C], &Subsystem, 2);
    }
    return Image;
  };
  const struct {
    const char *Name;
    Bytes Image;
    // Subsystem 10 is an EFI application and 11 a boot service driver. In the image of 0x180 bytes
    // the fields read correctly, but 64-bit PE headers at 0x80 take 0x108 bytes and would end at
    // 0x188.
    bool Bootable;
  } Cases[] = {
      {"x64 application", Pe(0x8664, 0x20B, 10), true},
      {"EBC application", Pe(0x0EBC, 0x10B, 10), true},
      {"32-bit machine", Pe(0x014C, 0x10B, 10), false},
      {"driver", Pe(0x8664, 0x20B, 11), false},
      {"header past the end", Pe(0x8664, 0x20B, 10, 0x180), false},
      {"offset outside", Pe(0x8664, 0x20B, 10, 0x200, 0xFFFFFF00), false},
      {"63 bytes", Bytes(63, 'M'), false},
      {"host shared object", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, true},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(IsBootableImage(Case.Image.data(), Case.Image.size()) != FALSE, Case.Bootable) << Case.Name;
  }
}

TEST(MemoryTypeInformation, NextPagesFollowWhatTheBootUsed) {
  const struct {
    UINT32 Previous, Current;
    BOOLEAN Default;
    // When more was used than reserved, the next number is the use plus a quarter: 200 gives 250,
    // and 2 is raised to the minimum of 4. When less was used the old number stays, unless Default
    // is TRUE: then 400 reserved and 200 used gives 250, and no use gives 0.
    UINT32 Next;
  } Cases[] = {
      {100, 100, FALSE, 100}, {100, 200, FALSE, 250}, {400, 200, FALSE, 400}, {400, 200, TRUE, 250},
      {300, 200, FALSE, 300}, {0, 2, FALSE, 4},       {5, 0, TRUE, 0},        {5, 0, FALSE, 5},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(NextMemoryTypePages(Case.Previous, Case.Current, Case.Default), Case.Next)
        << Case.Previous << " " << Case.Current;
  }
}

// A driver health instance whose answers the test scripts: the driver's own
// status and each controller's, changed by Repair.
struct FakeHealth {
  EFI_DRIVER_HEALTH_PROTOCOL Protocol{};
  EFI_DRIVER_HEALTH_STATUS Driver = EfiDriverHealthStatusHealthy;
  EFI_HANDLE Controller = nullptr;
  EFI_DRIVER_HEALTH_STATUS ControllerStatus = EfiDriverHealthStatusHealthy;
  // The status the controller takes on once Repair has run, which lets a test script what follows
  // a repair.
  EFI_DRIVER_HEALTH_STATUS AfterRepair = EfiDriverHealthStatusHealthy;
  UINTN Repairs = 0, ControllerQuestions = 0;

  FakeHealth() {
    Protocol.GetHealthStatus = [](EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **,
                                  EFI_HII_HANDLE *) EFIAPI -> EFI_STATUS {
      auto *Self = reinterpret_cast<FakeHealth *>(This);
      // A question without a controller is about the driver as a whole. It is not counted, so
      // ControllerQuestions shows only whether single controllers were asked about.
      if (ControllerHandle == nullptr) {
        *Status = Self->Driver;
        return EFI_SUCCESS;
      }
      Self->ControllerQuestions++;
      // Refuses all handles but the scripted one, as a driver does for controllers it does not
      // manage. A refused question has already been counted.
      if (ControllerHandle != Self->Controller || Child != nullptr) {
        return EFI_UNSUPPORTED;
      }
      *Status = Self->ControllerStatus;
      return EFI_SUCCESS;
    };
    Protocol.Repair = [](EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE, EFI_HANDLE,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY) EFIAPI -> EFI_STATUS {
      auto *Self = reinterpret_cast<FakeHealth *>(This);
      Self->Repairs++;
      // Only the controller's status changes; the driver's own stays as the test set it.
      Self->ControllerStatus = Self->AfterRepair;
      return EFI_SUCCESS;
    };
  }
};

TEST_F(BootManager, DriverHealthIsGatheredPerDriverAndController) {
  FakeHealth Healthy, Sick;
  const EFI_HANDLE Controller = AddDevice(FromText(u"PciRoot(0x0)/Pci(0x5,0x0)"));
  Install(gEfiDriverHealthProtocolGuid, &Healthy.Protocol);
  Sick.Driver = EfiDriverHealthStatusRepairRequired;
  Sick.Controller = Controller;
  Sick.ControllerStatus = EfiDriverHealthStatusRepairRequired;
  Install(gEfiDriverHealthProtocolGuid, &Sick.Protocol);

  UINTN Count = 0;
  DRIVER_HEALTH_INFO_ENTRY *Info = GatherDriverHealthInfo(&Count);
  // An assertion that stops the test, because the lines below index two entries. A count of 2 also
  // shows that the sick driver gets no entry of its own beside its controller's.
  ASSERT_EQ(Count, 2u);
  // The healthy driver as a whole, never asked about controllers.
  EXPECT_EQ(Info[0].DriverHealth, &Healthy.Protocol);
  EXPECT_EQ(Info[0].ControllerHandle, nullptr);
  EXPECT_EQ(Healthy.ControllerQuestions, 0u);
  // The driver reported a problem, so the library asked it about controllers and kept the one that
  // answered.
  EXPECT_EQ(Info[1].ControllerHandle, Controller);
  EXPECT_EQ(Info[1].ChildHandle, nullptr);
  EXPECT_EQ(Info[1].HealthStatus, EfiDriverHealthStatusRepairRequired);
  EXPECT_EQ(ReleaseDriverHealthInfo(Info, Count), EFI_SUCCESS);
}

// A form browser whose SendForm counts the calls and runs a callback.
struct FakeBrowser {
  EFI_FORM_BROWSER2_PROTOCOL Protocol{};
  static FakeBrowser *Live;
  UINTN Sent = 0;
  std::function<void()> OnSend;
  FakeBrowser() {
    // The most recently made browser becomes the one that SendForm acts on, so a test should have
    // one at a time.
    Live = this;
    Protocol.SendForm = [](CONST EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *, UINTN, EFI_GUID *FormSet, EFI_FORM_ID,
                           CONST EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *) EFIAPI -> EFI_STATUS {
      // The library is expected to open no other form set than that of the health manager.
      EXPECT_TRUE(CompareGuid(FormSet, &gHealthManagerFormSetGuid));
      // Counted before the callback runs, so OnSend sees 1 during the first call and 2 during the
      // second.
      Live->Sent++;
      if (Live->OnSend) {
        Live->OnSend();
      }
      return EFI_SUCCESS;
    };
  }
};
FakeBrowser *FakeBrowser::Live = nullptr;

TEST_F(BootManager, RepairLoopRepairsAndOpensTheHealthPageUntilConfigured) {
  FakeBrowser Browser;
  Install(gEfiFormBrowser2ProtocolGuid, &Browser.Protocol);
  FakeHealth Driver;
  const EFI_HANDLE Controller = AddDevice(FromText(u"PciRoot(0x0)/Pci(0x5,0x0)"));
  // Any driver status but healthy would do here: it makes the library ask about the controller,
  // whose status then decides what happens.
  Driver.Driver = EfiDriverHealthStatusFailed;
  Driver.Controller = Controller;
  Driver.ControllerStatus = EfiDriverHealthStatusRepairRequired;
  // Repaired, it asks to be configured; the page has to be shown twice.
  Driver.AfterRepair = EfiDriverHealthStatusConfigurationRequired;
  Browser.OnSend = [&] {
    // The first showing changes nothing, so the loop must find the controller still unconfigured
    // and open the page again. The second makes it healthy, which lets the loop end.
    if (Browser.Sent == 2) {
      Driver.ControllerStatus = EfiDriverHealthStatusHealthy;
    }
  };
  Install(gEfiDriverHealthProtocolGuid, &Driver.Protocol);
  // One package list in the HII database, which the loop offers to the
  // browser.
  static EFI_HII_DATABASE_PROTOCOL Database{};
  Database.ListPackageLists = [](CONST EFI_HII_DATABASE_PROTOCOL *, UINT8, CONST EFI_GUID *, UINTN *Size,
                                 EFI_HII_HANDLE *Handles) EFIAPI -> EFI_STATUS {
    // The usual two-step query: the first call learns the size in bytes and the second gets the
    // handles.
    if (*Size < sizeof(EFI_HII_HANDLE)) {
      *Size = sizeof(EFI_HII_HANDLE);
      return EFI_BUFFER_TOO_SMALL;
    }
    // A made-up value that is only passed on. The fake browser does not look at the handles it
    // receives.
    Handles[0] = reinterpret_cast<EFI_HII_HANDLE>(0x1000);
    *Size = sizeof(EFI_HII_HANDLE);
    return EFI_SUCCESS;
  };
  HiiDatabaseService = &Database;
  RepairAllControllers();
  // The global is put back so that later tests do not find this database.
  HiiDatabaseService = nullptr;
  EXPECT_EQ(Browser.Sent, 2u);
  // One repair only: after it the controller asks for configuration, which the page handles and
  // Repair does not.
  EXPECT_EQ(Driver.Repairs, 1u);
  EXPECT_EQ(Driver.ControllerStatus, EfiDriverHealthStatusHealthy);
}

TEST_F(BootManager, BootingFindsTheOptionsNumberAndKeepsMemoryTypesInStep) {
  FakeBrowser Browser;
  Install(gEfiFormBrowser2ProtocolGuid, &Browser.Protocol);
  // What the previous boot reserved (the HOB) and what this one used (the
  // configuration table), ended by type 15.
  const EFI_MEMORY_TYPE_INFORMATION Previous[] = {{6, 100}, {9, 400}, {4, 0}, {10, 7}, {15, 0}};
  // Static because installing a configuration table stores the pointer and not a copy, so the data
  // must outlive this test's body. Type 10 is left out on purpose.
  static EFI_MEMORY_TYPE_INFORMATION Current[] = {{6, 200}, {9, 200}, {4, 2}, {15, 0}};
  Hobs.AddGuidHob(gEfiMemoryTypeInformationGuid, Previous, sizeof(Previous));
  Boot.InstallConfigurationTable(&gEfiMemoryTypeInformationGuid, Current);

  const DevicePathBytes Path = FromText(u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)");
  SetVar(u"Boot0003", gEfiGlobalVariableGuid, LoadOption(1, u"Three", Path, {}));
  SetVar(u"Boot0000", gEfiGlobalVariableGuid, LoadOption(1, u"Zero", FromText(u"PciRoot(0x1)"), {}));
  SetVar(u"BootOrder", gEfiGlobalVariableGuid, {0, 0, 3, 0});
  // BootNext takes number 1. With 0 and 3 in BootOrder, the lowest free number is then 2, which
  // the temporary options below are expected to get.
  SetVar(u"BootNext", gEfiGlobalVariableGuid, {1, 0});
  // The fallback EE EE differs from the numbers expected below, so a missing BootCurrent cannot
  // pass for a right one.
  auto BootCurrent = [&] { return GetVar(u"BootCurrent").value_or(Bytes{0xEE, 0xEE}); };

  // Not numbered but equal to Boot0003: it boots as option 3 (and finds
  // nothing to load behind the path).
  LOAD_OPTION_RECORD Option;
  ASSERT_EQ(FillLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1, u"Three", Dp(Path),
                           nullptr, 0),
            EFI_SUCCESS);
  StartBootOption(&Option);
  // Nothing in the test offers an image at this path, so the load fails, yet BootCurrent was set
  // before that and can be checked.
  EXPECT_EQ(Option.Status, EFI_NOT_FOUND);
  EXPECT_EQ(BootCurrent(), (Bytes{3, 0}));
  // Numbered 3 but not what Boot0003 holds (other attributes; a shorter
  // path): a temporary option of the lowest number that neither BootOrder
  // nor BootNext takes, which BootOrder does not list.
  Option.OptionNumber = 3;
  Option.Attributes = 0;
  StartBootOption(&Option);
  EXPECT_EQ(BootCurrent(), (Bytes{2, 0}));
  EXPECT_EQ(GetVar(u"Boot0002").value_or(Bytes()), LoadOption(0, u"Three", Path, {}));
  ReleaseLoadOption(&Option);
  const DevicePathBytes Shorter = FromText(u"PciRoot(0x0)/Pci(0x1,0x0)");
  // The path is a true prefix of the one in Boot0003, so a comparison over the shorter length
  // alone would wrongly find them equal.
  ASSERT_EQ(FillLoadOption(&Option, 3, LoadOptionTypeBoot, 1, u"Three", Dp(Shorter), nullptr, 0), EFI_SUCCESS);
  StartBootOption(&Option);
  EXPECT_EQ(BootCurrent(), (Bytes{2, 0}));
  // Number 2 is used again and the earlier temporary option overwritten, because BootOrder never
  // listed it.
  EXPECT_EQ(GetVar(u"Boot0002").value_or(Bytes()), LoadOption(1, u"Three", Shorter, {}));
  EXPECT_EQ(GetVar(u"BootOrder").value_or(Bytes()), (Bytes{0, 0, 3, 0}));
  ReleaseLoadOption(&Option);
  // An option that is not a boot option is refused.
  LOAD_OPTION_RECORD Driver = {};
  Driver.OptionType = LoadOptionTypeDriver;
  // The path is borrowed from the test's own vector, so this record must not go through
  // ReleaseLoadOption, which would free it.
  Driver.FilePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Dp(Path));
  StartBootOption(&Driver);
  EXPECT_EQ(Driver.Status, EFI_INVALID_PARAMETER);

  // Type 6: 100 reserved, 200 used: 250. Type 9: 400 reserved, 200 used:
  // kept. Type 4: 2 used: 4 at least. Type 10: unused this boot: left.
  Bytes Expected(sizeof(Previous));
  const EFI_MEMORY_TYPE_INFORMATION Next[] = {{6, 250}, {9, 400}, {4, 4}, {10, 7}, {15, 0}};
  std::memcpy(Expected.data(), Next, sizeof(Next));
  // The variable keeps the layout of the previous list, with the same types in the same order and
  // the closing type 15. Type 6 gets 200 + 200 / 4 = 250 pages.
  EXPECT_EQ(GetVar(u"MemoryTypeInformation", gEfiMemoryTypeInformationGuid).value_or(Bytes()), Expected);
}

}  // namespace
