// The quick sort against std::sort, its recursion depth, and the two
// comparators.
#include "SupportLibFixture.h"

#include <HostDevicePath.h>
#include <HostUnicodeCollation.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// An element with a key that sorts and a tag that tells equal keys apart;
// the odd size makes every exchange go through the scratch element.
struct Element {
  int32_t Key;
  uint8_t Tag[5];
  bool operator==(const Element &Other) const {
    return Key == Other.Key && memcmp(Tag, Other.Tag, sizeof(Tag)) == 0;
  }
};
static_assert(sizeof(Element) == 12);

// The comparator, which also records how deep in the stack it was called.
UINTN gStackTop = 0;
UINTN gDeepest = 0;
INTN EFIAPI CompareKeys(const VOID *A, const VOID *B) {
  UINTN Here = (UINTN)__builtin_frame_address(0);
  gDeepest = std::max(gDeepest, gStackTop - Here);
  int32_t KeyA = static_cast<const Element *>(A)->Key;
  int32_t KeyB = static_cast<const Element *>(B)->Key;
  return KeyA < KeyB ? -1 : KeyA > KeyB ? 1 : 0;
}

// Sorts Elements with the library; returns the stack bytes the comparator
// was called below the caller at the deepest.
__attribute__((noinline)) UINTN Sort(std::vector<Element> &Elements) {
  gStackTop = (UINTN)__builtin_frame_address(0);
  gDeepest = 0;
  Element Scratch;
  // (An empty vector has no buffer; the sort wants one all the same.)
  QuickSortElements(Elements.empty() ? &Scratch : Elements.data(), Elements.size(), sizeof(Element), CompareKeys,
                    &Scratch);
  return gDeepest;
}

std::vector<Element> Elements(const std::vector<int32_t> &Keys) {
  std::vector<Element> Out;
  for (size_t Index = 0; Index < Keys.size(); Index++) {
    Element E{Keys[Index], {}};
    memcpy(E.Tag, &Index, sizeof(E.Tag));
    Out.push_back(E);
  }
  return Out;
}

std::vector<int32_t> KeysOf(const std::vector<Element> &Sorted) {
  std::vector<int32_t> Keys;
  for (const Element &E : Sorted) {
    Keys.push_back(E.Key);
  }
  return Keys;
}

class QuickSort : public test::SupportLibTest {};

TEST_F(QuickSort, AgreesWithStdSort) {
  std::mt19937 Random(20240611);
  for (size_t Count : {0u, 1u, 2u, 3u, 10u, 100u, 1000u}) {
    for (int Range : {3, 1000000}) {
      std::vector<int32_t> Keys(Count);
      for (int32_t &Key : Keys) {
        Key = static_cast<int32_t>(Random() % Range) - Range / 2;
      }
      std::vector<Element> Sorted = Elements(Keys);
      Sort(Sorted);
      std::vector<int32_t> Expected = Keys;
      std::sort(Expected.begin(), Expected.end());
      EXPECT_EQ(KeysOf(Sorted), Expected) << Count << " keys below " << Range;
      // Every element is still there once.
      std::vector<Element> Original = Elements(Keys);
      EXPECT_TRUE(std::is_permutation(Sorted.begin(), Sorted.end(), Original.begin(), Original.end()));
    }
  }
}

TEST_F(QuickSort, OrderedAndEqualInputs) {
  struct Case {
    std::vector<int32_t> Keys;
    std::vector<size_t> Order;  // original positions after the sort
  } Cases[] = {
      {{2, 1}, {1, 0}},
      {{7, 7, 7, 7, 7}, {0, 1, 2, 3, 4}},    // all equal: unchanged
      {{1, 2, 3, 4}, {0, 1, 2, 3}},
      {{4, 3, 2, 1}, {3, 2, 1, 0}},
      {{1, 1, 0}, {2, 1, 0}},                 // not stable: the two 1s swap
  };
  for (const Case &C : Cases) {
    std::vector<Element> Sorted = Elements(C.Keys);
    Sort(Sorted);
    std::vector<size_t> Order;
    for (const Element &E : Sorted) {
      size_t Index = 0;
      memcpy(&Index, E.Tag, sizeof(E.Tag));
      Order.push_back(Index);
    }
    EXPECT_EQ(Order, C.Order);
  }
}

TEST_F(QuickSort, RecursionStaysShallowWhateverTheInput) {
  // Sorted and reversed input partitions into nothing and everything but
  // the pivot; always recursing on the first part would go one level down
  // per element (some hundred kilobytes of stack for 4096 elements).
  std::vector<int32_t> Ascending(4096);
  for (size_t Index = 0; Index < Ascending.size(); Index++) {
    Ascending[Index] = static_cast<int32_t>(Index);
  }
  std::vector<int32_t> Descending(Ascending.rbegin(), Ascending.rend());
  std::vector<int32_t> Random = Ascending;
  std::shuffle(Random.begin(), Random.end(), std::mt19937(7));
  std::vector<Element> Small = Elements({0, 1, 2, 3});
  const UINTN OneLevel = Sort(Small);
  for (const auto *Keys : {&Ascending, &Descending, &Random}) {
    std::vector<Element> Sorted = Elements(*Keys);
    UINTN Depth = Sort(Sorted);
    EXPECT_EQ(KeysOf(Sorted), Ascending);
    // log2(4096) = 12 levels at most, with room for the frames' sizes.
    EXPECT_LT(Depth, OneLevel + 16 * 1024) << "stack bytes";
  }
}

TEST_F(QuickSort, NothingToSortOrNoComparator) {
  std::vector<Element> One = Elements({5});
  Element Scratch;
  QuickSortElements(One.data(), 1, sizeof(Element), CompareKeys, &Scratch);
  QuickSortElements(One.data(), 1, 0, CompareKeys, &Scratch);
  EXPECT_EQ(One, Elements({5}));
}

class Comparators : public test::SupportLibTest {};

TEST_F(Comparators, QuickSortChecksItsArguments) {
  std::vector<Element> Two = Elements({2, 1});
  Element Scratch;
  QuickSortElements(nullptr, 2, sizeof(Element), CompareKeys, &Scratch);
  QuickSortElements(Two.data(), 2, sizeof(Element), nullptr, &Scratch);
  QuickSortElements(Two.data(), 2, sizeof(Element), CompareKeys, nullptr);
  QuickSortArray(nullptr, 2, sizeof(Element), CompareKeys);
  Boot.SetMemoryLimit(0);
  QuickSortArray(Two.data(), 2, sizeof(Element), CompareKeys);
  EXPECT_EQ(Two, Elements({2, 1}));
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"BufferToSort != ((void *) 0)", "CompareFunction != ((void *) 0)",
                                                 "Buffer != ((void *) 0)", "BufferToSort != ((void *) 0)",
                                                 "Buffer != ((void *) 0)"}));
  Boot.SetMemoryLimit(UINT64_MAX);
  QuickSortArray(Two.data(), 2, sizeof(Element), CompareKeys);
  EXPECT_EQ(KeysOf(Two), (std::vector<int32_t>{1, 2}));
}

TEST_F(Comparators, StringsWithoutRegardToCase) {
  const CHAR16 *Names[] = {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"alpha"};
  QuickSortArray(Names, 5, sizeof(Names[0]), CollateStringsNoCase);
  std::vector<std::u16string> Sorted(Names, Names + 5);
  // "Alpha" and "alpha" are equal: either order.
  EXPECT_EQ(Sorted[2], u"ALPHA2");
  EXPECT_EQ(Sorted[3], u"beta");
  EXPECT_EQ(Sorted[4], u"gamma");
  const CHAR16 *Same[] = {u"Shell.EFI", u"shell.efi"};
  EXPECT_EQ(CollateStringsNoCase(&Same[0], &Same[1]), 0);
}

TEST_F(Comparators, StringsWithoutTheCollationProtocolCompareEqual) {
  Uninstall(Devices, gEfiUnicodeCollation2ProtocolGuid, host::UnicodeCollation2Protocol());
  const CHAR16 *Pair[] = {u"a", u"b"};
  EXPECT_EQ(CollateStringsNoCase(&Pair[0], &Pair[1]), 0);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"!EFI_ERROR (Status)"});
}

TEST_F(Comparators, DevicePathsByTheirTextWithNullPathsFirst) {
  auto Pci2 = *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x2,0x0)");
  auto Pci1 = *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1,0x0)");
  auto File = *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1,0x0)/\\A.EFI");
  auto FileLower = *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1,0x0)/\\a.efi");
  EFI_DEVICE_PATH_PROTOCOL *Paths[] = {(EFI_DEVICE_PATH_PROTOCOL *)Pci2.data(), nullptr,
                                       (EFI_DEVICE_PATH_PROTOCOL *)File.data(),
                                       (EFI_DEVICE_PATH_PROTOCOL *)Pci1.data(), nullptr};
  EFI_DEVICE_PATH_PROTOCOL *None = nullptr;
  EXPECT_EQ(CompareDevicePathText(&None, &None), 0);
  EXPECT_EQ(CompareDevicePathText(&None, &Paths[0]), -1);
  EXPECT_EQ(CompareDevicePathText(&Paths[0], &None), 1);
  // No to-text protocol: a path without text sorts first, and a path
  // equals itself and a copy of its bytes.
  EXPECT_EQ(CompareDevicePathText(&Paths[0], &Paths[3]), -1);
  std::vector<UINT8> Copy = Pci2;
  EFI_DEVICE_PATH_PROTOCOL *Same[] = {Paths[0], (EFI_DEVICE_PATH_PROTOCOL *)Copy.data()};
  EXPECT_EQ(CompareDevicePathText(&Same[0], &Same[0]), 0);
  EXPECT_EQ(CompareDevicePathText(&Same[0], &Same[1]), 0);

  Install(gEfiDevicePathToTextProtocolGuid, host::DevicePathToTextProtocol(), Devices);
  QuickSortArray(Paths, 5, sizeof(Paths[0]), CompareDevicePathText);
  EXPECT_EQ(Paths[0], nullptr);
  EXPECT_EQ(Paths[1], nullptr);
  EXPECT_EQ((UINT8 *)Paths[2], Pci1.data());
  EXPECT_EQ((UINT8 *)Paths[3], File.data());
  EXPECT_EQ((UINT8 *)Paths[4], Pci2.data());
  EFI_DEVICE_PATH_PROTOCOL *Cased[] = {(EFI_DEVICE_PATH_PROTOCOL *)File.data(),
                                       (EFI_DEVICE_PATH_PROTOCOL *)FileLower.data()};
  EXPECT_EQ(CompareDevicePathText(&Cased[0], &Cased[1]), 0);
}

}  // namespace
