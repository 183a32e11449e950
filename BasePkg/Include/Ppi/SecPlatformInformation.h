// The SEC phase's platform information: the built-in self-test results of
// the processors, in the older form (one record) and in the form with one
// instance per processor.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_SEC_PLATFORM_INFORMATION_GUID \
  { 0x6F8C2B35, 0xFEF4, 0x448D, { 0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77 } }
#define EFI_SEC_PLATFORM_INFORMATION2_GUID \
  { 0x9E9F374B, 0x8F16, 0x4230, { 0x98, 0x24, 0x58, 0x46, 0xEE, 0x76, 0x6A, 0x97 } }

extern const EFI_GUID gEfiSecPlatformInformationPpiGuid;
extern const EFI_GUID gEfiSecPlatformInformation2PpiGuid;

// The health record of one processor: its first word is the BIST result.
typedef union {
  UINT32 Bist;
  UINT64 Reserved[7];
} EFI_SEC_PLATFORM_INFORMATION_RECORD;

typedef struct {
  UINT32                              CpuLocation;
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
} EFI_SEC_PLATFORM_INFORMATION_CPU;
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) == 64, "a processor's instance is 64 bytes");

typedef struct {
  UINT32                           NumberOfCpus;
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];
} EFI_SEC_PLATFORM_INFORMATION_RECORD2;
static_assert(__builtin_offsetof(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance) == 8,
              "instances begin at offset 8");

typedef EFI_STATUS (EFIAPI *EFI_SEC_PLATFORM_INFORMATION)(const EFI_PEI_SERVICES **PeiServices,
                                                          UINT64 *StructureSize,
                                                          EFI_SEC_PLATFORM_INFORMATION_RECORD *Record);
typedef EFI_STATUS (EFIAPI *EFI_SEC_PLATFORM_INFORMATION2)(const EFI_PEI_SERVICES **PeiServices,
                                                           UINT64 *StructureSize,
                                                           EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record);

typedef struct {
  EFI_SEC_PLATFORM_INFORMATION PlatformInformation;
} EFI_SEC_PLATFORM_INFORMATION_PPI;

typedef struct {
  EFI_SEC_PLATFORM_INFORMATION2 PlatformInformation2;
} EFI_SEC_PLATFORM_INFORMATION2_PPI;
