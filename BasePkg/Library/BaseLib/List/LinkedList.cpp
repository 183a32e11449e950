// Circular doubly linked lists. Each operation checks the list by assertion
// first; when a check reported a NULL link the operation leaves the list
// alone instead of following it.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Walks the list from its head once, reporting what makes it unusable.
BOOLEAN InternalBaseLibIsNodeInList(const LIST_LINK *List, const LIST_LINK *Node, BOOLEAN NodeMayBeHead) {
  ASSERT (List != ((void *) 0));
  if (List != nullptr) {
    ASSERT (List->ForwardLink != ((void *) 0));
    ASSERT (List->BackLink != ((void *) 0));
  }
  ASSERT (Node != ((void *) 0));
  if (List == nullptr || List->ForwardLink == nullptr) {
    return TRUE;
  }
  // Count is the number of steps taken; a sane list is back at its head in
  // fewer steps than the limit.
  const LIST_LINK *Ptr = List->ForwardLink;
  UINTN Count = 1;
  while (Ptr != List && Count < _gPcd_FixedAtBuild_PcdMaximumLinkedListLength) {
    if (Ptr->ForwardLink == nullptr) {
      ASSERT (Ptr->ForwardLink != ((void *) 0));
      return TRUE;
    }
    Ptr = Ptr->ForwardLink;
    Count++;
  }
  ASSERT (Count < _gPcd_FixedAtBuild_PcdMaximumLinkedListLength);
  return TRUE;
}

// Makes an empty list.
EFIAPI LIST_LINK *InitListHead(LIST_LINK *ListHead) {
  ASSERT (ListHead != ((void *) 0));
  if (ListHead != nullptr) {
    ListHead->ForwardLink = ListHead;
    ListHead->BackLink = ListHead;
  }
  return ListHead;
}

// Links Entry right after the head.
EFIAPI LIST_LINK *InsertListHead(LIST_LINK *ListHead, LIST_LINK *Entry) {
  ASSERT (InternalBaseLibIsNodeInList (ListHead, Entry, ((BOOLEAN)(0==1))));
  if (ListHead == nullptr || Entry == nullptr || ListHead->ForwardLink == nullptr) {
    return ListHead;
  }
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->BackLink = ListHead;
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

// Links Entry right before the head.
EFIAPI LIST_LINK *InsertListTail(LIST_LINK *ListHead, LIST_LINK *Entry) {
  ASSERT (InternalBaseLibIsNodeInList (ListHead, Entry, ((BOOLEAN)(0==1))));
  if (ListHead == nullptr || Entry == nullptr || ListHead->BackLink == nullptr) {
    return ListHead;
  }
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

// Joins Entry's neighbours; returns the link after Entry.
EFIAPI LIST_LINK *RemoveListEntry(const LIST_LINK *Entry) {
  ASSERT (!IsListEmpty (Entry));
  if (Entry == nullptr) {
    return nullptr;
  }
  if (Entry->ForwardLink == nullptr || Entry->BackLink == nullptr) {
    return Entry->ForwardLink;
  }
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

// The head's forward link.
EFIAPI LIST_LINK *GetFirstNode(const LIST_LINK *List) {
  ASSERT (InternalBaseLibIsNodeInList (List, List, ((BOOLEAN)(0==1))));
  return List != nullptr ? List->ForwardLink : nullptr;
}

// Node's forward link.
EFIAPI LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT (InternalBaseLibIsNodeInList (List, Node, ((BOOLEAN)(1==1))));
  return Node != nullptr ? Node->ForwardLink : nullptr;
}

// Node's back link.
EFIAPI LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT (InternalBaseLibIsNodeInList (List, Node, ((BOOLEAN)(1==1))));
  return Node != nullptr ? Node->BackLink : nullptr;
}

// TRUE when the walk is back at the head.
EFIAPI BOOLEAN IsListEnd(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT (InternalBaseLibIsNodeInList (List, Node, ((BOOLEAN)(1==1))));
  return (BOOLEAN)(List == Node);
}

// TRUE when the head points to itself (and for a NULL head, which holds
// nothing).
EFIAPI BOOLEAN IsListEmpty(const LIST_LINK *ListHead) {
  ASSERT (InternalBaseLibIsNodeInList (ListHead, ListHead, ((BOOLEAN)(0==1))));
  return (BOOLEAN)(ListHead == nullptr || ListHead->ForwardLink == ListHead);
}

// Exchanges two links by unlinking FirstEntry and linking it beside
// SecondEntry, then moving SecondEntry to where FirstEntry was.
EFIAPI LIST_LINK *SwapListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry) {
  ASSERT (InternalBaseLibIsNodeInList (FirstEntry, SecondEntry, ((BOOLEAN)(1==1))));
  if (FirstEntry == SecondEntry || FirstEntry == nullptr || SecondEntry == nullptr) {
    return SecondEntry;
  }
  LIST_LINK *Next = RemoveListEntry(FirstEntry);
  if (Next == nullptr) {
    return SecondEntry;
  }
  if (Next->BackLink == SecondEntry) {
    // FirstEntry followed SecondEntry: it now goes right before it.
    return InsertListTail(SecondEntry, FirstEntry);
  }
  InsertListHead(SecondEntry, FirstEntry);
  if (Next == SecondEntry) {
    // SecondEntry followed FirstEntry: the two have changed places.
    return Next;
  }
  RemoveListEntry(SecondEntry);
  InsertListTail(Next, SecondEntry);
  return SecondEntry;
}
