// The quick sort and its two comparators.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Exchanges two elements through the scratch element.
VOID Exchange(UINT8 *First, UINT8 *Second, UINTN ElementSize, VOID *Scratch) {
  if (First == Second) {
    return;
  }
  CopyBytes(Scratch, First, ElementSize);
  CopyBytes(First, Second, ElementSize);
  CopyBytes(Second, Scratch, ElementSize);
}

// Partitions Count elements around the last one: the elements that do not
// sort after it first, then it. Returns its final index.
UINTN Partition(UINT8 *Base, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction, VOID *Scratch) {
  UINT8 *Pivot = Base + (Count - 1) * ElementSize;
  UINTN Next = 0;
  for (UINTN Index = 0; Index + 1 < Count; Index++) {
    UINT8 *Element = Base + Index * ElementSize;
    if (CompareFunction(Element, Pivot) <= 0) {
      Exchange(Element, Base + Next * ElementSize, ElementSize, Scratch);
      Next++;
    }
  }
  Exchange(Pivot, Base + Next * ElementSize, ElementSize, Scratch);
  return Next;
}

// Sorts Count elements: after each partition the smaller side is sorted by
// recursion and the larger one by the loop, so the recursion is never
// deeper than log2(Count), whatever the input (sorted input would otherwise
// recurse once per element).
VOID SortElements(UINT8 *Base, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction, VOID *Scratch) {
  while (Count >= 2) {
    UINTN Next = Partition(Base, Count, ElementSize, CompareFunction, Scratch);
    UINTN Left = Next;
    UINTN Right = Count - Next - 1;
    UINT8 *RightBase = Base + (Next + 1) * ElementSize;
    if (Left <= Right) {
      SortElements(Base, Left, ElementSize, CompareFunction, Scratch);
      Base = RightBase;
      Count = Right;
    } else {
      SortElements(RightBase, Right, ElementSize, CompareFunction, Scratch);
      Count = Left;
    }
  }
}

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL *mSortLibUnicodeCollation = nullptr;

EFIAPI VOID QuickSortElements(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                              VOID *Buffer) {
  ASSERT (BufferToSort != ((void *) 0));
  ASSERT (CompareFunction != ((void *) 0));
  ASSERT (Buffer != ((void *) 0));
  if (BufferToSort == nullptr || CompareFunction == nullptr || Buffer == nullptr) {
    return;
  }
  if (Count < 2 || ElementSize == 0) {
    return;
  }
  SortElements(static_cast<UINT8 *>(BufferToSort), Count, ElementSize, CompareFunction, Buffer);
}

EFIAPI VOID QuickSortArray(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction) {
  ASSERT (BufferToSort != ((void *) 0));
  if (BufferToSort == nullptr) {
    return;
  }
  VOID *Buffer = AllocateClearedPool(ElementSize);
  ASSERT (Buffer != ((void *) 0));
  if (Buffer == nullptr) {
    return;
  }
  QuickSortElements(BufferToSort, Count, ElementSize, CompareFunction, Buffer);
  ReleasePool(Buffer);
}

EFIAPI INTN CollateStringsNoCase(const VOID *Buffer1, const VOID *Buffer2) {
  if (mSortLibUnicodeCollation == nullptr) {
    EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), nullptr,
                                            (VOID **)&mSortLibUnicodeCollation);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      mSortLibUnicodeCollation = nullptr;
    }
  }
  // Without the protocol every pair compares equal: a sort leaves the order.
  if (mSortLibUnicodeCollation == nullptr) {
    return 0;
  }
  return mSortLibUnicodeCollation->StriColl(mSortLibUnicodeCollation, *(CHAR16 *const *)Buffer1, *(CHAR16 *const *)Buffer2);
}

EFIAPI INTN CompareDevicePathText(const VOID *Buffer1, const VOID *Buffer2) {
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath1 = *(EFI_DEVICE_PATH_PROTOCOL *const *)Buffer1;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath2 = *(EFI_DEVICE_PATH_PROTOCOL *const *)Buffer2;
  if (DevicePath1 == nullptr) {
    return DevicePath2 == nullptr ? 0 : -1;
  }
  if (DevicePath2 == nullptr) {
    return 1;
  }
  // The same bytes read as the same text: no text is needed (a path is
  // mostly compared with the very mapping it came from).
  const UINTN Size = DevicePathTotalSize(DevicePath1);
  if (Size != 0 && Size == DevicePathTotalSize(DevicePath2) && CompareBytes(DevicePath1, DevicePath2, Size) == 0) {
    return 0;
  }
  PoolPointer<CHAR16> Text1(FormatDevicePathText(DevicePath1, FALSE, FALSE));
  if (!Text1) {
    return -1;
  }
  PoolPointer<CHAR16> Text2(FormatDevicePathText(DevicePath2, FALSE, FALSE));
  if (!Text2) {
    return 1;
  }
  CHAR16 *Texts[] = {Text1.Get(), Text2.Get()};
  return CollateStringsNoCase(&Texts[0], &Texts[1]);
}
