// A test PEI module that drives the configuration database's PPIs over the
// test database of PcdProbe.pcd and reports every answer on the debug port,
// for the scenario to compare. It serves the read-only variable PPI itself
// (one variable), as a platform's variable module would.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/PcdInfo.h>
#include <Ppi/PcdToken.h>
#include <Ppi/PiPcd.h>
#include <Ppi/PiPcdInfo.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

constinit const EFI_GUID mProbeSpace = {0xF3EDCC2F, 0x756A, 0x40E4, {0x9A, 0x3F, 0x4E, 0x5D, 0x67, 0x1D, 0xAC, 0x97}};
// Token 1 is looked up in this space as well as in mProbeSpace, as 32 bits here and 16 bits there,
// so an answer that ignores the space shows up in the output.
constinit const EFI_GUID mOtherSpace = {0x5A14A466, 0x6B84, 0x4171, {0x9E, 0x04, 0x54, 0x3C, 0xC0, 0xE2, 0x22, 0x8C}};
constinit const EFI_GUID mProbeVendor = {0x6CACC0C0, 0x9704, 0x4933, {0x95, 0x1A, 0x80, 0x96, 0x8E, 0x4A, 0xF1, 0x2E}};

// The one variable, "PcdProbeSetup": 8 bytes, until it is taken away.
constinit UINT8 mSetup[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// Once TRUE, GetVariable finds nothing under any name, so no later read of a variable-backed token
// can get its bytes from here.
constinit BOOLEAN mSetupGone = FALSE;

// Follows the usual size handshake: DataSize comes in as the room at Data and goes out as the
// variable's size, both on success and when the room is too small.
EFIAPI EFI_STATUS GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *VariableName,
                              const EFI_GUID *VariableGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  static const CHAR16 kName[] = u"PcdProbeSetup";
  // The length compared includes the terminating zero (14 characters, 28 bytes), so a longer name
  // that merely begins with PcdProbeSetup does not match.
  if (mSetupGone || !CompareGuid(VariableGuid, &mProbeVendor) || CompareBytes(VariableName, kName, sizeof kName) != 0) {
    return EFI_NOT_FOUND;
  }
  // A caller may pass a size of 0 to learn that 8 bytes are needed; Data is not touched on this
  // path.
  if (*DataSize < sizeof mSetup) {
    *DataSize = sizeof mSetup;
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = sizeof mSetup;
  CopyBytes(Data, mSetup, sizeof mSetup);
  return EFI_SUCCESS;
}

// Enumeration ends at the first call; the lone variable can be reached only by its name and
// vendor.
EFIAPI EFI_STATUS NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *, EFI_GUID *) {
  return EFI_NOT_FOUND;
}

constinit EFI_PEI_READ_ONLY_VARIABLE2_PPI mVariables = {GetVariable, NextVariableName};
// The PEI core keeps a pointer to an installed descriptor, so this one and the PPI behind it have
// static storage rather than living on the entry point's stack.
constinit EFI_PEI_PPI_DESCRIPTOR mVariablesPpi = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiReadOnlyVariable2PpiGuid,
    &mVariables};

// What the callbacks saw: the calls, and the value each read back through
// the PPI when it was called (the old value: callbacks run before the store).
constinit UINTN mCalls = 0;
// Callbacks are not handed the PPI, so the entry point stores it here before it registers Watch.
constinit PCD_TOKEN_PPI *mPcd = nullptr;

// Registered both by number (null Guid) and by space. Only the first kind reads token 4 back; for
// the second, the stored value is printed as a fixed 0.
EFIAPI VOID Watch(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  mCalls++;
  UINT32 New = 0;
  // At most 4 bytes are taken, into a zeroed New, so a 2-byte 0xBEEF prints as 0xbeef and a larger
  // value cannot overrun the local.
  CopyBytes(&New, Data, Size < 4 ? Size : 4);
  DEBUG((DEBUG_INFO, "PcdProbe: callback %a token %u new 0x%x size %u, stored 0x%x\n",
         Guid == nullptr ? "by number" : "by space", (UINT32)Token, New, (UINT32)Size,
         Guid == nullptr ? mPcd->Get32(4) : 0u));
}

// A second function, distinct from Watch, that takes up callback slots and counts its calls
// without printing.
EFIAPI VOID Other(const EFI_GUID *, UINTN, VOID *, UINTN) { mCalls++; }

VOID Text(const char *What, const VOID *Pointer) {
  DEBUG((DEBUG_INFO, "PcdProbe: %a \"%a\"\n", What, Pointer != nullptr ? (const CHAR8 *)Pointer : "(null)"));
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  PCD_TOKEN_PPI *Pcd = nullptr;
  EFI_PEI_PCD_PPI *Pi = nullptr;
  GET_PCD_INFO_PPI *Info = nullptr;
  EFI_GET_PCD_INFO_PPI *PiInfo = nullptr;
  PeiCallLocatePpi(&gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd);
  PeiCallLocatePpi(&gEfiPeiPcdPpiGuid, 0, nullptr, (VOID **)&Pi);
  PeiCallLocatePpi(&gGetPcdInfoPpiGuid, 0, nullptr, (VOID **)&Info);
  PeiCallLocatePpi(&gEfiGetPcdInfoPpiGuid, 0, nullptr, (VOID **)&PiInfo);
  // The statuses of the four lookups are dropped; a pointer still null is what tells that a PPI is
  // missing.
  if (Pcd == nullptr || Pi == nullptr || Info == nullptr || PiInfo == nullptr) {
    DEBUG((DEBUG_ERROR, "PcdProbe: the database's PPIs are not all there\n"));
    return EFI_NOT_FOUND;
  }
  mPcd = Pcd;

  // Every width, as the build stored it.
  DEBUG((DEBUG_INFO, "PcdProbe: bool %u, 8 0x%x, 16 0x%x, 32 0x%x, 64 0x%lx, zero-filled 0x%x\n", Pcd->GetBool(1),
         Pcd->Get8(2), Pcd->Get16(3), Pcd->Get32(4), Pcd->Get64(5), Pcd->Get32(6)));
  DEBUG((DEBUG_INFO, "PcdProbe: sizes %u %u %u %u %u %u %u %u\n", (UINT32)Pcd->GetSize(1), (UINT32)Pcd->GetSize(2),
         (UINT32)Pcd->GetSize(3), (UINT32)Pcd->GetSize(4), (UINT32)Pcd->GetSize(5), (UINT32)Pcd->GetSize(7),
         (UINT32)Pcd->GetSize(8), (UINT32)Pcd->GetSize(10)));
  Text("text", Pcd->GetPtr(7));
  const UINT8 *Inline = (const UINT8 *)Pcd->GetPtr(8);
  DEBUG((DEBUG_INFO, "PcdProbe: inline %u %u %u\n", Inline[0], Inline[1], Inline[2]));

  // Sets of every width, read back.
  EFI_STATUS S1 = Pcd->SetBool(1, FALSE);
  EFI_STATUS S2 = Pcd->Set8(2, 0x21);
  EFI_STATUS S3 = Pcd->Set16(3, 0x4321);
  EFI_STATUS S4 = Pcd->Set32(4, 0x87654321);
  EFI_STATUS S5 = Pcd->Set64(5, 0x0FEDCBA987654321ull);
  // The sets run as statements of their own because C++ does not fix the order in which arguments
  // are evaluated: inside this call, a get could run before its set.
  DEBUG((DEBUG_INFO, "PcdProbe: sets %r %r %r %r %r: bool %u, 8 0x%x, 16 0x%x, 32 0x%x, 64 0x%lx\n", S1, S2, S3, S4,
         S5, Pcd->GetBool(1), Pcd->Get8(2), Pcd->Get16(3), Pcd->Get32(4), Pcd->Get64(5)));

  // Buffers: too large, then shorter.
  UINTN Size = 40;
  UINT8 Big[40] = {};
  EFI_STATUS Status = Pcd->SetPtr(7, &Size, Big);
  DEBUG((DEBUG_INFO, "PcdProbe: SetPtr of 40 bytes: %r, size %u\n", Status, (UINT32)Size));
  // Size is passed by address and may have been changed by the refused or accepted call before, so
  // it is loaded again.
  Size = 10;
  // Ten digits without the literal's terminating zero, since Size covers only the digits.
  Status = Pcd->SetPtr(7, &Size, (VOID *)"0123456789");
  DEBUG((DEBUG_INFO, "PcdProbe: SetPtr of 10 bytes: %r, size now %u\n", Status, (UINT32)Pcd->GetSize(7)));

  // Callbacks: the same function twice, the wrong width, eight slots.
  Status = Pcd->CallbackOnSet(nullptr, 4, Watch);
  EFI_STATUS Again = Pcd->CallbackOnSet(nullptr, 4, Watch);
  DEBUG((DEBUG_INFO, "PcdProbe: registered twice: %r %r\n", Status, Again));
  // The call count printed next tells whether the second registration of Watch was kept as a
  // separate one.
  Status = Pcd->Set32(4, 0x55);
  DEBUG((DEBUG_INFO, "PcdProbe: set: %r, %u calls, now 0x%x\n", Status, (UINT32)mCalls, Pcd->Get32(4)));
  // Cleared so that the next line counts only calls caused by the Set16.
  mCalls = 0;
  Status = Pcd->Set16(4, 0x66);
  DEBUG((DEBUG_INFO, "PcdProbe: Set16 on a 32-bit token: %r, %u calls\n", Status, (UINT32)mCalls));
  // Two registrations of Watch and these six make eight, which is why the one after the loop is
  // reported as the ninth.
  for (int I = 0; I < 6; I++) {
    Pcd->CallbackOnSet(nullptr, 4, Other);
  }
  Status = Pcd->CallbackOnSet(nullptr, 4, Other);
  DEBUG((DEBUG_INFO, "PcdProbe: the ninth registration: %r\n", Status));
  EFI_STATUS Cancelled = Pcd->CancelCallback(nullptr, 4, Watch);
  // Watch was never registered on token 3, so this asks for the cancelling of something that is
  // not there.
  EFI_STATUS NotThere = Pcd->CancelCallback(nullptr, 3, Watch);
  Status = Pcd->CallbackOnSet(nullptr, 4, nullptr);
  DEBUG((DEBUG_INFO, "PcdProbe: cancel %r, cancel elsewhere %r, no function %r\n", Cancelled, NotThere, Status));
  // Clears token 4 again: one more try for Watch, whose first registration was cancelled above,
  // and seven for Other, enough for the six of the loop and the ninth. Surplus tries are harmless
  // here because their statuses are ignored.
  for (int I = 0; I < 8; I++) {
    Pcd->CancelCallback(nullptr, 4, I == 0 ? Watch : Other);
  }

  // Ex tokens, through both PPIs.
  DEBUG((DEBUG_INFO, "PcdProbe: ex 0x%x 0x%x 0x%x, PI 0x%x, size %u, none 0x%x\n", Pcd->Get16Ex(&mProbeSpace, 1),
         Pcd->Get32Ex(&mOtherSpace, 1), Pcd->Get8Ex(&mProbeSpace, 7), Pi->Get16(&mProbeSpace, 1),
         (UINT32)Pi->GetSize(&mOtherSpace, 1), Pcd->Get8Ex(&mProbeSpace, 2)));
  Status = Pi->CallbackOnSet(&mProbeSpace, 1, Watch);
  // Counting starts after the registration, so the count covers both sets that follow: one of the
  // wrong width through one PPI, one of the right width through the other.
  mCalls = 0;
  EFI_STATUS Wrong = Pcd->Set32Ex(&mProbeSpace, 1, 0xBEEF);
  EFI_STATUS Right = Pi->Set16(&mProbeSpace, 1, 0xBEEF);
  // The sets name the token by space; the value is read back by number, as token 15.
  DEBUG((DEBUG_INFO, "PcdProbe: ex callback %r; Set32Ex on 16 bits %r, Set16 %r, %u calls, now 0x%x\n", Status, Wrong,
         Right, (UINT32)mCalls, Pcd->Get16(15)));
  Pi->CancelCallback(&mProbeSpace, 1, Watch);

  // Enumeration: by number, by space, the spaces.
  UINTN Token = 0;
  DEBUG((DEBUG_INFO, "PcdProbe: tokens:"));
  // Token is both input and output: 0 starts the walk and each successful call moves it on. What
  // the failing call leaves in it is printed after the loop.
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) {
    DEBUG((DEBUG_INFO, " %u", (UINT32)Token));
  }
  DEBUG((DEBUG_INFO, " then %u\n", (UINT32)Token));
  Token = 0;
  DEBUG((DEBUG_INFO, "PcdProbe: probe space:"));
  while (Pi->GetNextToken(&mProbeSpace, &Token) == EFI_SUCCESS) {
    DEBUG((DEBUG_INFO, " %u", (UINT32)Token));
  }
  // A start that is not a token of the space, to show the status and whether Token is changed.
  Token = 99;
  Status = Pcd->GetNextToken(&mOtherSpace, &Token);
  DEBUG((DEBUG_INFO, "; unknown start %r %u\n", Status, (UINT32)Token));
  const EFI_GUID *Space = nullptr;
  DEBUG((DEBUG_INFO, "PcdProbe: spaces:"));
  // A null Space starts this walk, and the last call's outcome is kept in Status and Space for the
  // line after the loop.
  while ((Status = Pcd->GetNextTokenSpace(&Space)) == EFI_SUCCESS) {
    DEBUG((DEBUG_INFO, " %g", Space));
  }
  DEBUG((DEBUG_INFO, " then %r %a\n", Status, Space == nullptr ? "NULL" : "a space"));

  // Names and types.
  EFI_PCD_INFO PcdInfo;
  Status = Info->GetInfo(0, &PcdInfo);
  DEBUG((DEBUG_INFO, "PcdProbe: info 0: %r %u %u %a\n", Status, PcdInfo.PcdType, (UINT32)PcdInfo.PcdSize,
         PcdInfo.PcdName == nullptr ? "NULL" : PcdInfo.PcdName));
  // One token of each of several kinds, going by the calls above: a boolean, a 32-bit value, a
  // text and the 16-bit token that also has a space.
  const UINTN Tokens[] = {1, 4, 10, 15};
  for (UINTN Each : Tokens) {
    Status = Info->GetInfo(Each, &PcdInfo);
    DEBUG((DEBUG_INFO, "PcdProbe: info %u: %r", (UINT32)Each, Status));
    // PcdInfo is shared by all the lookups, so its fields are printed only when this one filled
    // them.
    if (!EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, " type %u size %u %a", PcdInfo.PcdType, (UINT32)PcdInfo.PcdSize, PcdInfo.PcdName));
    }
    DEBUG((DEBUG_INFO, "\n"));
  }
  Status = PiInfo->GetInfo(&mOtherSpace, 0, &PcdInfo);
  DEBUG((DEBUG_INFO, "PcdProbe: space info: %r %a\n", Status, PcdInfo.PcdName));
  Status = Info->GetInfoEx(&mProbeSpace, 7, &PcdInfo);
  DEBUG((DEBUG_INFO, "PcdProbe: ex info: %r type %u size %u %a\n", Status, PcdInfo.PcdType, (UINT32)PcdInfo.PcdSize,
         PcdInfo.PcdName));

  // SKUs: chosen once.
  DEBUG((DEBUG_INFO, "PcdProbe: SKU %u: %u, \"%a\"\n", (UINT32)Info->GetSku(), Pcd->Get32(9), Pcd->GetPtr(10)));
  // The outcome is seen through GetSku and through tokens 9 and 10, which are printed before and
  // after the two choices.
  Pcd->SetSku(6);
  Pcd->SetSku(5);
  DEBUG((DEBUG_INFO, "PcdProbe: SKU %u: %u, \"%a\" of %u bytes\n", (UINT32)PiInfo->GetSku(), Pcd->Get32(9),
         Pcd->GetPtr(10), (UINT32)Pcd->GetSize(10)));
  // Tries again with the same SKU and then with another; the next line shows which one holds.
  Pcd->SetSku(5);
  Pcd->SetSku(7);
  DEBUG((DEBUG_INFO, "\nPcdProbe: SKU still %u\n", (UINT32)Info->GetSku()));

  // Values kept in variables, and in VPD.
  (*PeiServices)->InstallPpi(PeiServices, &mVariablesPpi);
  // The variable PPI has to be installed before these first reads. The bytes of mSetup all differ,
  // so a value reveals its offset: 16 bits taken at offset 2 would print as 0x403.
  DEBUG((DEBUG_INFO, "PcdProbe: hii 0x%x, past the end 0x%x, no variable 0x%x\n", Pcd->Get16(11), Pcd->Get32(12),
         Pcd->Get8(13)));
  // Has to come after the first read of token 11: from here on, the value can come back only if
  // the database kept it.
  mSetupGone = TRUE;
  DEBUG((DEBUG_INFO, "PcdProbe: hii once read 0x%x\n", Pcd->Get16(11)));
  Status = Pcd->Set16(11, 1);
  DEBUG((DEBUG_INFO, "PcdProbe: hii set in PEI %r\n", Status));
  DEBUG((DEBUG_INFO, "PcdProbe: vpd 0x%x\n", Pcd->Get32(14)));
  Status = Pcd->Set32(14, 1);
  DEBUG((DEBUG_INFO, "PcdProbe: vpd set %r\n", Status));
  // Unexpected answers do not fail the module. The debug text is the result, so a change to the
  // wording or order of the messages changes what is compared.
  return EFI_SUCCESS;
}
