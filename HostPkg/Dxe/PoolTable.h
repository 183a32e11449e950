// The live pool blocks by address: an open-addressed table with linear
// probing, its records in one array. A command line of the Shell allocates
// and frees about a hundred blocks, and a map of nodes spent more on its own
// nodes than the heap did on the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

template <typename Record>
class PoolTable {
 public:
  // The record of the block at Address, or null.
  Record *Find(uintptr_t Address) {
    if (Slots_.empty() || Address == 0) {
      return nullptr;
    }
    for (size_t Index = Home(Address);; Index = Next(Index)) {
      Slot &Here = Slots_[Index];
      if (Here.Address == Address) {
        return &Here.Value;
      }
      if (Here.Address == 0) {
        return nullptr;
      }
    }
  }
  const Record *Find(uintptr_t Address) const { return const_cast<PoolTable *>(this)->Find(Address); }

  // Records the block at Address (not 0), replacing a record of the same
  // address.
  void Put(uintptr_t Address, const Record &Value) {
    if ((Count_ + 1) * 2 > Slots_.size()) {
      Grow();
    }
    for (size_t Index = Home(Address);; Index = Next(Index)) {
      Slot &Here = Slots_[Index];
      if (Here.Address == Address) {
        Here.Value = Value;
        return;
      }
      if (Here.Address == 0) {
        Here = Slot{Address, Value};
        Count_++;
        return;
      }
    }
  }

  // Forgets the block at Address; false when it was not recorded.
  bool Remove(uintptr_t Address) {
    if (Find(Address) == nullptr) {
      return false;
    }
    size_t Gap = Home(Address);
    while (Slots_[Gap].Address != Address) {
      Gap = Next(Gap);
    }
    // The records after the gap move back into it when their home lies at
    // or before it, so that every search still meets its record before an
    // empty slot.
    for (size_t Index = Next(Gap); Slots_[Index].Address != 0; Index = Next(Index)) {
      const size_t Wanted = Home(Slots_[Index].Address);
      if (((Index - Wanted) & Mask()) >= ((Index - Gap) & Mask())) {
        Slots_[Gap] = Slots_[Index];
        Gap = Index;
      }
    }
    Slots_[Gap] = Slot{};
    Count_--;
    return true;
  }

  // Calls Visit(Address, Record) for every block, in no particular order.
  template <typename Visitor>
  void ForEach(Visitor Visit) const {
    for (const Slot &Here : Slots_) {
      if (Here.Address != 0) {
        Visit(Here.Address, Here.Value);
      }
    }
  }

  void Clear() {
    Slots_.clear();
    Count_ = 0;
  }

  size_t Size() const { return Count_; }

 private:
  struct Slot {
    uintptr_t Address = 0;
    Record Value{};
  };

  size_t Mask() const { return Slots_.size() - 1; }
  size_t Next(size_t Index) const { return (Index + 1) & Mask(); }
  // Blocks are 16-byte aligned: the bits above are mixed, the top ones used.
  size_t Home(uintptr_t Address) const {
    return static_cast<size_t>(((Address >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & Mask();
  }

  void Grow() {
    std::vector<Slot> Old;
    Old.swap(Slots_);
    Slots_.assign(Old.empty() ? 64 : Old.size() * 2, Slot{});
    Count_ = 0;
    for (const Slot &Each : Old) {
      if (Each.Address != 0) {
        Put(Each.Address, Each.Value);
      }
    }
  }

  std::vector<Slot> Slots_;
  size_t Count_ = 0;
};

}  // namespace host
