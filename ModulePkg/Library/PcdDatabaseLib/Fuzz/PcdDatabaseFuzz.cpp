// The database reader on a part made of the fuzzer's bytes: a part that the
// checks admit is read through every service, as both phases serve it (the
// bytes as the PEI part, then as the DXE part behind an empty PEI part).
// An input whose first byte is odd is a list of changes to a part that
// PcdTool wrote (pairs of a 16-bit offset and a byte), so that the fuzzer
// starts from a part with every kind of token.
#include "PcdImage.h"

#include <HostMachine.h>

#include <Library/PcdDatabaseLib.h>
#include <PcdServices.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

PCD_DATABASE_VIEW gView;

const char kDescription[] = R"(
space gA 11111111-2222-3333-4444-555555555555
space gB 66666666-7777-8888-9999-AAAAAAAAAAAA
skus 5 7
pei gA.Flag BOOLEAN = TRUE
pei gA.Text VOID* max 12 = "ab"
pei gA.Skus VOID* max 8 = {1}
  sku 5 = {5, 5}
pei gA.Number UINT32 = 10
  sku 7 = 70
pei gA.Setup UINT16 hii Setup 01020304-0506-0708-090A-0B0C0D0E0F10 4 = 0x0BAD
pei gA.Label VOID* hii Setup 01020304-0506-0708-090A-0B0C0D0E0F10 8 = L"x"
pei gB.ExOne UINT8 ex 1 = 0x11
pei gA.ExTwo UINT64 ex 2 = 0x22
)";

template <bool Dxe>
struct FuzzPhase {
  static constexpr bool kDxe = Dxe;
  static constexpr const CHAR8 *kModule = "Fuzz";
  static PCD_DATABASE_VIEW View() { return gView; }
  static VOID Lock() {}
  static VOID Unlock() {}
  static VOID RunCallbacks(const EFI_GUID *, UINTN, UINTN, VOID *, UINTN) {}
  static EFI_STATUS SetCallback(const EFI_GUID *, UINTN, EFI_PCD_CALLBACK, bool) { return EFI_SUCCESS; }
  static VOID RefreshHii(const PCD_HII_VALUE_RECORD &, const CHAR16 *Name, const EFI_GUID *, UINT8 *Default,
                         UINTN WantedSize, UINTN MaximumSize) {
    // What a variable would bring: bytes over the whole default.
    std::memset(Default, 0xA5, WantedSize != 0 ? WantedSize : MaximumSize);
  }
  static EFI_STATUS WriteHii(const PCD_DATABASE_VIEW &, const PCD_HII_VALUE_RECORD &, const CHAR16 *,
                             const EFI_GUID *, const VOID *, UINTN) {
    return EFI_SUCCESS;
  }
  static VOID *Allocate(UINTN Size) { return std::malloc(Size); }
};

template <bool Dxe>
void Serve() {
  using S = PcdServices<FuzzPhase<Dxe>>;
  UINTN Total = gView.Total();
  for (UINTN Token = 1; Token <= Total && Token <= 64; Token++) {
    UINTN Size = S::GetSize(Token);
    S::Get8(Token);
    S::Get16(Token);
    S::Get32(Token);
    S::Get64(Token);
    S::GetPtr(Token);
    UINT8 Buffer[64] = {};
    UINTN Length = Size < sizeof Buffer ? Size : sizeof Buffer;
    S::SetPtr(Token, &Length, Buffer);
    S::Set32(Token, 0x12345678);
    EFI_PCD_INFO Info = {};
    if (S::GetInfo(Token, &Info) == EFI_SUCCESS) {
      std::free(Info.PcdName);
    }
  }
  UINTN Token = 0;
  for (int Steps = 0; Steps < 128 && S::GetNextToken(nullptr, &Token) == EFI_SUCCESS; Steps++) {
  }
  const EFI_GUID *Space = nullptr;
  for (int Steps = 0; Steps < 64 && S::GetNextTokenSpace(&Space) == EFI_SUCCESS; Steps++) {
    UINTN Ex = 0;
    for (int Inner = 0; Inner < 64 && S::GetNextToken(Space, &Ex) == EFI_SUCCESS; Inner++) {
      S::Get32Ex(Space, Ex);
      S::Set8Ex(Space, Ex, 1);
    }
    EFI_PCD_INFO Info = {};
    if (S::GetInfoEx(Space, 0, &Info) == EFI_SUCCESS) {
      std::free(Info.PcdName);
    }
  }
  S::SetSku(5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t InputSize) {
  // The database's assertions go to the machine's debug port.
  static host::Machine *Vm = [] {
    auto *M = new host::Machine();
    HostMachineBind(M->Ops());
    return M;
  }();
  Vm->ClearDebugOutput();
  static const pcdtool::Bytes kPart = [] {
    pcdtool::Bytes Part = pcdtool::BuildDatabase(pcdtool::ParseDescription(kDescription)).Pei;
    uint32_t ZeroFill;
    std::memcpy(&ZeroFill, Part.data() + 32, 4);
    Part.resize(Part.size() + ZeroFill);
    return Part;
  }();
  std::vector<uint8_t> Bytes(Input, Input + InputSize);
  if (InputSize != 0 && (Input[0] & 1) != 0) {
    Bytes = kPart;
    for (size_t I = 1; I + 3 <= InputSize; I += 3) {
      Bytes[(Input[I] | Input[I + 1] << 8) % Bytes.size()] = Input[I + 2];
    }
  }
  if (Bytes.empty()) {
    return 0;
  }
  const uint8_t *Data = Bytes.data();
  size_t Size = Bytes.size();
  // The part lies in memory of its own, 8-byte aligned, as in a HOB.
  std::vector<uint64_t> Memory((Size + 7) / 8 + 1);
  std::memcpy(Memory.data(), Data, Size);
  PCD_PART Part = {reinterpret_cast<UINT8 *>(Memory.data()), Size};
  if (!PcdCheckPart(Part)) {
    return 0;
  }
  // A VPD value lies at an address of the platform's own, which no check can
  // bound: its tokens become values of the part.
  auto ForgetVpd = [&] {
    uint32_t Table;
    std::memcpy(&Table, Part.Base + OFFSET_OF(PCD_DATABASE_IMAGE, TokenTableOffset), 4);
    for (UINTN I = 0; I < PcdLocalTokenCount(Part); I++) {
      uint32_t Entry = PcdLocalTokenEntry(Part, I) & ~PCD_TOKEN_VPD;
      std::memcpy(Part.Base + Table + 4 * I, &Entry, 4);
    }
  };
  ForgetVpd();
  gView = {};
  gView.Pei = Part;
  PcdCountView(gView);
  Serve<false>();

  std::memcpy(Memory.data(), Data, Size);
  ForgetVpd();
  static uint8_t Empty[sizeof(PCD_DATABASE_IMAGE)] = {};
  gView = {};
  gView.Pei = {Empty, sizeof Empty};
  gView.Dxe = Part;
  PcdCountView(gView);
  gView.SkuId = PcdCurrentSkuId(Part);
  Serve<true>();
  return 0;
}
