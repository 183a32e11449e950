// The platform's devices installed together: the folders' device paths, the
// disks' tree, and what stays when every controller is disconnected.
#include "DiskImages.h"

#include <HostCallerMemoryTest.h>
#include <HostConsole.h>
#include <HostMachineException.h>
#include <HostNetwork.h>
#include <HostPlatformDevices.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UnicodeCollation.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace host::test {
namespace {

// Installs the platform's devices on a host platform and checks them through the boot services, as
// a UEFI program would find them. The Devices fixture sets up two folders and one partitioned
// disk, and its tests compare device paths before and after controllers are disconnected and
// connected again. The last test builds its own platform with serial ports, a simulated network
// and keys, then gives the protocols bad pointers in child processes and misaligned ones in its
// own. G casts away the const of a GUID because the boot services take a plain pointer. In both
// setups the devices go before the platform they were installed on, and the temporary folder goes
// last.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Each test gets a fresh folder, platform and set of devices. A fatal failure in SetUp skips the
// test body but not TearDown, which copes with pointers that were never filled.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/hostdevices-XXXXXX";
    Folder = mkdtemp(Template);
    for (const char *Name : {"/a", "/b"}) {
      std::filesystem::create_directory(Folder + Name);
    }
    std::ofstream(Folder + "/a/readme.txt") << "a";
    // One partition of 512 blocks from block 64, which the device path shows as 0x40 and 0x200
    // after the disk's signature.
    WriteFile(Folder + "/disk.img", MbrDisk(2048, {{0x0C, 64, 512}}, 0xD15C0001));
    std::string Error;
    Made = Platform::Create({.VirtualClock = true, .DebugLog = nullptr}, Error);
    ASSERT_NE(nullptr, Made) << Error;
    Bt = Made->Table()->BootServices;
    Installed = PlatformDevices::Install(*Made, {.Folders = {Folder + "/a", Folder + "/b"}, .Disks = {Folder + "/disk.img"}},
                                         Error);
    ASSERT_NE(nullptr, Installed) << Error;
  }
  void TearDown() override {
    // The devices were installed on the platform, so they are released while it still exists, and
    // the files they were opened on are removed after both.
    Installed.reset();
    Made.reset();
    std::filesystem::remove_all(Folder);
  }

  // The device paths of the handles that carry a protocol, sorted.
  std::vector<std::string> Paths(const EFI_GUID &Protocol) {
    std::vector<std::string> Found;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // When no handle carries the protocol the call fails and the list stays empty; the check after
    // disconnecting relies on that.
    if (Bt->LocateHandleBuffer(ByProtocol, G(Protocol), nullptr, &Count, &Handles) == EFI_SUCCESS) {
      for (UINTN Index = 0; Index < Count; Index++) {
        VOID *Path = nullptr;
        Bt->HandleProtocol(Handles[Index], G(gEfiDevicePathProtocolGuid), &Path);
        const std::u16string Text = DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path));
        // Narrows UTF-16 to char unit by unit, which is enough for paths in plain ASCII.
        Found.emplace_back(Text.begin(), Text.end());
      }
      // The handle buffer is allocated for the caller, who has to free it.
      Bt->FreePool(Handles);
    }
    // Sorting makes the comparisons independent of the order in which handles were created.
    std::sort(Found.begin(), Found.end());
    return Found;
  }

  std::string Folder;
  std::unique_ptr<Platform> Made;
  EFI_BOOT_SERVICES *Bt = nullptr;
  std::unique_ptr<PlatformDevices> Installed;
};

TEST_F(Devices, FoldersAndDisksHaveTheirPlacesAndDisconnectingAllLeavesTheFoldersAndTheConsole) {
  // The SATA ports follow the install options: the folders take 0 and 1 in the order given, and
  // the disk comes after them at 2.
  const std::string Sata = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(";
  const auto FileSystems = Paths(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(2u, FileSystems.size());
  // A folder's place does not depend on what it holds: 256 MiB from 1 MiB.
  EXPECT_EQ(Sata + "0x0,0xFFFF,0x0)/HD(1,MBR,0x0F0D0000,0x800,0x80000)", FileSystems[0]);
  // The second folder differs in its port and in its disk signature, so the two paths stay
  // distinct.
  EXPECT_EQ(Sata + "0x1,0xFFFF,0x0)/HD(1,MBR,0x0F0D0001,0x800,0x80000)", FileSystems[1]);
  // Block I/O is found on the disk and its partition alone. The folders have partition-like paths
  // but no block device behind them.
  const std::vector<std::string> Disks = {Sata + "0x2,0xFFFF,0x0)", Sata + "0x2,0xFFFF,0x0)/HD(1,MBR,0xD15C0001,0x40,0x200)"};
  EXPECT_EQ(Disks, Paths(gEfiBlockIoProtocolGuid));
  VOID *Interface = nullptr;
  EXPECT_EQ(EFI_SUCCESS, Bt->LocateProtocol(G(gEfiUnicodeCollation2ProtocolGuid), nullptr, &Interface));
  EXPECT_EQ(EFI_SUCCESS, Bt->LocateProtocol(G(gEfiDevicePathToTextProtocolGuid), nullptr, &Interface));

  // Every controller disconnected, as "disconnect" of every handle does.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  for (UINTN Index = 0; Index < Count; Index++) {
    // The list takes in handles of every kind, so the status of a single call is not checked; what
    // counts is what is left afterwards.
    Bt->DisconnectController(Handles[Index], nullptr, nullptr);
  }
  Bt->FreePool(Handles);
  // Both the partition and the whole disk must be gone, while the folders' file systems keep the
  // same paths.
  EXPECT_EQ(std::vector<std::string>{}, Paths(gEfiBlockIoProtocolGuid));
  EXPECT_EQ(FileSystems, Paths(gEfiSimpleFileSystemProtocolGuid));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Made->Table()->ConOut;
  EXPECT_EQ(EFI_SUCCESS, Out->OutputString(Out, const_cast<CHAR16 *>(u"still here\r\n")));
  // The console's log keeps the line feed and drops the carriage return.
  EXPECT_EQ("still here\n", Installed->Console().Log().Text());
  // The first folder handle belongs to the first folder in the options, "/a", which holds the file
  // opened below.
  ASSERT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Installed->FolderHandles()[0], G(gEfiSimpleFileSystemProtocolGuid),
                                            &Interface));
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Fs->OpenVolume(Fs, &Root));
  // The file was created as "readme.txt"; names are matched without regard to case, as on a FAT
  // volume.
  EXPECT_EQ(EFI_SUCCESS, Root->Open(Root, &File, const_cast<CHAR16 *>(u"README.TXT"), EFI_FILE_MODE_READ, 0));
  File->Close(File);
  Root->Close(Root);

  // TRUE asks for a recursive connect, so starting from the root bridge alone has to bring back
  // the disk and then its partition, at the same paths as before.
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Installed->RootBridge().Handle(), nullptr, nullptr, TRUE));
  EXPECT_EQ(Disks, Paths(gEfiBlockIoProtocolGuid));
}

TEST_F(Devices, AFolderOrDiskThatCannotBeUsedIsRefused) {
  std::string Error;
  // A folder that does not exist is refused with its name in the error text.
  EXPECT_EQ(nullptr, PlatformDevices::Install(*Made, {.Folders = {Folder + "/none"}}, Error));
  EXPECT_NE(std::string::npos, Error.find("/none"));
  // A directory given as a disk image exists but cannot be read as a file.
  EXPECT_EQ(nullptr, PlatformDevices::Install(*Made, {.Disks = {Folder + "/a"}}, Error));
  EXPECT_NE(std::string::npos, Error.find("not a readable file"));
}

// A valid callback for RegisterKeyNotify, so that the key data is the one bad argument in that
// case.
EFI_STATUS EFIAPI NoKeyNotify(EFI_KEY_DATA *) { return EFI_SUCCESS; }

// The devices' own protocols check what their callers' pointers name: memory
// no mapping backs (or a read-only page written to) ends the run as a
// machine exception naming the member and the address; out-parameters at odd
// addresses are served.
TEST(DeviceProtocols, CallersPointersAreCheckedAndMisalignedOnesServed) {
  char Template[] = "/tmp/hostdevices-XXXXXX";
  const std::string Folder = mkdtemp(Template);
  WriteFile(Folder + "/disk.img", MbrDisk(2048, {{0x0C, 64, 512}}, 0xD15C0001));
  WriteFile(Folder + "/boot.efi", {'M', 'Z', 1, 2, 3});
  // The key source refers to this queue and the devices are given the source, so both are declared
  // ahead of the devices and outlive them.
  KeyQueue Keys;
  ScriptKeySource Source{Keys};
  std::string Error;
  std::unique_ptr<Platform> Made = Platform::Create({.VirtualClock = true, .DebugLog = nullptr}, Error);
  ASSERT_NE(nullptr, Made) << Error;
  NetworkOptions Network;
  Network.BackEnd = NetworkOptions::Kind::Simulated;
  // The boot file is what the load-file protocol hands out further down; its five bytes give the
  // size expected there.
  Network.BootFile = Folder + "/boot.efi";
  std::unique_ptr<PlatformDevices> Installed =
      PlatformDevices::Install(*Made, {.Disks = {Folder + "/disk.img"}, .SerialPorts = true, .Network = Network, .Keys = &Source}, Error);
  ASSERT_NE(nullptr, Installed) << Error;
  EFI_BOOT_SERVICES *Bt = Made->Table()->BootServices;
  // A lambda that returns a value cannot use ASSERT, so a protocol that is not found comes back as
  // null and the combined check after the lookups ends the test.
  auto Find = [&](const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Bt->LocateProtocol(G(Guid), nullptr, &Interface));
    return Interface;
  };
  auto *Blocks = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Find(gEfiBlockIoProtocolGuid));
  auto *Disk = static_cast<EFI_DISK_IO_PROTOCOL *>(Find(gEfiDiskIoProtocolGuid));
  auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Find(gEfiSimpleTextOutProtocolGuid));
  auto *In = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Find(gEfiSimpleTextInProtocolGuid));
  auto *InEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Find(gEfiSimpleTextInputExProtocolGuid));
  auto *Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Find(gEfiGraphicsOutputProtocolGuid));
  auto *Snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Find(gEfiSimpleNetworkProtocolGuid));
  auto *Load = static_cast<EFI_LOAD_FILE_PROTOCOL *>(Find(gEfiLoadFileProtocolGuid));
  auto *Serial = static_cast<EFI_SERIAL_IO_PROTOCOL *>(Find(gEfiSerialIoProtocolGuid));
  auto *Pointer = static_cast<EFI_SIMPLE_POINTER_PROTOCOL *>(Find(gEfiSimplePointerProtocolGuid));
  ASSERT_FALSE(Blocks == nullptr || Disk == nullptr || Out == nullptr || In == nullptr || InEx == nullptr ||
               Gop == nullptr || Snp == nullptr || Load == nullptr || Serial == nullptr || Pointer == nullptr);
  // Brings the card to the initialized state from wherever the installation left it. A stopped
  // card answers calls such as GetStatus with EFI_NOT_STARTED, which would hide the pointer
  // checks.
  if (Snp->Mode->State == EfiSimpleNetworkStopped) {
    ASSERT_EQ(EFI_SUCCESS, Snp->Start(Snp));
  }
  if (Snp->Mode->State == EfiSimpleNetworkStarted) {
    ASSERT_EQ(EFI_SUCCESS, Snp->Initialize(Snp, 0, 0));
  }

  // Input pointers are tested with the unmapped address and outputs with the read-only page. The
  // page can be read, so a check that tried only reading would miss the fault.
  uint8_t *Unmapped = CallerMemoryForDeathTests().Unmapped;
  uint8_t *ReadOnly = CallerMemoryForDeathTests().ReadOnly;
  const UINT32 MediaId = Blocks->Media->MediaId;
  const UINT32 BlockSize = Blocks->Media->BlockSize;
  // The valid arguments that go with the bad one. EXPECT_EXIT runs a call in a child process, so
  // what a case stores here is not seen by the next one; the serial cases therefore set Size
  // themselves.
  UINTN Rows = 0, Size = 0;
  EFI_MAC_ADDRESS Mac{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  VOID *Notify = nullptr;
  uint8_t Buffer[2048];
  struct Case {
    // The protocol and member the message must name. It becomes part of a regular expression, in
    // which the dot also matches itself.
    const char *Member;
    std::function<void()> Call;
    // Whether the member writes to the caller's memory, which decides the last word of the
    // message. Sizes that go in and come back count as written, as in Receive. Transmit reads the
    // frame when the header size is 0, but with 14 it fills the header into the frame and so needs
    // to write.
    bool Write;
  } Cases[] = {
      {"EFI_BLOCK_IO_PROTOCOL.ReadBlocks", [&] { Blocks->ReadBlocks(Blocks, MediaId, 0, BlockSize, ReadOnly); }, true},
      {"EFI_BLOCK_IO_PROTOCOL.WriteBlocks", [&] { Blocks->WriteBlocks(Blocks, MediaId, 0, BlockSize, Unmapped); }, false},
      {"EFI_DISK_IO_PROTOCOL.ReadDisk", [&] { Disk->ReadDisk(Disk, MediaId, 3, 100, ReadOnly); }, true},
      {"EFI_DISK_IO_PROTOCOL.WriteDisk", [&] { Disk->WriteDisk(Disk, MediaId, 3, 100, Unmapped); }, false},
      {"EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.OutputString", [&] { Out->OutputString(Out, reinterpret_cast<CHAR16 *>(Unmapped)); }, false},
      {"EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.TestString", [&] { Out->TestString(Out, reinterpret_cast<CHAR16 *>(Unmapped)); }, false},
      {"EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.QueryMode", [&] { Out->QueryMode(Out, 0, reinterpret_cast<UINTN *>(ReadOnly), &Rows); }, true},
      {"EFI_SIMPLE_TEXT_INPUT_PROTOCOL.ReadKeyStroke", [&] { In->ReadKeyStroke(In, reinterpret_cast<EFI_INPUT_KEY *>(ReadOnly)); }, true},
      {"EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL.ReadKeyStrokeEx", [&] { InEx->ReadKeyStrokeEx(InEx, reinterpret_cast<EFI_KEY_DATA *>(ReadOnly)); }, true},
      {"EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL.SetState", [&] { InEx->SetState(InEx, reinterpret_cast<EFI_KEY_TOGGLE_STATE *>(Unmapped)); }, false},
      {"EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL.RegisterKeyNotify",
       [&] { InEx->RegisterKeyNotify(InEx, reinterpret_cast<EFI_KEY_DATA *>(Unmapped), NoKeyNotify, &Notify); }, false},
      {"EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode",
       [&] { Gop->QueryMode(Gop, 0, &Size, reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **>(ReadOnly)); }, true},
      {"EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt",
       [&] { Gop->Blt(Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Unmapped), EfiBltVideoFill, 0, 0, 0, 0, 4, 4, 0); }, false},
      {"EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt",
       [&] { Gop->Blt(Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Unmapped), EfiBltBufferToVideo, 0, 0, 0, 0, 4, 4, 0); }, false},
      {"EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt",
       [&] { Gop->Blt(Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(ReadOnly), EfiBltVideoToBltBuffer, 0, 0, 0, 0, 4, 4, 0); }, true},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.ReceiveFilters",
       [&] { Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, reinterpret_cast<EFI_MAC_ADDRESS *>(Unmapped)); }, false},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.StationAddress", [&] { Snp->StationAddress(Snp, FALSE, reinterpret_cast<EFI_MAC_ADDRESS *>(Unmapped)); }, false},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.Statistics", [&] { Snp->Statistics(Snp, FALSE, reinterpret_cast<UINTN *>(ReadOnly), nullptr); }, true},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.MCastIpToMac", [&] { Snp->MCastIpToMac(Snp, FALSE, reinterpret_cast<EFI_IP_ADDRESS *>(Unmapped), &Mac); }, false},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.GetStatus", [&] { Snp->GetStatus(Snp, reinterpret_cast<UINT32 *>(ReadOnly), nullptr); }, true},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.Transmit", [&] { Snp->Transmit(Snp, 0, 60, Unmapped, nullptr, nullptr, nullptr); }, false},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.Transmit", [&] { Snp->Transmit(Snp, 14, 60, ReadOnly, nullptr, &Mac, reinterpret_cast<UINT16 *>(Buffer)); }, true},
      {"EFI_SIMPLE_NETWORK_PROTOCOL.Receive",
       [&] { Snp->Receive(Snp, nullptr, reinterpret_cast<UINTN *>(ReadOnly), Buffer, nullptr, nullptr, nullptr); }, true},
      {"EFI_LOAD_FILE_PROTOCOL.LoadFile",
       [&] { Load->LoadFile(Load, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Unmapped), FALSE, &Size, Buffer); }, false},
      {"EFI_SERIAL_IO_PROTOCOL.GetControl", [&] { Serial->GetControl(Serial, reinterpret_cast<UINT32 *>(ReadOnly)); }, true},
      {"EFI_SERIAL_IO_PROTOCOL.Write", [&] { Serial->Write(Serial, reinterpret_cast<UINTN *>(ReadOnly), Buffer); }, true},
      {"EFI_SERIAL_IO_PROTOCOL.Write", [&] { Size = 16; Serial->Write(Serial, &Size, Unmapped); }, false},
      {"EFI_SERIAL_IO_PROTOCOL.Read", [&] { Size = 16; Serial->Read(Serial, &Size, ReadOnly); }, true},
      {"EFI_SIMPLE_POINTER_PROTOCOL.GetState",
       [&] { Pointer->GetState(Pointer, reinterpret_cast<EFI_SIMPLE_POINTER_STATE *>(ReadOnly)); }, true},
  };
  for (const Case &Each : Cases) {
    // A call that returns instead of ending the process fails the check, as does another exit
    // status. The address is matched by pattern because it depends on where the test's memory was
    // mapped.
    EXPECT_EXIT(Each.Call(), testing::ExitedWithCode(kMachineExceptionStatus),
                std::string("hostvm: machine exception in an image: ") + Each.Member +
                    " was given the address 0x[0-9A-F]+, which no memory of the machine backs for " +
                    (Each.Write ? "writing" : "reading"))
        << Each.Member;
  }

  // Out-parameters and strings at odd addresses.
  alignas(8) uint8_t Odd[256] = {};
  // The array is aligned to 8, so an odd offset is misaligned for certain. Offsets are spaced so
  // that values do not overlap: the two 8-byte counts take bytes 1 to 8 and 11 to 18.
  ASSERT_EQ(EFI_SUCCESS, Out->QueryMode(Out, 0, reinterpret_cast<UINTN *>(Odd + 1), reinterpret_cast<UINTN *>(Odd + 11)));
  UINTN Columns;
  // Results are copied out with memcpy, since reading them through a misaligned pointer would be
  // undefined in C++.
  std::memcpy(&Columns, Odd + 1, sizeof Columns);
  std::memcpy(&Rows, Odd + 11, sizeof Rows);
  EXPECT_EQ(80u, Columns);
  EXPECT_EQ(25u, Rows);
  // sizeof counts the terminator too: six 2-byte characters, bytes 21 to 32.
  std::memcpy(Odd + 21, u"odd\r\n", sizeof u"odd\r\n");
  EXPECT_EQ(EFI_SUCCESS, Out->OutputString(Out, reinterpret_cast<CHAR16 *>(Odd + 21)));
  // Both outputs are misaligned here, the size and the pointer to the mode information.
  ASSERT_EQ(EFI_SUCCESS, Gop->QueryMode(Gop, 0, reinterpret_cast<UINTN *>(Odd + 41),
                                        reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **>(Odd + 51)));
  std::memcpy(&Size, Odd + 41, sizeof Size);
  std::memcpy(&Info, Odd + 51, sizeof Info);
  EXPECT_EQ(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), Size);
  EXPECT_EQ(800u, Info->HorizontalResolution);
  // QueryMode allocates the information from pool and leaves freeing it to the caller.
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Info));
  EXPECT_EQ(EFI_SUCCESS, Snp->GetStatus(Snp, reinterpret_cast<UINT32 *>(Odd + 61), reinterpret_cast<VOID **>(Odd + 71)));
  const UINTN Room = sizeof Buffer;
  // LoadFile reads the buffer's size from here and writes the file's size back, so 2048 goes in
  // and 5 comes out.
  std::memcpy(Odd + 81, &Room, sizeof Room);
  const uint8_t End[] = {0x7F, 0xFF, 4, 0};
  // An end node alone is a complete device path, and the boot agent serves its file for it.
  std::memcpy(Odd + 91, End, sizeof End);
  ASSERT_EQ(EFI_SUCCESS, Load->LoadFile(Load, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Odd + 91), FALSE,
                                        reinterpret_cast<UINTN *>(Odd + 81), Buffer));
  std::memcpy(&Size, Odd + 81, sizeof Size);
  EXPECT_EQ(5u, Size);
  EXPECT_EQ(0, std::memcmp(Buffer, "MZ", 2));
  EXPECT_EQ(EFI_SUCCESS, Serial->GetControl(Serial, reinterpret_cast<UINT32 *>(Odd + 101)));
  std::memcpy(Odd + 111, "odd", 3);
  // The count goes in as 3 and must come back as 3, meaning that all of the misaligned text was
  // taken.
  Size = 3;
  std::memcpy(Odd + 121, &Size, sizeof Size);
  EXPECT_EQ(EFI_SUCCESS, Serial->Write(Serial, reinterpret_cast<UINTN *>(Odd + 121), Odd + 111));
  std::memcpy(&Size, Odd + 121, sizeof Size);
  EXPECT_EQ(3u, Size);
  // Released by hand, devices before platform, so that nothing still uses the disk image when its
  // folder is removed.
  Installed.reset();
  Made.reset();
  std::filesystem::remove_all(Folder);
}

}  // namespace
}  // namespace host::test
