// The PPI database: one array of descriptor pointers, PPIs from the bottom,
// notifications from the top, and the notifications they trigger.
#include "PeiMain.h"

namespace {

PEI_PPI_DATABASE &Database(PEI_FOUNDATION_INSTANCE *Private) { return Private->PpiData; }

// The database is full when no slot lies between the PPIs and the
// notifications. (NotifyEnd wraps below 0 when notifications fill slot 0,
// which this comparison keeps right.)
bool DatabaseFull(const PEI_PPI_DATABASE &Data) { return Data.NotifyEnd + 1 == Data.PpiEnd; }

// Calls the notifications of slots NotifyTop down to NotifyBottom + 1 for the
// PPIs of slots PpiFirst to PpiLast - 1 whose GUIDs they name.
VOID RunNotifications(PEI_FOUNDATION_INSTANCE *Private, UINTN NotifyTop, UINTN NotifyBottom, UINTN PpiFirst,
                      UINTN PpiLast) {
  EFI_PEI_DESCRIPTOR **Slots = Database(Private).PpiListPtrs;
  // Counted from one above the slot, so that a range that reaches slot 0
  // (NotifyBottom wrapped to all ones) ends.
  for (UINTN Above = NotifyTop + 1; Above != NotifyBottom + 1; Above--) {
    EFI_PEI_NOTIFY_DESCRIPTOR *Notify = &Slots[Above - 1]->Notify;
    for (UINTN PpiIndex = PpiFirst; PpiIndex < PpiLast; PpiIndex++) {
      EFI_PEI_PPI_DESCRIPTOR *Ppi = &Slots[PpiIndex]->Ppi;
      if (CompareGuid(Notify->Guid, Ppi->Guid)) {
        DEBUG((DEBUG_INFO, "Notify: PPI Guid: %g, Peim notify entry point: %p\n", Notify->Guid,
               (VOID *)Notify->Notify));
        Notify->Notify((EFI_PEI_SERVICES **)ServicesOf(Private), Notify, Ppi->Ppi);
      }
    }
  }
}

}  // namespace

VOID InitializePpiDatabase(PEI_FOUNDATION_INSTANCE *Private) {
  PEI_PPI_DATABASE &Data = Database(Private);
  Data.PpiEnd = 0;
  Data.ProcessedPpiEnd = 0;
  Data.NotifyEnd = kMaxPpi - 1;
  Data.DispatchNotifyEnd = kMaxPpi - 1;
  Data.ProcessedNotifyEnd = kMaxPpi - 1;
}

EFIAPI EFI_STATUS PeiInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(PeiServices);
  PEI_PPI_DATABASE &Data = Database(Private);
  UINTN FirstSlot = Data.PpiEnd;
  for (;; PpiList++) {
    // A list that does not fit (or never ends) is refused as a whole: what
    // this call placed is given back, so that no PPI stays installed
    // without its notifications having run.
    if (DatabaseFull(Data)) {
      Data.PpiEnd = FirstSlot;
      return EFI_OUT_OF_RESOURCES;
    }
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      Data.PpiEnd = FirstSlot;
      DEBUG((DEBUG_ERROR, "ERROR -> InstallPpi: %g %p\n", PpiList->Guid, PpiList->Ppi));
      return EFI_INVALID_PARAMETER;
    }
    DEBUG((DEBUG_INFO, "Install PPI: %g\n", PpiList->Guid));
    Data.PpiListPtrs[Data.PpiEnd++] = (EFI_PEI_DESCRIPTOR *)PpiList;
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  RunNotifications(Private, Data.DispatchNotifyEnd, Data.NotifyEnd, FirstSlot, Data.PpiEnd);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS PeiReInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(PeiServices);
  PEI_PPI_DATABASE &Data = Database(Private);
  UINTN Index = 0;
  while (Index < Data.PpiEnd && &Data.PpiListPtrs[Index]->Ppi != OldPpi) {
    Index++;
  }
  if (Index == Data.PpiEnd) {
    return EFI_NOT_FOUND;
  }
  DEBUG((DEBUG_INFO, "Reinstall PPI: %g\n", NewPpi->Guid));
  ASSERT(Index < (INTN)(_gPcd_FixedAtBuild_PcdKindraMaxPpiSupported));
  Data.PpiListPtrs[Index] = (EFI_PEI_DESCRIPTOR *)NewPpi;
  RunNotifications(Private, Data.DispatchNotifyEnd, Data.NotifyEnd, Index, Index + 1);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS PeiLocatePpiService(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                      EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(PeiServices);
  PEI_PPI_DATABASE &Data = Database(Private);
  for (UINTN Index = 0; Index < Data.PpiEnd; Index++) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = &Data.PpiListPtrs[Index]->Ppi;
    if (!CompareGuid(Descriptor->Guid, Guid)) {
      continue;
    }
    if (Instance-- != 0) {
      continue;
    }
    if (PpiDescriptor != nullptr) {
      *PpiDescriptor = Descriptor;
    }
    if (Ppi != nullptr) {
      *Ppi = Descriptor->Ppi;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFIAPI EFI_STATUS PeiNotifyPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  if (NotifyList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(PeiServices);
  PEI_PPI_DATABASE &Data = Database(Private);
  EFI_PEI_DESCRIPTOR **Slots = Data.PpiListPtrs;
  UINTN FirstSlot = Data.NotifyEnd;
  UINTN DispatchCount = 0;
  for (;; NotifyList++) {
    // As for PPIs, a list that does not fit is refused as a whole.
    if (DatabaseFull(Data)) {
      Data.NotifyEnd = FirstSlot;
      return EFI_OUT_OF_RESOURCES;
    }
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      Data.NotifyEnd = FirstSlot;
      DEBUG((DEBUG_ERROR, "ERROR -> InstallNotify: %g %p\n", NotifyList->Guid, (VOID *)NotifyList->Notify));
      return EFI_INVALID_PARAMETER;
    }
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0) {
      DispatchCount++;
    }
    Slots[Data.NotifyEnd--] = (EFI_PEI_DESCRIPTOR *)NotifyList;
    DEBUG((DEBUG_INFO, "Register PPI Notify: %g\n", NotifyList->Guid));
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }

  // Dispatch notifications move up above every callback notification, in
  // their registration order.
  if (DispatchCount != 0) {
    for (UINTN Above = FirstSlot + 1; Above != Data.NotifyEnd + 1; Above--) {
      UINTN Index = Above - 1;
      if ((Slots[Index]->Notify.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) == 0) {
        continue;
      }
      EFI_PEI_DESCRIPTOR *Moved = Slots[Index];
      for (UINTN Slot = Index; Slot < Data.DispatchNotifyEnd; Slot++) {
        Slots[Slot] = Slots[Slot + 1];
      }
      Slots[Data.DispatchNotifyEnd--] = Moved;
    }
  }
  // This list's callback notifications now lie at the bottom of the
  // callback area; they learn of every PPI installed so far.
  RunNotifications(Private, FirstSlot - DispatchCount, Data.NotifyEnd, 0, Data.PpiEnd);
  return EFI_SUCCESS;
}

VOID RunDispatchNotifications(PEI_FOUNDATION_INSTANCE *Private) {
  PEI_PPI_DATABASE &Data = Database(Private);
  for (;;) {
    if (Data.ProcessedNotifyEnd != Data.DispatchNotifyEnd) {
      // Dispatch notifications registered since the last run, against the
      // PPIs already offered to the others.
      UINTN Top = Data.ProcessedNotifyEnd;
      Data.ProcessedNotifyEnd = Data.DispatchNotifyEnd;
      RunNotifications(Private, Top, Data.DispatchNotifyEnd, 0, Data.ProcessedPpiEnd);
    } else if (Data.ProcessedPpiEnd != Data.PpiEnd) {
      // PPIs installed since the last run, against every dispatch
      // notification.
      UINTN First = Data.ProcessedPpiEnd;
      Data.ProcessedPpiEnd = Data.PpiEnd;
      RunNotifications(Private, kMaxPpi - 1, Data.DispatchNotifyEnd, First, Data.PpiEnd);
    } else {
      return;
    }
  }
}

namespace {

// Moves *Pointer by Offset when it lies in [Start, Start + Size).
template <typename T>
VOID ConvertPointer(T *Pointer, UINT64 Start, UINT64 Size, UINTN Offset, BOOLEAN Up) {
  UINT64 Address = (UINT64)(UINTN)*Pointer;
  if (Address >= Start && Address - Start < Size) {
    *Pointer = (T)(UINTN)(Up ? Address + Offset : Address - Offset);
  }
}

}  // namespace

VOID ConvertPpiPointers(PEI_FOUNDATION_INSTANCE *Private, UINT64 Start, UINT64 Size, UINTN Offset, BOOLEAN Up) {
  PEI_PPI_DATABASE &Data = Database(Private);
  for (UINTN Index = 0; Index < kMaxPpi; Index++) {
    bool InUse = Index < Data.PpiEnd || Index + 1 > Data.NotifyEnd + 1;
    if (!InUse) {
      continue;
    }
    ConvertPointer(&Data.PpiListPtrs[Index], Start, Size, Offset, Up);
    EFI_PEI_DESCRIPTOR *Descriptor = Data.PpiListPtrs[Index];
    ConvertPointer(&Descriptor->Ppi.Guid, Start, Size, Offset, Up);
    if (Index < Data.PpiEnd) {
      ConvertPointer(&Descriptor->Ppi.Ppi, Start, Size, Offset, Up);
    } else {
      ConvertPointer(&Descriptor->Notify.Notify, Start, Size, Offset, Up);
    }
  }
}
