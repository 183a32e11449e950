// The DXE loader of a QEMU boot, a PEI module. It installs the DXE loader
// PPI; when the foundation calls it at the end of the PEI phase, it writes
// the HOB list, the configuration values, the MTRRs, the processor count and
// the boot processor's feature-control register to the debug port, one fact a line in a stable text form that a test
// compares, and ends the run through QEMU's debug-exit device. The HOB
// lines are those of the host platform's DXE loader stand-in. On a resume
// from S3 it calls the S3 resume PPI after its text, in place of the DXE
// phase; for the S3 test (S3Sleep.h) a normal boot goes to sleep after it.
#include "S3Sleep.h"

#include <PiPei.h>

#include <Guid/StatusCodeRouting.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MachineLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/MpServices.h>
#include <Ppi/PcdToken.h>
#include <Ppi/S3Resume2.h>

namespace {

// QEMU's isa-debug-exit device: a write of V ends QEMU with status 2V + 1.
constexpr UINTN kDebugExitPort = 0x501;
constexpr UINT8 kDebugExitHandedOff = 0x10;
constexpr UINT8 kDebugExitFailed = 0x12;

constexpr UINT32 kFeatureControlMsr = 0x3A;

// A list longer than this is taken to be broken.
constexpr UINTN kMaxHobs = 100000;

#define GUID_FORMAT "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
#define GUID_FIELDS(G)                                                                                   \
  (G).Data1, (G).Data2, (G).Data3, (G).Data4[0], (G).Data4[1], (G).Data4[2], (G).Data4[3], (G).Data4[4], \
      (G).Data4[5], (G).Data4[6], (G).Data4[7]

VOID PrintStatusCodeLog(const STATUS_CODE_LOG *Log) {
  UINT32 Capacity = Log->RecordCapacity < STATUS_CODE_LOG_CAPACITY ? Log->RecordCapacity : STATUS_CODE_LOG_CAPACITY;
  DEBUG((DEBUG_INFO, "\n  status code log: wrapped %u times, next record %u of %u", Log->LogSequence,
         Log->NextRecord, Log->RecordCapacity));
  UINT32 First = Log->LogSequence != 0 && Log->NextRecord < Capacity ? Log->NextRecord : 0;
  UINT32 Count = Log->LogSequence != 0 ? Capacity : (Log->NextRecord < Capacity ? Log->NextRecord : Capacity);
  for (UINT32 Index = 0; Index < Count; Index++) {
    const STATUS_CODE_LOG_RECORD &R = Log->Records[(First + Index) % Capacity];
    DEBUG((DEBUG_INFO, "\n  type 0x%08X value 0x%08X instance %u", R.CodeType, R.Value, R.Instance));
  }
}

// One line per HOB, up to the end of the list.
VOID PrintHobList(EFI_PEI_HOB_POINTERS Hob) {
  DEBUG((DEBUG_INFO, "HOB list:\n"));
  for (UINTN Count = 0; Count < kMaxHobs; Count++) {
    DEBUG((DEBUG_INFO, "0x%08lX ", (UINT64)(UINTN)Hob.Raw));
    switch (Hob.Header->HobType) {
      case EFI_HOB_TYPE_HANDOFF: {
        const EFI_HOB_HANDOFF_INFO_TABLE *H = Hob.HandoffInformationTable;
        DEBUG((DEBUG_INFO, "handoff: version %u, boot mode 0x%X, memory 0x%lX-0x%lX, free 0x%lX-0x%lX, end of list 0x%lX",
               H->Version, H->BootMode, H->EfiMemoryBottom, H->EfiMemoryTop, H->EfiFreeMemoryBottom,
               H->EfiFreeMemoryTop, H->EfiEndOfHobList));
        break;
      }
      case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
        const EFI_HOB_MEMORY_ALLOCATION_HEADER &A = Hob.MemoryAllocation->AllocDescriptor;
        DEBUG((DEBUG_INFO, "memory allocation: 0x%lX length 0x%lX type %u name " GUID_FORMAT, A.MemoryBaseAddress,
               A.MemoryLength, (UINT32)A.MemoryType, GUID_FIELDS(A.Name)));
        break;
      }
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        const EFI_HOB_RESOURCE_DESCRIPTOR *R = Hob.ResourceDescriptor;
        DEBUG((DEBUG_INFO, "resource: type %u attributes 0x%X 0x%lX length 0x%lX", R->ResourceType,
               R->ResourceAttribute, R->PhysicalStart, R->ResourceLength));
        break;
      }
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        const EFI_HOB_GUID_TYPE *G = Hob.Guid;
        UINT32 DataSize = Hob.Header->HobLength - (UINT32)sizeof(EFI_HOB_GUID_TYPE);
        DEBUG((DEBUG_INFO, "GUID " GUID_FORMAT ", %u bytes", GUID_FIELDS(G->Name), DataSize));
        if (CompareGuid(&G->Name, &gStatusCodeLogGuid) && DataSize >= sizeof(STATUS_CODE_LOG)) {
          PrintStatusCodeLog((const STATUS_CODE_LOG *)(G + 1));
        }
        break;
      }
      case EFI_HOB_TYPE_FV:
        DEBUG((DEBUG_INFO, "firmware volume: 0x%lX length 0x%lX", Hob.FirmwareVolume->BaseAddress,
               Hob.FirmwareVolume->Length));
        break;
      case EFI_HOB_TYPE_FV2:
        DEBUG((DEBUG_INFO, "firmware volume 2: 0x%lX length 0x%lX volume " GUID_FORMAT " file " GUID_FORMAT,
               Hob.FirmwareVolume2->BaseAddress, Hob.FirmwareVolume2->Length, GUID_FIELDS(Hob.FirmwareVolume2->FvName),
               GUID_FIELDS(Hob.FirmwareVolume2->FileName)));
        break;
      case EFI_HOB_TYPE_CPU:
        DEBUG((DEBUG_INFO, "CPU: memory space %u bits, I/O space %u bits", Hob.Cpu->SizeOfMemorySpace,
               Hob.Cpu->SizeOfIoSpace));
        break;
      case EFI_HOB_TYPE_MEMORY_POOL:
        DEBUG((DEBUG_INFO, "memory pool: %u bytes", Hob.Header->HobLength - 8u));
        break;
      case EFI_HOB_TYPE_END_OF_HOB_LIST:
        DEBUG((DEBUG_INFO, "end of list\n"));
        return;
      default:
        DEBUG((DEBUG_INFO, "type 0x%04X, %u bytes", Hob.Header->HobType, Hob.Header->HobLength));
        break;
    }
    DEBUG((DEBUG_INFO, "\n"));
    if (Hob.Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      DEBUG((DEBUG_INFO, "(a HOB of length 0 ends the walk)\n"));
      return;
    }
    Hob.Raw += Hob.Header->HobLength;
  }
}

// Every token of the configuration database with its size and value.
VOID PrintConfigurationValues(const EFI_PEI_SERVICES **PeiServices) {
  PCD_TOKEN_PPI *Pcd = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd))) {
    DEBUG((DEBUG_INFO, "configuration values: no database\n"));
    return;
  }
  DEBUG((DEBUG_INFO, "configuration values:\n"));
  UINTN Token = 0;
  while (!EFI_ERROR(Pcd->GetNextToken(nullptr, &Token)) && Token != 0) {
    UINTN Size = Pcd->GetSize(Token);
    UINT64 Value = 0;
    switch (Size) {
      case 1: Value = Pcd->Get8(Token); break;
      case 2: Value = Pcd->Get16(Token); break;
      case 4: Value = Pcd->Get32(Token); break;
      case 8: Value = Pcd->Get64(Token); break;
      default:
        DEBUG((DEBUG_INFO, "  %u: %u bytes\n", (UINT32)Token, (UINT32)Size));
        continue;
    }
    DEBUG((DEBUG_INFO, "  %u: 0x%lX (%u bytes)\n", (UINT32)Token, Value, (UINT32)Size));
  }
}

VOID PrintMtrrs() {
  if (!MtrrsSupported()) {
    DEBUG((DEBUG_INFO, "MTRRs: none\n"));
    return;
  }
  MTRR_SNAPSHOT Mtrrs;
  ReadAllMtrrs(&Mtrrs);
  DEBUG((DEBUG_INFO, "MTRRs: default type 0x%lX\n", Mtrrs.MtrrDefType));
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG((DEBUG_INFO, "  fixed %u: 0x%016lX\n", (UINT32)Index, Mtrrs.Fixed.Mtrr[Index]));
  }
  UINT32 Count = VariableMtrrCount();
  for (UINT32 Index = 0; Index < Count; Index++) {
    DEBUG((DEBUG_INFO, "  variable %u: base 0x%016lX mask 0x%016lX\n", Index, Mtrrs.Variables.Mtrr[Index].Base,
           Mtrrs.Variables.Mtrr[Index].Mask));
  }
}

// The processor count, and the boot processor's feature-control register.
VOID PrintProcessors(const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_MP_SERVICES_PPI *Mp = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **)&Mp))) {
    DEBUG((DEBUG_INFO, "processors: no MP services\n"));
  } else {
    UINTN Count = 0;
    UINTN Enabled = 0;
    EFI_STATUS Status = Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
    DEBUG((DEBUG_INFO, "processors: %u, %u enabled (%r)\n", (UINT32)Count, (UINT32)Enabled, Status));
  }
  DEBUG((DEBUG_INFO, "feature control: 0x%lX\n", MachineReadMsr(kFeatureControlMsr)));
}

EFIAPI EFI_STATUS DxeLoaderEntry(const EFI_DXE_IPL_PPI *This, EFI_PEI_SERVICES **PeiServices,
                                 EFI_PEI_HOB_POINTERS HobList) {
  const EFI_PEI_SERVICES **Services = (const EFI_PEI_SERVICES **)PeiServices;
  DEBUG((DEBUG_INFO, "QemuDxeLoader: the end of the PEI phase\n"));
  PrintHobList(HobList);
  PrintConfigurationValues(Services);
  PrintMtrrs();
  PrintProcessors(Services);
  DEBUG((DEBUG_INFO, "QemuDxeLoader: done\n"));
  UINT8 Code = kDebugExitHandedOff;
  if (HobList.HandoffInformationTable->BootMode == BOOT_ON_S3_RESUME) {
    EFI_PEI_S3_RESUME2_PPI *S3Resume = nullptr;
    if (EFI_ERROR((*Services)->LocatePpi(Services, &gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID **)&S3Resume))) {
      DEBUG((DEBUG_ERROR, "QemuDxeLoader: a resume from S3 without the S3 resume PPI\n"));
    } else {
      DEBUG((DEBUG_INFO, "QemuDxeLoader: resuming from S3\n"));
      S3Resume->S3RestoreConfig2(S3Resume);
      DEBUG((DEBUG_ERROR, "QemuDxeLoader: the S3 resume PPI came back\n"));
    }
    Code = kDebugExitFailed;
  } else if (S3TestRequested()) {
    SleepToS3(HobList);
    Code = kDebugExitFailed;
  }
  WritePort8(kDebugExitPort, Code);
  // Without the device the machine stops here.
  for (;;) {
    HaltCpu();
  }
}

constinit EFI_DXE_IPL_PPI mDxeLoader = {DxeLoaderEntry};
constinit EFI_PEI_PPI_DESCRIPTOR mDxeLoaderDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiDxeIplPpiGuid, &mDxeLoader};

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &mDxeLoaderDescriptor);
}
