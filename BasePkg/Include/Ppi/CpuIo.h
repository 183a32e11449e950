// The processor's I/O and memory access as a PPI; the services table points
// at one.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_CPU_IO_PPI_INSTALLED_GUID \
  { 0xE6AF1F7B, 0xFC3F, 0x46DA, { 0xA8, 0x28, 0xA3, 0xB4, 0x57, 0xA4, 0x42, 0x82 } }

// Used as a signal that the interface is in place; the calls themselves go through the CpuIo
// pointer in the services table.
extern const EFI_GUID gEfiPeiCpuIoPpiInstalledGuid;

// The order carries meaning: the low two bits give the access size as 1 << (Width & 3), and Width
// >> 2 gives the kind. EfiPeiCpuIoWidthFifoUint32 is 6, so 1 << 2 = 4 bytes and kind 1.
typedef enum : UINT32 {
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  // The FIFO widths keep the address fixed while the buffer advances, as for a data port.
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  // The fill widths do the reverse: the address advances and one buffer element is written
  // repeatedly.
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  // The number of widths (12), for range checks, and not a width itself.
  EfiPeiCpuIoWidthMaximum
} EFI_PEI_CPU_IO_PPI_WIDTH;

// Count is in elements and not bytes: 8 with EfiPeiCpuIoWidthUint16 moves 16 bytes, and Buffer
// must hold them.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_MEM)(const EFI_PEI_SERVICES **PeiServices,
                                                      const EFI_PEI_CPU_IO_PPI *This,
                                                      EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address,
                                                      UINTN Count, VOID *Buffer);

// Both members have one type, so a Read and Write put in the wrong order would still compile.
typedef struct {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
} EFI_PEI_CPU_IO_PPI_ACCESS;

// The single-value reads return the data itself, which leaves no way to report an error.
typedef UINT8(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ8)(const EFI_PEI_SERVICES **PeiServices,
                                                   const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT16(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ16)(const EFI_PEI_SERVICES **PeiServices,
                                                     const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT32(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ32)(const EFI_PEI_SERVICES **PeiServices,
                                                     const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
typedef UINT64(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ64)(const EFI_PEI_SERVICES **PeiServices,
                                                     const EFI_PEI_CPU_IO_PPI *This, UINT64 Address);
// Address comes before Data, and both are integers, so the compiler may accept them swapped.
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE8)(const EFI_PEI_SERVICES **PeiServices,
                                                   const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT8 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE16)(const EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT16 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE32)(const EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT32 Data);
typedef VOID(EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE64)(const EFI_PEI_SERVICES **PeiServices,
                                                    const EFI_PEI_CPU_IO_PPI *This, UINT64 Address, UINT64 Data);

struct _EFI_PEI_CPU_IO_PPI {
  // Mem and Io hold two pointers each, 32 bytes together, which puts IoRead8 at offset 32.
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;

  EFI_PEI_CPU_IO_PPI_IO_READ8  IoRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 IoRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 IoRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 IoRead64;

  EFI_PEI_CPU_IO_PPI_IO_WRITE8  IoWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 IoWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 IoWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 IoWrite64;

  EFI_PEI_CPU_IO_PPI_IO_READ8  MemRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 MemRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 MemRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 MemRead64;

  EFI_PEI_CPU_IO_PPI_IO_WRITE8  MemWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 MemWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 MemWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 MemWrite64;
};

// Four block functions and sixteen single-value ones make 20 pointers, the last at 19 * 8 = 152.
static_assert(sizeof(EFI_PEI_CPU_IO_PPI) == 20 * 8, "CPU I/O PPI members");
static_assert(OFFSET_OF(EFI_PEI_CPU_IO_PPI, IoRead8) == 32, "CPU I/O PPI member order");
static_assert(OFFSET_OF(EFI_PEI_CPU_IO_PPI, MemWrite64) == 19 * 8, "CPU I/O PPI member order");
