/*
 * Checks two separate readings of the locale variables, each run on a fixed table in place of the
 * process environment: one picks a Persian or English window title, the other a two-byte language
 * code for startup. They share variables but not rules, so a change to one must not be carried
 * over to the other unchecked.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <map>
#include <string>

#include "env_table.h"
#include "printable.h"
#include "shell/boot_language.h"
#include "shell/title.h"

namespace {

// Written as escapes to keep the source ASCII; the comparison relies on string literals being
// encoded as UTF-8.
const std::string kPersian = "\u062e\u0648\u0627\u0628";
const std::string kEnglish = "Sleep";

struct TitleCase {
  std::map<std::string, std::string> env;
  std::string title;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
  for (auto& [k, v] : c.env) *os << k << "=\"" << printable(v) << "\" ";
}

class Title : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Title, FollowsTheLocaleRules) {
  EXPECT_EQ(window_title_for_locale(env_table(GetParam().env)), GetParam().title);
}

// LC_ALL and LC_MESSAGES go before LANG, and blank values are skipped. A resulting C or POSIX,
// matched case-sensitively after trimming and dropping the encoding, means English whatever
// LANGUAGE says. Otherwise the first non-blank entry of LANGUAGE overrides the locale: ": :fa"
// gives Persian, "en:fa" English. LANGUAGE alone, with no locale set, has no effect.
INSTANTIATE_TEST_SUITE_P(
    Environments, Title,
    ::testing::Values(
        TitleCase{{}, kEnglish},
        TitleCase{{{"LANG", "fa_IR.UTF-8"}}, kPersian},
        TitleCase{{{"LC_ALL", "C"}, {"LANG", "fa_IR.UTF-8"}}, kEnglish},
        TitleCase{{{"LC_ALL", "   "}, {"LANG", "fa_IR"}}, kPersian},
        TitleCase{{{"LC_ALL", ""}, {"LANG", "fa_IR"}}, kPersian},
        TitleCase{{{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US.UTF-8"}}, kPersian},
        TitleCase{{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, kPersian},
        TitleCase{{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en:fa"}}, kEnglish},
        TitleCase{{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ": :fa"}}, kPersian},
        TitleCase{{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", " : "}}, kEnglish},
        TitleCase{{{"LANG", "fa_IR"}, {"LANGUAGE", " : "}}, kPersian},
        TitleCase{{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, kEnglish},
        TitleCase{{{"LANGUAGE", "fa"}}, kEnglish},
        TitleCase{{{"LANG", "POSIX"}}, kEnglish},
        TitleCase{{{"LANG", "posix"}, {"LANGUAGE", "fa"}}, kPersian},
        TitleCase{{{"LANG", "c.UTF-8"}, {"LANGUAGE", "fa"}}, kPersian},
        TitleCase{{{"LANG", " C "}, {"LANGUAGE", "fa"}}, kEnglish},
        TitleCase{{{"LANG", "FA_ir"}}, kPersian},
        TitleCase{{{"LANG", "fa-IR"}}, kPersian},
        TitleCase{{{"LANG", "fa@latin"}}, kPersian},
        TitleCase{{{"LANG", "fas.UTF-8"}}, kPersian},
        TitleCase{{{"LANG", "per"}}, kPersian},
        TitleCase{{{"LANG", "pes"}}, kPersian},
        TitleCase{{{"LANG", "prs_AF"}}, kPersian},
        TitleCase{{{"LANG", "fil_PH"}}, kEnglish},
        TitleCase{{{"LANG", "far"}}, kEnglish},
        TitleCase{{{"LANG", "f"}}, kEnglish},
        // Not UTF-8: counts as unset, so the next variable decides.
        TitleCase{{{"LC_ALL", "en\xff"}, {"LANG", "fa_IR"}}, kPersian},
        TitleCase{{{"LANG", "en_US"}, {"LANGUAGE", "fa\xff"}}, kEnglish}));

// The title follows LANGUAGE, while the boot language ignores it and takes "en" from LANG.
TEST(Title, TitleAndBootLanguageMayDisagree) {
  auto env = env_table({{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa"}});
  EXPECT_EQ(window_title_for_locale(env), kPersian);
  EXPECT_EQ(boot_language(env), "en");
}

// The tag is trimmed, cut at the first separator and compared whole without regard to case. So
// "Per.x" matches through "per", "-fa" leaves nothing to compare, and "farsi" is no match despite
// its beginning.
TEST(PersianLanguage, LanguagePartOfTheTag) {
  struct Case {
    const char* tag;
    bool persian;
  };
  for (const Case& c : {Case{" fa ", true}, Case{"\tFA\n", true}, Case{"", false}, Case{"   ", false},
                        Case{"-fa", false}, Case{"_fa", false}, Case{"fa_IR", true}, Case{"Per.x", true},
                        Case{"fa ", true}, Case{"f a", false}, Case{"fas-x", true}, Case{"farsi", false}}) {
    EXPECT_EQ(is_persian_language(c.tag), c.persian) << '"' << c.tag << '"';
  }
}

struct LangCase {
  std::map<std::string, std::string> env;
  std::string lang;
};

void PrintTo(const LangCase& c, std::ostream* os) {
  for (auto& [k, v] : c.env) *os << k << "=\"" << printable(v) << "\" ";
}

class BootLanguage : public ::testing::TestWithParam<LangCase> {};

// A variable whose language part isn't two bytes long is passed over, not treated as final: "C" in
// LC_ALL lets LANG decide, unlike for the title. With no usable variable the result is empty.
TEST_P(BootLanguage, FirstVariableGivingTwoBytes) {
  EXPECT_EQ(boot_language(env_table(GetParam().env)), GetParam().lang);
}

// The capital E with acute takes two bytes in UTF-8, so one such letter passes and two, at four
// bytes, don't. "f\xff" also has two bytes but isn't valid UTF-8, so LANG decides.
INSTANTIATE_TEST_SUITE_P(
    Environments, BootLanguage,
    ::testing::Values(
        LangCase{{}, ""},
        LangCase{{{"LC_ALL", "C"}, {"LANG", "fa_IR.UTF-8"}}, "fa"},
        LangCase{{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "fa_IR.UTF-8"}}, "en"},
        LangCase{{{"LC_MESSAGES", "de_DE"}, {"LANG", "fa_IR"}}, "de"},
        LangCase{{{"LANG", "DE"}}, "de"},
        LangCase{{{"LANG", "pt-BR"}}, "pt"},
        LangCase{{{"LANG", "sr@latin"}}, "sr"},
        LangCase{{{"LANG", "fil_PH"}}, ""},
        LangCase{{{"LC_ALL", ""}, {"LC_MESSAGES", "POSIX"}, {"LANG", "fa"}}, "fa"},
        // No trimming: a blank around the code makes it longer than two bytes.
        LangCase{{{"LANG", " fa"}}, ""},
        // Full lower-case mapping, and the length counted in bytes.
        LangCase{{{"LANG", "\u00c9\u00c9"}}, ""},
        LangCase{{{"LANG", "\u00c9"}}, "\u00e9"},
        LangCase{{{"LC_ALL", "f\xff"}, {"LANG", "ru_RU"}}, "ru"}));

}  // namespace
