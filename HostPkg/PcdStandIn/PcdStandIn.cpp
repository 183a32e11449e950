// The configuration database's DXE protocol, stood in for with the values of
// the emulated machine.
#include "HostPcdStandIn.h"

#include <HostBootServices.h>

#include <cstring>
#include <stdexcept>

namespace host {
namespace {

PcdStandIn *gActive = nullptr;

PcdStandIn &S() { return PcdStandIn::Active(); }

using W = PcdStandIn::Width;

// The machine's values, by token number (token n at index n - 1), as the
// platform module leaves them for a machine of this host bridge with its
// memory below 4 GiB, one processor, no S3 and not under Xen.
std::vector<PcdStandIn::Token> MachineTokens(uint16_t HostBridge) {
  const bool Q35 = HostBridge == 0x29C0;
  return {
      {W::Boolean, 0},                         // 1 no-execute stack
      {W::Bits16, HostBridge},                 // 2 host bridge device ID
      {W::Bits64, Q35 ? 0x6000u : 0xC000u},    // 3 PCI I/O window base
      {W::Bits64, Q35 ? 0xA000u : 0x4000u},    // 4 and size
      {W::Bits64, Q35 ? 0x90000000u : 0x80000000u},  // 5 32-bit PCI MMIO window base
      {W::Bits64, Q35 ? 0x6C000000u : 0x7C000000u},  // 6 and size
      {W::Bits64, 0x800000000ull},             // 7 64-bit PCI MMIO window base
      {W::Bits64, 0x800000000ull},             // 8 and size
      {W::Bits64, 0},                          // 9 variable store memory base
      {W::Boolean, 0},                         // 10 running under Xen
      {W::Boolean, 0},                         // 11 memory-protection switch
      {W::Boolean, 0},                         // 12 S3 supported
      {W::Bits32, 1},                          // 13 processor count
      {W::Bits32, 0xFFFFFFFFu},                // 14 application processors' time limit
      {W::Bits16, 3},                          // 15 boot time-out default
      {W::Bits32, 0},                          // 16 (unused)
      {W::Bits32, 0},                          // 17 (unused)
      {W::Bits32, 800},                        // 18 video resolution: columns
      {W::Bits32, 600},                        // 19 and rows
      {W::Bits32, 800},                        // 20 setup-mode resolution: columns
      {W::Bits32, 600},                        // 21 and rows
      {W::Boolean, 0},                         // 22 a test key is in use
  };
}

size_t BytesOf(W Type) { return Type == W::Boolean ? 1 : static_cast<size_t>(Type) / 8; }

// The members. There are no token spaces: by-GUID reads find no token.
VOID EFIAPI SetSku(UINTN SkuId) {}
UINT8 EFIAPI Get8(UINTN Token) { return static_cast<UINT8>(S().Read(Token, 1)); }
UINT16 EFIAPI Get16(UINTN Token) { return static_cast<UINT16>(S().Read(Token, 2)); }
UINT32 EFIAPI Get32(UINTN Token) { return static_cast<UINT32>(S().Read(Token, 4)); }
UINT64 EFIAPI Get64(UINTN Token) { return S().Read(Token, 8); }
VOID *EFIAPI GetPtr(UINTN Token) { return S().Pointer(Token); }
BOOLEAN EFIAPI GetBool(UINTN Token) { return S().Read(Token, 1) != 0 ? TRUE : FALSE; }
UINTN EFIAPI GetSize(UINTN Token) { return S().Size(Token); }

UINT8 EFIAPI Get8Ex(const EFI_GUID *, UINTN) { return 0; }
UINT16 EFIAPI Get16Ex(const EFI_GUID *, UINTN) { return 0; }
UINT32 EFIAPI Get32Ex(const EFI_GUID *, UINTN) { return 0; }
UINT64 EFIAPI Get64Ex(const EFI_GUID *, UINTN) { return 0; }
VOID *EFIAPI GetPtrEx(const EFI_GUID *, UINTN) { return nullptr; }
BOOLEAN EFIAPI GetBoolEx(const EFI_GUID *, UINTN) { return FALSE; }
UINTN EFIAPI GetSizeEx(const EFI_GUID *, UINTN) { return 0; }

EFI_STATUS EFIAPI Set8(UINTN Token, UINT8 Value) { return S().Write(Token, 1, Value); }
EFI_STATUS EFIAPI Set16(UINTN Token, UINT16 Value) { return S().Write(Token, 2, Value); }
EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) { return S().Write(Token, 4, Value); }
EFI_STATUS EFIAPI Set64(UINTN Token, UINT64 Value) { return S().Write(Token, 8, Value); }
// No token holds a buffer: a size other than the token's own is refused.
EFI_STATUS EFIAPI SetPtr(UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer) {
  if (SizeOfBuffer == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Value = 0;
  if (*SizeOfBuffer <= sizeof(Value)) {
    memcpy(&Value, Buffer, *SizeOfBuffer);
  }
  return S().Write(Token, *SizeOfBuffer, Value);
}
EFI_STATUS EFIAPI SetBool(UINTN Token, BOOLEAN Value) { return S().Write(Token, 1, Value != 0 ? 1 : 0); }

EFI_STATUS EFIAPI Set8Ex(const EFI_GUID *, UINTN, UINT8) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Set16Ex(const EFI_GUID *, UINTN, UINT16) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Set32Ex(const EFI_GUID *, UINTN, UINT32) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Set64Ex(const EFI_GUID *, UINTN, UINT64) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID *, UINTN, UINTN *, VOID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID *, UINTN, BOOLEAN) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN Token, PCD_TOKEN_PROTOCOL_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Guid != nullptr ? EFI_NOT_FOUND : S().AddCallback(Token, Callback);
}
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN Token, PCD_TOKEN_PROTOCOL_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Guid != nullptr ? EFI_NOT_FOUND : S().RemoveCallback(Token, Callback);
}
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Guid != nullptr ? EFI_NOT_FOUND : S().NextToken(TokenNumber);
}
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  if (Guid == nullptr) {
    S().Assert("Guid != ((void *) 0)", __LINE__);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

PcdStandIn::PcdStandIn(Machine &Vm, uint16_t HostBridgeDeviceId)
    : Vm_(Vm), Tokens_(MachineTokens(HostBridgeDeviceId)), Callbacks_(Tokens_.size()), Previous_(gActive) {
  Protocol_ = PCD_TOKEN_PROTOCOL{SetSku,    Get8,      Get16,     Get32,     Get64,         GetPtr,
                                 GetBool,   GetSize,   Get8Ex,    Get16Ex,   Get32Ex,       Get64Ex,
                                 GetPtrEx,  GetBoolEx, GetSizeEx, Set8,      Set16,         Set32,
                                 Set64,     SetPtr,    SetBool,   Set8Ex,    Set16Ex,       Set32Ex,
                                 Set64Ex,   SetPtrEx,  SetBoolEx, CallbackOnSet, CancelCallback, GetNextToken,
                                 GetNextTokenSpace};
  gActive = this;
}

PcdStandIn::~PcdStandIn() { gActive = Previous_; }

PcdStandIn &PcdStandIn::Active() {
  if (gActive == nullptr) {
    throw std::logic_error("no configuration-value stand-in is live");
  }
  return *gActive;
}

void PcdStandIn::Assert(const char *Text, unsigned Line) {
  std::string Report = "ASSERT HostPkg/PcdStandIn/PcdStandIn.cpp(" + std::to_string(Line) + "): " + Text + "\r\n";
  for (char Byte : Report) {
    Vm_.IoWrite(Machine::kDebugPort, 1, static_cast<uint8_t>(Byte));
  }
}

bool PcdStandIn::InRange(UINTN TokenNumber) {
  if (TokenNumber == 0) {
    Assert("TokenNumber > 0", __LINE__);
    return false;
  }
  if (TokenNumber > Tokens_.size()) {
    Assert("TokenNumber + 1 < mPcdTotalTokenCount + 1", __LINE__);
    return false;
  }
  return true;
}

uint64_t PcdStandIn::Read(UINTN TokenNumber, size_t Bytes) {
  if (!InRange(TokenNumber)) {
    return 0;
  }
  const Token &T = Tokens_[TokenNumber - 1];
  if (Bytes != BytesOf(T.Type)) {
    Assert("(GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0)", __LINE__);
  }
  return T.Value;
}

EFI_STATUS PcdStandIn::Write(UINTN TokenNumber, size_t Bytes, uint64_t Value) {
  if (!InRange(TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  Token &T = Tokens_[TokenNumber - 1];
  if (Bytes != BytesOf(T.Type)) {
    return EFI_INVALID_PARAMETER;
  }
  // Callbacks run before the value is stored: they still read the old one.
  UINTN CallbackSize = Bytes;
  for (PCD_TOKEN_PROTOCOL_CALLBACK Callback : std::vector(Callbacks_[TokenNumber - 1])) {
    Callback(nullptr, TokenNumber, &Value, CallbackSize);
  }
  T.Value = Value;
  return EFI_SUCCESS;
}

UINTN PcdStandIn::Size(UINTN TokenNumber) {
  return InRange(TokenNumber) ? BytesOf(Tokens_[TokenNumber - 1].Type) : 0;
}

VOID *PcdStandIn::Pointer(UINTN TokenNumber) {
  // Values are kept little-endian in 64 bits, so the location of a
  // narrower value is that of the whole.
  return InRange(TokenNumber) ? &Tokens_[TokenNumber - 1].Value : nullptr;
}

EFI_STATUS PcdStandIn::AddCallback(UINTN TokenNumber, PCD_TOKEN_PROTOCOL_CALLBACK Callback) {
  if (!InRange(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  auto &List = Callbacks_[TokenNumber - 1];
  for (auto Each : List) {
    if (Each == Callback) {
      return EFI_SUCCESS;
    }
  }
  List.push_back(Callback);
  return EFI_SUCCESS;
}

EFI_STATUS PcdStandIn::RemoveCallback(UINTN TokenNumber, PCD_TOKEN_PROTOCOL_CALLBACK Callback) {
  if (!InRange(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  auto &List = Callbacks_[TokenNumber - 1];
  for (auto It = List.begin(); It != List.end(); ++It) {
    if (*It == Callback) {
      List.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS PcdStandIn::NextToken(UINTN *TokenNumber) const {
  if (*TokenNumber > Tokens_.size()) {
    return EFI_NOT_FOUND;
  }
  if (*TokenNumber == Tokens_.size()) {
    *TokenNumber = 0;
    return EFI_NOT_FOUND;
  }
  ++*TokenNumber;
  return EFI_SUCCESS;
}

namespace {

// The stand-in's installation, undone with it.
class InstalledPcdStandIn final : public PcdStandIn {
 public:
  InstalledPcdStandIn(BootServices &Boot, Machine &Vm, uint16_t HostBridge) : PcdStandIn(Vm, HostBridge), Boot_(Boot) {}
  ~InstalledPcdStandIn() override {
    if (Handle != nullptr && BootServices::ActiveOrNull() == &Boot_) {
      Boot_.UninstallProtocolInterface(Handle, &gPcdProtocolGuid, Protocol());
    }
  }
  EFI_HANDLE Handle = nullptr;

 private:
  BootServices &Boot_;
};

// The host bridge's device ID as the machine's PCI configuration space
// gives it (register 2 of 0:0.0).
uint16_t HostBridgeDeviceId(Machine &Vm) {
  uint32_t Saved = Vm.IoRead(0xCF8, 4);
  Vm.IoWrite(0xCF8, 4, 0x80000000u);
  uint16_t Id = static_cast<uint16_t>(Vm.IoRead(0xCFE, 2));
  Vm.IoWrite(0xCF8, 4, Saved);
  return Id;
}

}  // namespace

std::unique_ptr<PcdStandIn> InstallPcdStandIn(BootServices &Boot, Machine &Vm) {
  auto Made = std::make_unique<InstalledPcdStandIn>(Boot, Vm, HostBridgeDeviceId(Vm));
  if (EFI_ERROR(Boot.InstallProtocolInterface(&Made->Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE,
                                              Made->Protocol()))) {
    return nullptr;
  }
  return Made;
}

}  // namespace host
