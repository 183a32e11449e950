// A test PEI module that drives the status code router's handler PPI: the
// same handler twice, the end of a table before its holes, a second table
// for the 65th handler, the holes of a full table, the dispatch order over
// two tables; then it reports 90 codes, so that the memory log wraps.
#include <Guid/StatusCodeRouting.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReportStatusCodeHandler.h>

namespace {

constexpr EFI_STATUS_CODE_VALUE kProbeCode = 0x7F00BEEF;
constexpr UINTN kHandlers = 70;

// The handlers that the probe's own code reached, in the order called.
constinit UINTN mOrder[2 * kHandlers];
constinit UINTN mCalled = 0;

template <UINTN N>
EFIAPI EFI_STATUS Handler(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE Value, UINT32,
                          const EFI_GUID *, const EFI_STATUS_CODE_DATA *) {
  if (Value == kProbeCode && mCalled < 2 * kHandlers) {
    mOrder[mCalled++] = N;
  }
  return EFI_SUCCESS;
}

struct HandlerTable {
  EFI_PEI_RSC_HANDLER_CALLBACK At[kHandlers];
};

template <UINTN N>
constexpr VOID Fill(HandlerTable &T) {
  T.At[N] = Handler<N>;
  if constexpr (N > 0) {
    Fill<N - 1>(T);
  }
}

constexpr HandlerTable MakeHandlers() {
  HandlerTable T{};
  Fill<kHandlers - 1>(T);
  return T;
}

constinit const HandlerTable H = MakeHandlers();

// Where handler N sits: "table T slot S", and each table's count.
VOID Where(const char *What, UINTN N) {
  UINTN Table = 0;
  for (VOID *Hob = FindGuidHob(&gStatusCodeHandlerTableGuid, FetchHobList()); Hob != nullptr;
       Hob = FindGuidHob(&gStatusCodeHandlerTableGuid, GET_NEXT_HOB(Hob)), Table++) {
    auto *T = static_cast<STATUS_CODE_HANDLER_TABLE *>(GET_GUID_HOB_DATA(Hob));
    for (UINTN Slot = 0; Slot < STATUS_CODE_HANDLER_SLOTS; Slot++) {
      if (T->Handlers[Slot] == H.At[N]) {
        DEBUG((DEBUG_INFO, "StatusProbe: %a: table %u slot %u, its count %u\n", What, (UINT32)Table, (UINT32)Slot,
               (UINT32)T->NumberOfEntries));
        return;
      }
    }
  }
  DEBUG((DEBUG_INFO, "StatusProbe: %a: in no table\n", What));
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RSC_HANDLER_PPI *Rsc = nullptr;
  if (EFI_ERROR(PeiCallLocatePpi(&gEfiPeiRscHandlerPpiGuid, 0, nullptr, (VOID **)&Rsc))) {
    DEBUG((DEBUG_ERROR, "StatusProbe: no handler PPI\n"));
    return EFI_NOT_FOUND;
  }
  EFI_STATUS First = Rsc->Register(H.At[0]);
  EFI_STATUS Second = Rsc->Register(H.At[0]);
  EFI_STATUS Null = Rsc->Register(nullptr);
  EFI_STATUS Never = Rsc->Unregister(H.At[60]);
  DEBUG((DEBUG_INFO, "StatusProbe: register %r, again %r, NULL %r; unregister a stranger %r\n", First, Second, Null,
         Never));
  // H1, H2; H1 leaves a hole; H3 goes to the end all the same.
  Rsc->Register(H.At[1]);
  Rsc->Register(H.At[2]);
  Rsc->Unregister(H.At[1]);
  Rsc->Register(H.At[3]);
  Where("H3 after a hole", 3);
  // Up to slot 63, then the hole of the full table, then a second table.
  for (UINTN N = 4; N <= 63; N++) {
    Rsc->Register(H.At[N]);
  }
  Rsc->Register(H.At[64]);
  Where("H64, the first table full", 64);
  Rsc->Register(H.At[65]);
  Where("H65 after it", 65);
  Rsc->Unregister(H.At[10]);
  Rsc->Register(H.At[66]);
  Where("H66 with a hole in the full first table", 66);

  (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, kProbeCode, 0, nullptr, nullptr);
  DEBUG((DEBUG_INFO, "StatusProbe: %u handlers called:", (UINT32)mCalled));
  for (UINTN I = 0; I < mCalled; I++) {
    DEBUG((DEBUG_INFO, " %u", (UINT32)mOrder[I]));
  }
  DEBUG((DEBUG_INFO, "\n"));
  for (UINTN N = 0; N < kHandlers; N++) {
    Rsc->Unregister(H.At[N]);
  }
  for (UINT32 Code = 0; Code < 90; Code++) {
    (*PeiServices)->ReportStatusCode(PeiServices, EFI_PROGRESS_CODE, 0x7F000000 | Code, Code, nullptr, nullptr);
  }
  return EFI_SUCCESS;
}
