// Dependency expressions against the PPI database.
#include "PeiFixture.h"
#include "TestVolume.h"

#include <Pi/PiDependency.h>

#include <memory>

namespace kindra_test {
namespace {

// Expressions are built as raw bytes and evaluated against the fixture's Private, whose database
// Install changes.
class Dependency : public PeiFixture {
 protected:
  // A failed ASSERT_EQ leaves just this helper; the calling test carries on.
  void Install(EFI_PEI_PPI_DESCRIPTOR *Descriptor) {
    ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPpi(Services(), Descriptor));
  }
  // Gives 17 bytes: the opcode and the 16-byte GUID.
  Bytes Push(const EFI_GUID &Guid) {
    Bytes B = {EFI_DEP_PUSH};
    Append(B, GuidBytes(Guid));
    return B;
  }
  BOOLEAN Evaluate(const Bytes &Expression) { return EvaluatePeimDepex(&Private, Expression.data(), Expression.size()); }

  EFI_GUID A = TestGuid(1), B = TestGuid(2);
  // The database keeps pointers to descriptors rather than copies, so these are members that last
  // as long as the test.
  EFI_PEI_PPI_DESCRIPTOR PpiA = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &A, nullptr};
  EFI_PEI_PPI_DESCRIPTOR PpiB = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &B, nullptr};
};

TEST_F(Dependency, OperatorsFollowTheInstalledPpis) {
  Bytes AandB = Push(A);
  Append(AandB, Push(B));
  AandB.insert(AandB.end(), {EFI_DEP_AND, EFI_DEP_END});
  Bytes AorB = Push(A);
  Append(AorB, Push(B));
  AorB.insert(AorB.end(), {EFI_DEP_OR, EFI_DEP_END});
  Bytes NotA = Push(A);
  NotA.insert(NotA.end(), {EFI_DEP_NOT, EFI_DEP_END});

  // The steps build on each other: nothing is installed here, then B, then A as well, so each
  // operator is seen on both sides of its change.
  EXPECT_FALSE(Evaluate(AorB));
  EXPECT_TRUE(Evaluate(NotA));
  Install(&PpiB);
  EXPECT_FALSE(Evaluate(AandB));
  EXPECT_TRUE(Evaluate(AorB));
  Install(&PpiA);
  EXPECT_TRUE(Evaluate(AandB));
  EXPECT_FALSE(Evaluate(NotA));
  EXPECT_TRUE(Evaluate({EFI_DEP_TRUE, EFI_DEP_END}));
  EXPECT_FALSE(Evaluate({EFI_DEP_FALSE, EFI_DEP_END}));
}

TEST_F(Dependency, MalformedExpressionsAreFalse) {
  // With both PPIs installed, no case can be false merely because a PPI is missing.
  Install(&PpiA);
  Install(&PpiB);
  Bytes TwoLeft = Push(A);
  Append(TwoLeft, Push(B));
  TwoLeft.push_back(EFI_DEP_END);
  Bytes NoEnd = Push(A);
  // This byte stands where END would.
  NoEnd.push_back(0x42);
  Bytes TooDeep;
  for (int Index = 0; Index < 65; Index++) Append(TooDeep, Push(A));
  TooDeep.push_back(EFI_DEP_END);
  // A GUID cut short by the end of the section, and an expression that runs
  // off its end: nothing past the section is read.
  Bytes Cut = Push(A);
  // Leaves the opcode and 9 of the GUID's 16 bytes.
  Cut.resize(10);
  // A complete push of an installed PPI: only the missing END makes it false.
  Bytes RunsOff = Push(A);
  const struct {
    const char *Name;
    Bytes Expression;
  } Cases[] = {
      {"two entries at END", TwoLeft},
      {"an invalid opcode", NoEnd},
      {"DXE's BEFORE", {EFI_DEP_BEFORE}},
      {"SOR", {EFI_DEP_SOR, EFI_DEP_TRUE, EFI_DEP_END}},
      {"65 pushes", TooDeep},
      {"AND of one entry", {EFI_DEP_TRUE, EFI_DEP_AND, EFI_DEP_END}},
      {"NOT of nothing", {EFI_DEP_NOT, EFI_DEP_END}},
      {"END on an empty stack", {EFI_DEP_END}},
      {"a GUID past the end", Cut},
      {"no END before the end", RunsOff},
      {"empty", {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A copy that ends exactly where the expression does, so that a read
    // past it is caught.
    auto Copy = std::make_unique<uint8_t[]>(Case.Expression.size());
    // An empty vector's data pointer may be null, which memcpy does not allow even for zero bytes.
    if (!Case.Expression.empty()) std::memcpy(Copy.get(), Case.Expression.data(), Case.Expression.size());
    EXPECT_FALSE(EvaluatePeimDepex(&Private, Copy.get(), Case.Expression.size()));
  }
}

}  // namespace
}  // namespace kindra_test
