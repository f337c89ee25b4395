/*
 * Checks that a command name finds its own row in the table by exact comparison and that the rows
 * are well formed. Most cases are derived from the table itself, so a new row is covered without
 * an edit here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace {

TEST(MatchCommand, EveryRowOfTheTable) {
  for (const Command& row : command_table()) {
    const Command* matched = match_command(row.name);
    ASSERT_NE(matched, nullptr) << row.name;
    // Compares addresses: the match must be the table's own row, not a copy.
    EXPECT_EQ(matched, &row) << row.name;
  }
}

TEST(MatchCommand, EveryRowHasItsOwnNameAndARunner) {
  std::set<std::string_view> names;
  for (const Command& row : command_table()) {
    // `insert` reports false for a name already seen, which catches duplicates.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Just one of the two runners is set, the one `runs` selects.
    if (row.runs == Runs::AsTask) {
      EXPECT_NE(row.task, nullptr) << row.name;
      EXPECT_EQ(row.quick, nullptr) << row.name;
    } else {
      EXPECT_NE(row.quick, nullptr) << row.name;
      EXPECT_EQ(row.task, nullptr) << row.name;
    }
  }
}

// Near misses of every name: each must fall outside the table.
TEST(MatchCommand, NearMissesAreOutsideTheTable) {
  for (const Command& row : command_table()) {
    std::string exact(row.name);
    std::string shortened = exact.substr(0, exact.size() - 1);
    std::string capitals = exact;
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string first_capital = exact;
    first_capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first_capital[0])));
    std::string last_changed = exact;
    // Flipping the lowest bit gives a neighbouring character at the same length: `tts_stop`
    // becomes `tts_stoq`.
    last_changed.back() ^= 0x01;
    std::string middle_changed = exact;
    middle_changed[exact.size() / 2] ^= 0x01;
    // `exact + '\0'` is one byte longer than the name, so it catches a comparison that stops at
    // the NUL.
    for (const std::string& miss : {shortened, capitals, first_capital, exact + " ", " " + exact, exact + '\0',
                                    last_changed, middle_changed}) {
      EXPECT_EQ(match_command(miss), nullptr) << '"' << miss << '"';
    }
  }
}

TEST(MatchCommand, NamesTheTableDoesNotHold) {
  for (const char* name : {"", "t", "tts_spea", "tts_stoq", "wyla_devtools", "wyla_private_window",
                           "wyla_set_options", "vesko_signin_forget_here_", "vesko_signin_forget_hera",
                           "vesko_gate_opem", "vesko_korvel_installer", "app.name", "window.close"}) {
    EXPECT_EQ(match_command(name), nullptr) << name;
  }
}

TEST(MatchCommand, ComparesOnlyTheNameEvenInsideALongerBuffer) {
  std::string buffer = "tts_stopXXXXXXXX";
  EXPECT_NE(match_command(std::string_view(buffer).substr(0, 8)), nullptr);
  // This slice is `ts_stopX`, eight bytes like the real name but different in content.
  EXPECT_EQ(match_command(std::string_view(buffer).substr(1, 8)), nullptr);
}

}  // namespace
