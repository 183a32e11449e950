// Circular doubly linked lists of embedded LIST_LINKs. A list is a head link
// that belongs to no record; an empty head points to itself both ways. Every
// operation first checks the list's sanity by assertion.
#pragma once

#include <Base.h>

// Makes ListHead an empty list. Returns ListHead.
EFIAPI LIST_LINK *InitListHead(LIST_LINK *ListHead);
// Links Entry in first place, right after the head. Returns ListHead.
EFIAPI LIST_LINK *InsertListHead(LIST_LINK *ListHead, LIST_LINK *Entry);
// Links Entry in last place, right before the head. Returns ListHead.
EFIAPI LIST_LINK *InsertListTail(LIST_LINK *ListHead, LIST_LINK *Entry);
// Unlinks Entry, joining its neighbours; Entry's own links are left as they
// were. Returns the link that followed Entry.
EFIAPI LIST_LINK *RemoveListEntry(const LIST_LINK *Entry);
// The first link of List, or List itself when it is empty.
EFIAPI LIST_LINK *GetFirstNode(const LIST_LINK *List);
// The link after Node.
EFIAPI LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node);
// The link before Node.
EFIAPI LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node);
// TRUE when Node is the head List itself: a walk has come to its end.
EFIAPI BOOLEAN IsListEnd(const LIST_LINK *List, const LIST_LINK *Node);
// TRUE when the list has no link but its head.
EFIAPI BOOLEAN IsListEmpty(const LIST_LINK *ListHead);
// Exchanges the places of two different links of one list. Returns
// SecondEntry.
EFIAPI LIST_LINK *SwapListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry);

// The sanity check behind the list assertions: reports NULL links and a walk
// from List that does not come back within the list length limit. Whether
// Node is in the list is not searched. Returns TRUE.
BOOLEAN InternalBaseLibIsNodeInList(const LIST_LINK *List, const LIST_LINK *Node, BOOLEAN NodeMayBeHead);
