// The network boot agent that a card's boot ROM gives a machine: a load-file
// protocol on the card's handle that hands out the boot file, so that a boot
// manager makes a boot option of the card and a program booted from it finds
// the card as its device. The file is read from the host when the platform is
// set up; the agent serves it as the DHCP and TFTP exchange of a real agent
// would have fetched it.
#include <HostMachineException.h>
#include <HostNetwork.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadFile.h>

#include <fstream>
#include <iterator>
#include <map>

namespace host {
namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

constexpr const char *kService = "EFI_LOAD_FILE_PROTOCOL.LoadFile";

// The live agents by their protocol instance.
std::map<const EFI_LOAD_FILE_PROTOCOL *, NetworkBootAgent *> &LiveAgents() {
  static std::map<const EFI_LOAD_FILE_PROTOCOL *, NetworkBootAgent *> Agents;
  return Agents;
}

EFI_STATUS EFIAPI AgentLoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                UINTN *BufferSize, VOID *Buffer) {
  const auto Found = LiveAgents().find(This);
  if (Found == LiveAgents().end()) {
    return EFI_INVALID_PARAMETER;
  }
  return Found->second->LoadFile(FilePath, BootPolicy, BufferSize, Buffer);
}

}  // namespace

bool ReadBootFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Error = "--network: cannot read the boot file " + Path;
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(In), {});
  if (Bytes.empty()) {
    Error = "--network: the boot file " + Path + " is empty";
    return false;
  }
  return true;
}

NetworkBootAgent::NetworkBootAgent(BootServices &Boot, NetworkCard &Card, const std::vector<uint8_t> &File)
    : Boot_(Boot), Card_(Card), File_(File) {
  Protocol_.LoadFile = AgentLoadFile;
  LiveAgents()[&Protocol_] = this;
  EFI_HANDLE Handle = Card_.Handle();
  Boot_.Table()->InstallProtocolInterface(&Handle, G(gEfiLoadFileProtocolGuid), EFI_NATIVE_INTERFACE, &Protocol_);
}

NetworkBootAgent::~NetworkBootAgent() {
  Boot_.Table()->UninstallProtocolInterface(Card_.Handle(), G(gEfiLoadFileProtocolGuid), &Protocol_);
  LiveAgents().erase(&Protocol_);
}

// The boot file for the card's own path (as a boot manager passes it) or for
// the end node alone (the part of the path past the card); a path that names
// anything more is no file this agent has. Without a buffer, or with one too
// small, the size the file needs.
EFI_STATUS NetworkBootAgent::LoadFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN, UINTN *BufferSize, VOID *Buffer) {
  if (FilePath == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Asked;
  if (!ReadCallerDevicePath(kService, FilePath, kMaxBootPathSize, Asked)) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<uint8_t> &Own = Card_.Path();
  if (Asked.size() != 4 && Asked != Own) {
    return EFI_NOT_FOUND;
  }
  if (!Card_.Plugged()) {
    return EFI_NO_MEDIA;
  }
  const UINTN Size = File_.size();
  if (Buffer == nullptr || ReadFromCaller(kService, BufferSize) < Size) {
    WriteToCaller(kService, BufferSize, Size);
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyToCaller(kService, Buffer, File_.data(), Size);
  WriteToCaller(kService, BufferSize, Size);
  return EFI_SUCCESS;
}

}  // namespace host
