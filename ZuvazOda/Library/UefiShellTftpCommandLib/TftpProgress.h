// The arithmetic of tftp's progress bar: what a received packet adds, when
// the bar grows, and the bar's text.
#pragma once

#include <Uefi.h>

// The bar's width in steps.
constexpr UINTN kTftpProgressSteps = 40;

// The download's progress, kept by the MTFTPv4 token's context.
struct TFTP_DOWNLOAD_CONTEXT {
  UINTN TotalSize;
  UINTN DownloadedBytes;
  UINTN LastReportedBytes;
};

// The steps of the bar for Bytes of Total: Bytes x 40 / Total, at most 40
// (a server may send more than it announced); 0 for a Total of 0.
UINTN TftpProgressStep(UINTN Bytes, UINTN Total);

// Counts a received packet of PacketLength bytes: only DATA packets (the
// opcode as it lies in memory is 0x0300) of at least their 4-byte header
// count. TRUE when the bar is to be drawn again, with *Steps its steps and
// the bytes counted taken as reported; *First TRUE when it is the first
// packet counted (the empty bar comes first).
BOOLEAN TftpCountPacket(TFTP_DOWNLOAD_CONTEXT *Context, UINT16 PacketLength, CONST VOID *Packet, BOOLEAN *First,
                        UINTN *Steps);

// The bar of Steps steps: "[", Steps - 1 "=", ">", blanks to 40, "]";
// Bar holds at least 43 characters.
VOID TftpProgressBar(UINTN Steps, CHAR16 *Bar);
