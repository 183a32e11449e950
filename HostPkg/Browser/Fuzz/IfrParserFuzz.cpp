// The browser's IFR parser on forms packages made of the fuzzer's bytes: no
// crash and no read outside the package; what parses is then walked and its
// expressions evaluated.
#include "../FormSet.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class NoQuestions : public host::browser::ValueSource {
 public:
  std::optional<uint64_t> QuestionValue(EFI_QUESTION_ID Id) const override { return Id; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A forms package header of the input's size, then the input.
  std::vector<uint8_t> Package(Size + 4);
  const size_t Length = Size + 4;
  Package[0] = static_cast<uint8_t>(Length & 0xFF);
  Package[1] = static_cast<uint8_t>((Length >> 8) & 0xFF);
  Package[2] = static_cast<uint8_t>((Length >> 16) & 0xFF);
  Package[3] = EFI_HII_PACKAGE_FORMS;
  std::copy(Data, Data + Size, Package.begin() + 4);
  std::string Error;
  auto Set = host::browser::ParseFormsPackage(Package, &Error);
  if (Set == nullptr) {
    return 0;
  }
  NoQuestions Values;
  for (const auto &E : Set->Expressions) {
    (void)host::browser::Evaluate(*E, Values);
  }
  for (const auto &S : Set->Statements) {
    for (const auto &[OpCode, E] : S->InconsistentIf) {
      (void)host::browser::Evaluate(*E, Values);
    }
  }
  return 0;
}
