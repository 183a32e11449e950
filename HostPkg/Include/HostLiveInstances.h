// The protocol instances the host devices have installed and not yet
// withdrawn, one set for each kind of instance (Kind). An entry point looks
// its This up here before reading through it, so an instance it never made,
// one already gone, or one of another kind is refused.
#pragma once

#include <set>

namespace host {

template <typename Kind> std::set<const void *> &LiveInstances() {
  static std::set<const void *> Instances;
  return Instances;
}

}  // namespace host
