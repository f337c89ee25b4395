#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/dispatcher.h"

namespace {

const std::pair<const char*, Command> kTable[] = {
    {"tts_stop", Command::TtsStop},
    {"tts_speak", Command::TtsSpeak},
    {"tts_available", Command::TtsAvailable},
    {"vesko_gate_open", Command::GateOpen},
    {"vesko_gate_show", Command::GateShow},
    {"vesko_app_ready", Command::AppReady},
    {"vesko_window_ctl", Command::WindowCtl},
    {"vesko_open_window", Command::OpenWindow},
    {"vesko_open_app_window", Command::OpenAppWindow},
    {"vesko_signin_mint", Command::SigninMint},
    {"vesko_signin_share", Command::SigninShare},
    {"vesko_signin_forget", Command::SigninForget},
    {"vesko_signin_forget_here", Command::SigninForgetHere},
    {"vesko_signin_state", Command::SigninState},
    {"vesko_update_begin", Command::UpdateBegin},
    {"vesko_update_chunk", Command::UpdateChunk},
    {"vesko_update_install", Command::UpdateInstall},
    {"vesko_korvel_begin", Command::KorvelBegin},
    {"vesko_korvel_chunk", Command::KorvelChunk},
    {"vesko_korvel_install", Command::KorvelInstall},
    {"vesko_korvel_cancel", Command::KorvelCancel},
    {"vesko_korvel_installed", Command::KorvelInstalled},
    {"vesko_korvel_launch", Command::KorvelLaunch},
};

TEST(MatchCommand, EveryNameOfTheTable) {
  for (auto [name, command] : kTable) {
    auto matched = match_command(name);
    ASSERT_TRUE(matched.has_value()) << name;
    EXPECT_EQ(*matched, command) << name;
  }
}

// Near misses of every name: each must fall outside the table.
TEST(MatchCommand, NearMissesAreOutsideTheTable) {
  for (auto [name, command] : kTable) {
    std::string exact = name;
    std::string shortened = exact.substr(0, exact.size() - 1);
    std::string capitals = exact;
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string first_capital = exact;
    first_capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first_capital[0])));
    std::string last_changed = exact;
    last_changed.back() ^= 0x01;
    std::string middle_changed = exact;
    middle_changed[exact.size() / 2] ^= 0x01;
    for (const std::string& miss : {shortened, capitals, first_capital, exact + " ", " " + exact, exact + '\0',
                                    last_changed, middle_changed}) {
      EXPECT_FALSE(match_command(miss).has_value()) << '"' << miss << '"';
    }
  }
}

TEST(MatchCommand, NamesTheTableDoesNotHold) {
  for (const char* name : {"", "t", "tts_spea", "tts_stoq", "wyla_devtools", "wyla_private_window",
                           "wyla_set_options", "vesko_signin_forget_here_", "vesko_signin_forget_hera",
                           "vesko_gate_opem", "vesko_korvel_installer", "app.name", "window.close"}) {
    EXPECT_FALSE(match_command(name).has_value()) << name;
  }
}

TEST(MatchCommand, ComparesOnlyTheNameEvenInsideALongerBuffer) {
  std::string buffer = "tts_stopXXXXXXXX";
  EXPECT_TRUE(match_command(std::string_view(buffer).substr(0, 8)).has_value());
  EXPECT_FALSE(match_command(std::string_view(buffer).substr(1, 8)).has_value());
}

}  // namespace
