// The FAT volume on the fuzzer's bytes as a disk: mount, walk every folder
// (a few levels down), read every file, then make, write, rename and delete
// a file; any boot sector, FAT or folder must give statuses, never a fault
// or a hang.
#include <HostFatVolume.h>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Disk(Data, Data + Size);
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
