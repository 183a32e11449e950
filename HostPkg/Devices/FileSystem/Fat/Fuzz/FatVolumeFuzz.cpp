// The FAT volume on the fuzzer's bytes as a disk: mount, walk every folder
// (a few levels down), read every file, then make, write and delete a file;
// any boot sector, FAT or folder must give statuses, never a fault or a
// hang. An input whose first byte is even is the disk itself; any other is
// laid over a small FAT12 volume from its second sector on (the FATs, the
// root folder and the data), so that the fuzzer reaches the folders and
// chains without first finding a boot sector that holds together.
#include <HostFatVolume.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Walk(EFI_FILE_PROTOCOL *Folder, int Depth) {
  for (int Count = 0; Count < 64; Count++) {
    alignas(8) uint8_t Buffer[1024];
    UINTN Size = sizeof(Buffer);
    if (Folder->Read(Folder, &Size, Buffer) != EFI_SUCCESS || Size == 0) {
      return;
    }
    const auto *Info = reinterpret_cast<const EFI_FILE_INFO *>(Buffer);
    const std::u16string Name(reinterpret_cast<const char16_t *>(Buffer + SIZE_OF_EFI_FILE_INFO));
    if (Name == u"." || Name == u"..") {
      continue;
    }
    EFI_FILE_PROTOCOL *Child = nullptr;
    if (Folder->Open(Folder, &Child, const_cast<CHAR16 *>(Name.c_str()), EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) {
      continue;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      if (Depth < 3) {
        Walk(Child, Depth + 1);
      }
    } else {
      std::vector<uint8_t> Bytes(4096);
      for (int Piece = 0; Piece < 16; Piece++) {
        UINTN Got = Bytes.size();
        if (Child->Read(Child, &Got, Bytes.data()) != EFI_SUCCESS || Got == 0) {
          break;
        }
      }
    }
    Child->Close(Child);
  }
}

// A FAT12 volume of 64 sectors of 512 bytes: one reserved sector, two FATs
// of one sector, a root folder of 16 entries, a sector per cluster.
std::vector<uint8_t> SmallVolume() {
  std::vector<uint8_t> Disk(64 * 512, 0);
  const uint8_t Boot[] = {0xEB, 0x3C, 0x90, 'M', 'K', 'F', 'S', 'F', 'U', 'Z', 'Z', 0x00, 0x02, 1, 1, 0, 2, 16, 0,
                          64, 0, 0xF8, 1, 0};
  std::memcpy(Disk.data(), Boot, sizeof(Boot));
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  for (size_t Fat : {512u, 1024u}) {
    Disk[Fat] = 0xF8;
    Disk[Fat + 1] = 0xFF;
    Disk[Fat + 2] = 0xFF;
  }
  return Disk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Disk;
  if (Size > 0 && (Data[0] & 1) != 0) {
    Disk = SmallVolume();
    std::memcpy(Disk.data() + 512, Data + 1, std::min(Size - 1, Disk.size() - 512));
  } else {
    Disk.assign(Data, Data + Size);
  }
  host::FatDevice Device;
  Device.Size = Disk.size();
  Device.Read = [&Disk](uint64_t Offset, void *Buffer, size_t Length) {
    if (Offset > Disk.size() || Length > Disk.size() - Offset) {
      return false;
    }
    std::memcpy(Buffer, Disk.data() + Offset, Length);
    return true;
  };
  Device.Write = [&Disk](uint64_t Offset, const void *Buffer, size_t Length) {
    if (Offset > Disk.size() || Length > Disk.size() - Offset) {
      return false;
    }
    std::memcpy(Disk.data() + Offset, Buffer, Length);
    return true;
  };
  std::string Error;
  auto Volume = host::FatVolume::Mount(std::move(Device), Error);
  if (Volume == nullptr) {
    return 0;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  Volume->Protocol()->OpenVolume(Volume->Protocol(), &Root);
  Walk(Root, 0);
  EFI_FILE_PROTOCOL *Made = nullptr;
  if (Root->Open(Root, &Made, const_cast<CHAR16 *>(u"A new file with a long name.txt"),
                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0) == EFI_SUCCESS) {
    std::vector<uint8_t> Bytes(5000, 0x5A);
    UINTN Length = Bytes.size();
    Made->Write(Made, &Length, Bytes.data());
    Made->Delete(Made);
  }
  Walk(Root, 0);
  Root->Close(Root);
  return 0;
}
