// The best supported language for a list of candidates, in both list forms.
#include "SupportLibFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

#include <string>

namespace {

class Languages : public test::SupportLibTest {
 protected:
  // The choice as a string ("(none)" for NULL), its pool freed.
  static std::string Text(CHAR8 *Best) {
    if (Best == nullptr) {
      return "(none)";
    }
    std::string Copy = Best;
    ReleasePool(Best);
    return Copy;
  }
};

TEST_F(Languages, Rfc4646ChoosesTheFirstCandidateThatAnyCodeBeginsWith) {
  struct Case {
    const char *Supported;
    const char *First;
    const char *Second;
    const char *Best;
  } Cases[] = {
      {"en-US;fr-FR", "fr-CA", nullptr, "fr-FR"},           // shortened to "fr"
      {"en-US;fr-FR", "en", nullptr, "en-US"},              // a prefix of the code
      {"en-US;fr-FR", "de", "fr-FR;en-US", "fr-FR"},        // a list: its first language
      {"en-US;fr-FR", "en-US", nullptr, "en-US"},           // exact
      {"en-US;fr-FR", "de-DE", "ja", "(none)"},
      {"en-US;fr-FR", "", "fr", "fr-FR"},                    // an empty candidate is skipped
      {";;en-US;;fr", "fr", nullptr, "fr"},                  // empty codes are skipped
      {"en-US;fr-FR", "EN-US", nullptr, "(none)"},           // case counts
      {"zh-Hant-TW;zh-Hans", "zh-Hant-HK", nullptr, "zh-Hant-TW"},
      {"fr", "fr-FR", nullptr, "fr"},                        // the code may be shorter than the start
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Text(PickBestLanguage(C.Supported, FALSE, C.First, C.Second, nullptr)), C.Best)
        << C.Supported << " / " << C.First;
  }
}

TEST_F(Languages, Iso639ComparesThreeLetterCodes) {
  struct Case {
    const char *Supported;
    const char *Candidate;
    const char *Best;
  } Cases[] = {
      {"engfra", "fra", "fra"},
      {"engfra", "eng", "eng"},
      {"engfra", "fr", "fra"},      // a shorter candidate compares its letters only
      {"engfra", "fraXX", "fra"},   // only the first three letters count
      {"engfra", "deu", "(none)"},
      {"engfr", "fr", "(none)"},    // a cut code at the end is no code
      {"", "eng", "(none)"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Text(PickBestLanguage(C.Supported, TRUE, C.Candidate, nullptr)), C.Best)
        << C.Supported << " / " << C.Candidate;
  }
}

TEST_F(Languages, NoSupportedListIsAnAssertion) {
  EXPECT_EQ(PickBestLanguage(nullptr, FALSE, "en", nullptr), nullptr);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"SupportedLanguages != ((void *) 0)"});
}

}  // namespace
