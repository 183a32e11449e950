// The variable store of a run without a store file: the committed variables
// live in memory for as long as the store object.
#include <HostVariableStore.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// Whether a stored variable has this GUID and name.
bool Matches(const StoredVariable &Variable, const GUID &VendorGuid, const std::u16string &Name) {
  return Variable.Name == Name && std::memcmp(&Variable.VendorGuid, &VendorGuid, sizeof(GUID)) == 0;
}

}  // namespace

bool MemoryVariableStore::Write(const StoredVariable &Variable) {
  auto It = std::find_if(Variables_.begin(), Variables_.end(), [&](const StoredVariable &Old) {
    return Matches(Old, Variable.VendorGuid, Variable.Name);
  });
  if (It == Variables_.end()) {
    Variables_.push_back(Variable);
  } else {
    *It = Variable;
  }
  return true;
}

bool MemoryVariableStore::Erase(const GUID &VendorGuid, const std::u16string &Name) {
  std::erase_if(Variables_, [&](const StoredVariable &Old) { return Matches(Old, VendorGuid, Name); });
  return true;
}

}  // namespace host
