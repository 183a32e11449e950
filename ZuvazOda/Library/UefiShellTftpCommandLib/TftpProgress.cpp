// The arithmetic of tftp's progress bar.
#include "TftpProgress.h"

UINTN TftpProgressStep(UINTN Bytes, UINTN Total) {
  if (Total == 0) {
    return 0;
  }
  // Bytes x 40 cannot carry past 64 bits for any buffer this firmware holds;
  // the division comes first for counts that large all the same.
  const UINTN Steps = Bytes <= MAX_UINTN / kTftpProgressSteps ? Bytes * kTftpProgressSteps / Total
                                                              : Bytes / Total * kTftpProgressSteps;
  return Steps < kTftpProgressSteps ? Steps : kTftpProgressSteps;
}

BOOLEAN TftpCountPacket(TFTP_DOWNLOAD_CONTEXT *Context, UINT16 PacketLength, CONST VOID *Packet, BOOLEAN *First,
                        UINTN *Steps) {
  *First = FALSE;
  *Steps = 0;
  // A packet shorter than the DATA header carries no data and is not
  // counted (its length less the header would wrap around).
  if (Packet == nullptr || PacketLength < 4) {
    return FALSE;
  }
  const auto *Bytes = static_cast<CONST UINT8 *>(Packet);
  const UINT16 OpCode = (UINT16)(Bytes[0] | Bytes[1] << 8);
  if (OpCode != 0x0300) {
    return FALSE;
  }
  *First = Context->DownloadedBytes == 0 ? TRUE : FALSE;
  const UINTN Data = PacketLength - 4u;
  Context->DownloadedBytes = Context->DownloadedBytes <= MAX_UINTN - Data ? Context->DownloadedBytes + Data : MAX_UINTN;
  const UINTN Now = TftpProgressStep(Context->DownloadedBytes, Context->TotalSize);
  if (TftpProgressStep(Context->LastReportedBytes, Context->TotalSize) >= Now) {
    return FALSE;
  }
  *Steps = Now;
  Context->LastReportedBytes = Context->DownloadedBytes;
  return TRUE;
}

VOID TftpProgressBar(UINTN Steps, CHAR16 *Bar) {
  UINTN At = 0;
  Bar[At++] = u'[';
  for (UINTN Position = 1; Position <= kTftpProgressSteps; Position++) {
    Bar[At++] = Position < Steps ? u'=' : Position == Steps ? u'>' : u' ';
  }
  Bar[At++] = u']';
  Bar[At] = u'\0';
}
