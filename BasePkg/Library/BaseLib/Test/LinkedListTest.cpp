// Linked lists against a reference container, the swap in every placement,
// and the sanity assertions on corrupted lists.
#include <HostMachineTest.h>

#include <Library/BaseLib.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <vector>

#include <HostAssertReports.h>

namespace {

// Exercises lists whose links are embedded in the records, with the ring closed through a separate
// head. Contents are compared by id and read in both directions, so that forward and back links
// are both verified. Broken lists are built by writing link fields directly, and the reports in
// the debug output show which check caught them; that output builds up, so it is cleared between
// parts of a test.
struct Record {
  int Id;
  LIST_LINK Link;
};

// BASE_CR steps back from the embedded link to the record around it. The head lies in no Record,
// so it must not be passed here; the walks test IsListEnd first.
Record *RecordOf(LIST_LINK *Link) { return BASE_CR(Link, Record, Link); }

class LinkedLists : public host::MachineTest {
 protected:
  std::vector<std::string> Reports() const { return host::AssertTexts(Vm.DebugOutput()); }

  // The ids of the list read forwards, checked against a backwards walk.
  std::vector<int> Ids(LIST_LINK *Head) {
    std::vector<int> Forward;
    for (LIST_LINK *Link = GetFirstNode(Head); !IsListEnd(Head, Link); Link = GetNodeAfter(Head, Link)) {
      Forward.push_back(RecordOf(Link)->Id);
    }
    std::vector<int> Backward;
    // Asking for the node before the head gives the last entry, as the list is a ring; an empty
    // list gives the head again and the loop ends at once.
    for (LIST_LINK *Link = GetNodeBefore(Head, Head); !IsListEnd(Head, Link); Link = GetNodeBefore(Head, Link)) {
      Backward.push_back(RecordOf(Link)->Id);
    }
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Forward, Backward) << "the two directions disagree";
    return Forward;
  }
};

TEST_F(LinkedLists, EmptyListAndTheOnlyEntry) {
  LIST_LINK Head;
  EXPECT_EQ(InitListHead(&Head), &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(GetFirstNode(&Head), &Head);
  EXPECT_TRUE(IsListEnd(&Head, &Head));

  Record Only = {1, {}};
  EXPECT_EQ(InsertListTail(&Head, &Only.Link), &Head);
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_FALSE(IsListEnd(&Head, &Only.Link));
  // Removal returns the node that followed, which is the head once the last entry goes.
  EXPECT_EQ(RemoveListEntry(&Only.Link), &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  // The removed entry keeps its links.
  EXPECT_EQ(Only.Link.ForwardLink, &Head);
  EXPECT_EQ(Only.Link.BackLink, &Head);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(LinkedLists, SwapInEveryPlacement) {
  // Pairs of positions in a five-entry list: adjacent both ways, far apart
  // both ways, and at the two ends.
  const std::pair<int, int> Pairs[] = {{1, 2}, {2, 1}, {0, 4}, {4, 0}, {0, 1}, {3, 4}, {4, 3}, {1, 3}};
  for (auto [First, Second] : Pairs) {
    SCOPED_TRACE(std::to_string(First) + " with " + std::to_string(Second));
    LIST_LINK Head;
    InitListHead(&Head);
    Record Records[5];
    std::vector<int> Expected;
    for (int Index = 0; Index < 5; Index++) {
      Records[Index].Id = Index;
      InsertListTail(&Head, &Records[Index].Link);
      Expected.push_back(Index);
    }
    // Neighbours are the delicate case: their links point at each other, so a plain exchange of
    // fields would leave nodes pointing at themselves.
    EXPECT_EQ(SwapListNodes(&Records[First].Link, &Records[Second].Link), &Records[Second].Link);
    std::swap(Expected[First], Expected[Second]);
    EXPECT_EQ(Ids(&Head), Expected);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(LinkedLists, RandomOperationsMatchAReferenceList) {
  std::mt19937 Random(20240601);
  constexpr int kRecords = 48;
  std::vector<Record> Records(kRecords);
  std::vector<bool> Linked(kRecords, false);
  std::list<int> Reference;
  LIST_LINK Head;
  InitListHead(&Head);

  // Linear search; the id must be in Reference, or the result is end() and must not be erased or
  // swapped. The Linked flags guard this.
  auto Position = [&](int Id) { return std::find(Reference.begin(), Reference.end(), Id); };
  for (int Step = 0; Step < 3000; Step++) {
    int Id = (int)(Random() % kRecords);
    Record &R = Records[Id];
    R.Id = Id;
    switch (Random() % 4) {
      case 0:
      case 1:
        if (Linked[Id]) {
          break;
        }
        if (Random() % 2 == 0) {
          InsertListHead(&Head, &R.Link);
          Reference.push_front(Id);
        } else {
          InsertListTail(&Head, &R.Link);
          Reference.push_back(Id);
        }
        Linked[Id] = true;
        break;
      case 2: {
        if (!Linked[Id]) {
          break;
        }
        // The follower is taken before the erase, while the iterator for Id can still be stepped
        // from.
        auto After = std::next(Position(Id));
        LIST_LINK *Next = RemoveListEntry(&R.Link);
        if (After == Reference.end()) {
          EXPECT_EQ(Next, &Head);
        } else {
          EXPECT_EQ(Next, &Records[*After].Link);
        }
        Reference.erase(Position(Id));
        Linked[Id] = false;
        break;
      }
      case 3: {
        int Other = (int)(Random() % kRecords);
        if (!Linked[Id] || !Linked[Other] || Other == Id) {
          break;
        }
        EXPECT_EQ(SwapListNodes(&R.Link, &Records[Other].Link), &Records[Other].Link);
        // Exchanges the ids held in the two elements, which gives the same order as relinking the
        // two nodes.
        std::iter_swap(Position(Id), Position(Other));
        break;
      }
    }
    // A full walk every fifty steps places an error roughly; the last one is at step 2950, so the
    // check after the loop covers the rest.
    if (Step % 50 == 0) {
      ASSERT_EQ(Ids(&Head), std::vector<int>(Reference.begin(), Reference.end())) << "step " << Step;
    }
  }
  EXPECT_EQ(Ids(&Head), std::vector<int>(Reference.begin(), Reference.end()));
  EXPECT_EQ(IsListEmpty(&Head) != FALSE, Reference.empty());
  EXPECT_TRUE(Reports().empty());
}

TEST_F(LinkedLists, NullLinksAreReportedAndNotFollowed) {
  LIST_LINK Head;
  Record A = {1, {}}, B = {2, {}};

  InitListHead(&Head);
  Head.ForwardLink = nullptr;
  InsertListHead(&Head, &A.Link);
  EXPECT_EQ(Reports(), std::vector<std::string>{"List->ForwardLink != ((void *) 0)"});
  EXPECT_EQ(Head.BackLink, &Head) << "a broken list was changed";
  Vm.ClearDebugOutput();

  InitListHead(&Head);
  Head.BackLink = nullptr;
  InsertListTail(&Head, &A.Link);
  EXPECT_EQ(Reports(), std::vector<std::string>{"List->BackLink != ((void *) 0)"});
  EXPECT_EQ(Head.ForwardLink, &Head) << "a broken list was changed";
  Vm.ClearDebugOutput();

  // A NULL forward link in the middle of the list.
  InitListHead(&Head);
  InsertListTail(&Head, &A.Link);
  InsertListTail(&Head, &B.Link);
  A.Link.ForwardLink = nullptr;
  // The first node is still returned, since the broken link lies beyond it; the report comes from
  // the walk reaching A.
  EXPECT_EQ(GetFirstNode(&Head), &A.Link);
  EXPECT_EQ(Reports(), std::vector<std::string>{"Ptr->ForwardLink != ((void *) 0)"});
  Vm.ClearDebugOutput();

  InitListHead(&Head);
  EXPECT_EQ(GetNodeAfter(&Head, nullptr), nullptr);
  EXPECT_EQ(InitListHead(nullptr), nullptr);
  EXPECT_EQ(GetFirstNode(nullptr), nullptr);
  // Three calls leave four reports, so a refused call can fail more than one check.
  EXPECT_EQ(Reports(), (std::vector<std::string>{"Node != ((void *) 0)", "ListHead != ((void *) 0)",
                                                 "List != ((void *) 0)", "Node != ((void *) 0)"}));
}

TEST_F(LinkedLists, RemovingFromAnEmptyListIsReported) {
  LIST_LINK Head;
  InitListHead(&Head);
  EXPECT_EQ(RemoveListEntry(&Head), &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(Reports(), std::vector<std::string>{"!IsListEmpty (Entry)"});
}

TEST_F(LinkedLists, AWalkThatNeverComesBackIsReportedOnce) {
  // Head -> A -> B -> A ...: the walk never returns to the head.
  LIST_LINK Head;
  Record A = {1, {}}, B = {2, {}};
  InitListHead(&Head);
  InsertListTail(&Head, &A.Link);
  InsertListTail(&Head, &B.Link);
  // The back links are still intact, so the damage shows only when walking forwards, and a count
  // limit is what ends that walk.
  B.Link.ForwardLink = &A.Link;
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_EQ(Reports(), std::vector<std::string>{"Count < _gPcd_FixedAtBuild_PcdMaximumLinkedListLength"});
}

TEST_F(LinkedLists, LengthLimitCountsTheStepsBackToTheHead) {
  // 999,998 entries besides the head come back in 999,999 steps: sane. One
  // more entry needs 1,000,000 steps: reported.
  std::vector<LIST_LINK> Links(999999);
  LIST_LINK Head;
  // Links the ring by hand and overwrites earlier links, so it can be called again with another
  // Count up to Links.size(). A Count of 0 would leave the head pointing at itself.
  auto Chain = [&](size_t Count) {
    LIST_LINK *Previous = &Head;
    for (size_t Index = 0; Index < Count; Index++) {
      Previous->ForwardLink = &Links[Index];
      Links[Index].BackLink = Previous;
      Previous = &Links[Index];
    }
    Previous->ForwardLink = &Head;
    Head.BackLink = Previous;
  };
  Chain(999998);
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_TRUE(Reports().empty());
  Chain(999999);
  // Reaching the limit is reported, yet the answer is still FALSE.
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_EQ(Reports(), std::vector<std::string>{"Count < _gPcd_FixedAtBuild_PcdMaximumLinkedListLength"});
}

}  // namespace
