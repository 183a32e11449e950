// The DXE dispatcher of the host platform: drivers of the published volumes
// started by their dependency expressions, as a DXE core dispatches them.
#include <HostDxePhase.h>
#include <HostUtf8.h>

#include <Pi/PiFirmwareFile.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

// The DXE a-priori file: the GUIDs of the drivers to start first, in order.
constexpr EFI_GUID kAprioriFileGuid = {0xFC510EE7, 0xFFDC, 0x11D4, {0xBD, 0x41, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// The opcodes of a DXE dependency expression.
enum : uint8_t {
  kBefore = 0x00,
  kAfter = 0x01,
  kPush = 0x02,
  kAnd = 0x03,
  kOr = 0x04,
  kNot = 0x05,
  kTrue = 0x06,
  kFalse = 0x07,
  kEnd = 0x08,
  kSor = 0x09,
};

constexpr size_t kMaxStack = 64;

std::string GuidText(const EFI_GUID &G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// A line of the dispatcher on the debug port.
void Say(Platform &Vm, const std::string &Text) {
  const HOST_MACHINE_OPS *Ops = Vm.Vm().Ops();
  for (char Byte : Text + "\n") {
    Ops->IoWrite(Ops->Context, Machine::kDebugPort, 1, static_cast<uint8_t>(Byte));
  }
}

}  // namespace

bool DxeDispatcher::AddVolume(std::unique_ptr<FirmwareVolume> Volume) {
  EFI_HANDLE Handle = Volume->InstallOnOwnHandle();
  if (Handle == nullptr) {
    return false;
  }
  std::vector<Driver> Queued;
  std::vector<EFI_GUID> First;
  for (const auto &File : Volume->Files()) {
    std::span<const uint8_t> Data;
    if (File.Type == EFI_FV_FILETYPE_FREEFORM && std::memcmp(&File.Name, &kAprioriFileGuid, sizeof(EFI_GUID)) == 0 &&
        Volume->FindSection(File.Name, EFI_SECTION_RAW, 0, Data)) {
      for (size_t At = 0; At + sizeof(EFI_GUID) <= Data.size(); At += sizeof(EFI_GUID)) {
        EFI_GUID Name;
        std::memcpy(&Name, Data.data() + At, sizeof Name);
        First.push_back(Name);
      }
    }
    if (File.Type != EFI_FV_FILETYPE_DRIVER) {
      continue;
    }
    Driver Each{Volume.get(), Handle, File.Name, GuidText(File.Name), {}};
    if (Volume->FindSection(File.Name, EFI_SECTION_USER_INTERFACE, 0, Data) && Data.size() >= 2) {
      std::u16string Name(Data.size() / 2, u'\0');
      std::memcpy(Name.data(), Data.data(), Name.size() * 2);
      Name.resize(std::char_traits<char16_t>::length(Name.c_str()));
      Each.Label = Utf8Of(Name);
    }
    if (Volume->FindSection(File.Name, EFI_SECTION_DXE_DEPEX, 0, Data)) {
      Each.Depex.assign(Data.begin(), Data.end());
    }
    Queued.push_back(std::move(Each));
  }
  // The a-priori drivers first, in the file's order, the others after.
  for (const EFI_GUID &Name : First) {
    for (auto &Each : Queued) {
      if (!Each.Done && std::memcmp(&Each.Name, &Name, sizeof Name) == 0) {
        Drivers_.push_back(Each);
        Drivers_.back().Depex.clear();  // an a-priori driver runs unconditionally
        Each.Done = true;
      }
    }
  }
  for (auto &Each : Queued) {
    if (!Each.Done) {
      Drivers_.push_back(std::move(Each));
    }
  }
  Volumes_.push_back(std::move(Volume));
  return true;
}

// Whether a driver's expression is BEFORE (Op kBefore) or AFTER (kAfter)
// the driver named Name.
bool DxeDispatcher::Placed(const Driver &Each, uint8_t Op, const EFI_GUID &Name) {
  return Each.Depex.size() >= 1 + sizeof(EFI_GUID) && Each.Depex[0] == Op &&
         std::memcmp(Each.Depex.data() + 1, &Name, sizeof(EFI_GUID)) == 0;
}

// Evaluates a driver's expression over the protocols installed now. BEFORE
// and AFTER place a driver next to another, and it starts with that one
// (StartPlaced): on its own it is ready only when no volume holds that one,
// or for AFTER when that one is done already. A malformed expression is
// never true.
bool DxeDispatcher::Ready(const Driver &Each) const {
  const std::vector<uint8_t> &Code = Each.Depex;
  if (Code.empty()) {
    return true;
  }
  if ((Code[0] == kBefore || Code[0] == kAfter) && Code.size() >= 1 + sizeof(EFI_GUID)) {
    for (const Driver &Other : Drivers_) {
      if (std::memcmp(&Other.Name, Code.data() + 1, sizeof(EFI_GUID)) == 0) {
        return Code[0] == kAfter && Other.Done;
      }
    }
    return true;
  }
  bool Stack[kMaxStack];
  size_t Depth = 0;
  for (size_t At = 0; At < Code.size();) {
    const uint8_t Op = Code[At++];
    switch (Op) {
      case kSor:
        if (At != 1) {
          return false;
        }
        break;
      case kPush: {
        if (At + sizeof(EFI_GUID) > Code.size() || Depth == kMaxStack) {
          return false;
        }
        EFI_GUID Name;
        std::memcpy(&Name, Code.data() + At, sizeof Name);
        At += sizeof Name;
        VOID *Interface = nullptr;
        Stack[Depth++] = !EFI_ERROR(Platform_.Boot().LocateProtocol(&Name, nullptr, &Interface));
        break;
      }
      case kTrue:
      case kFalse:
        if (Depth == kMaxStack) {
          return false;
        }
        Stack[Depth++] = Op == kTrue;
        break;
      case kNot:
        if (Depth < 1) {
          return false;
        }
        Stack[Depth - 1] = !Stack[Depth - 1];
        break;
      case kAnd:
      case kOr:
        if (Depth < 2) {
          return false;
        }
        Stack[Depth - 2] = Op == kAnd ? Stack[Depth - 2] && Stack[Depth - 1] : Stack[Depth - 2] || Stack[Depth - 1];
        Depth--;
        break;
      case kEnd:
        return Depth == 1 && Stack[0];
      default:
        return false;
    }
  }
  return false;
}

void DxeDispatcher::Start(Driver &Each) {
  Each.Done = true;
  std::span<const uint8_t> Image;
  if (!Each.Volume->FindImage(Each.Name, Image)) {
    Say(Platform_, "[Dxe] " + Each.Label + ": no image in its file");
    return;
  }
  // Loaded as from its volume: the volume's path and the file's node.
  const auto *Volume = static_cast<const uint8_t *>(nullptr);
  VOID *Interface = nullptr;
  Platform_.Boot().HandleProtocol(Each.VolumeHandle, &gEfiDevicePathProtocolGuid, &Interface);
  Volume = static_cast<const uint8_t *>(Interface);
  std::vector<uint8_t> Path(Volume, Volume + 20);
  Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0});
  Path.resize(Path.size() + sizeof(EFI_GUID));
  std::memcpy(Path.data() + Path.size() - sizeof(EFI_GUID), &Each.Name, sizeof(EFI_GUID));
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  // A PE32+ image (the firmware flavour's) runs through the loader's trap.
  const bool Pe32Plus = Image.size() >= 2 && Image[0] == 'M' && Image[1] == 'Z';
  Say(Platform_, "[Dxe] Loading driver " + Each.Label + (Pe32Plus ? " (PE32+)" : ""));
  ImageServices &Images = Platform_.Images();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Images.LoadImage(FALSE, Images.FirmwareHandle(),
                                       reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                       const_cast<uint8_t *>(Image.data()), Image.size(), &Handle);
  if (!EFI_ERROR(Status)) {
    Status = Images.StartImage(Handle, nullptr, nullptr);
  }
  if (EFI_ERROR(Status)) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "0x%" PRIX64, static_cast<uint64_t>(Status));
    Say(Platform_, "[Dxe] " + Each.Label + " did not start: status " + Text);
  }
}

// Starts a driver, right before it the drivers placed BEFORE it and right
// after it those placed AFTER it (each with its own such neighbours).
// Returns the number started.
size_t DxeDispatcher::StartPlaced(Driver &Each) {
  size_t Started = 0;
  for (Driver &Other : Drivers_) {
    if (!Other.Done && Placed(Other, kBefore, Each.Name)) {
      Started += StartPlaced(Other);
    }
  }
  Start(Each);
  Started++;
  for (Driver &Other : Drivers_) {
    if (!Other.Done && Placed(Other, kAfter, Each.Name)) {
      Started += StartPlaced(Other);
    }
  }
  return Started;
}

size_t DxeDispatcher::Dispatch() {
  size_t Started = 0;
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (size_t Index = 0; Index < Drivers_.size(); Index++) {
      if (!Drivers_[Index].Done && Ready(Drivers_[Index])) {
        Started += StartPlaced(Drivers_[Index]);
        Progress = true;
        break;  // what it installed may free an earlier driver
      }
    }
  }
  return Started;
}

std::vector<std::string> DxeDispatcher::Undispatched() const {
  std::vector<std::string> Names;
  for (const Driver &Each : Drivers_) {
    if (!Each.Done) {
      Names.push_back(Each.Label);
    }
  }
  return Names;
}

}  // namespace host
