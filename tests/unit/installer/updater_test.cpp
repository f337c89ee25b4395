// The self-updater against recording stand-ins: the caller check, one
// progress event per chunk, the install checks, the installer start by kind
// and the quit that follows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installer/download_slots.h"
#include "fixtures.h"
#include "common/process.h"
#include "shell_stand_ins.h"
#include "installer/updater.h"

namespace {

using namespace std::chrono_literals;
using Event = stand_in::Event;

// The stand_in globals are shared by the whole process, while the window, app and slot belong to
// one test. The resets on both sides keep one test's events, flags and exit counts out of the
// next.
class Updater : public TempWorld {
 protected:
  void SetUp() override {
    TempWorld::SetUp();
    stand_in::reset();
    // The quit's figure matters to one test only, which sets it back.
    slot.quit_delay = std::chrono::nanoseconds(0);
  }
  void TearDown() override {
    // A hook left in on_emit may refer to locals of a test body that has already ended, so it is
    // dropped here and not just at the next SetUp.
    stand_in::reset();
    TempWorld::TearDown();
  }

  fs::path update_dir() const { return tmp / "vesko-update"; }

  // Begins and streams `content` in one chunk.
  fs::path download(const std::string& name, const std::string& content, std::optional<uint64_t> total = {}) {
    auto path = vesko_update_begin(window, slot, name, total);
    EXPECT_TRUE(path.has_value()) << path.error();
    // Empty content sends no chunk, so the entry stays at 0 received and no progress event is
    // recorded.
    if (!content.empty()) {
      EXPECT_TRUE(vesko_update_chunk(window, app, slot, to_base64(content)).has_value());
    }
    return *path;
  }

  // An installer stand-in: records its arguments into <root>/<tag>.args, and
  // where its standard output and error go into <root>/<tag>.stdio.
  std::string installer_script(const std::string& tag) {
    // The stdio file is written first and "started" last, so whoever sees "started" can read both
    // files complete. Arguments are appended with >>, which lets a second run show as a second
    // "started". Inside $(...), $$ is still the script's own process, so readlink sees the
    // script's outputs and not the pipe of the substitution.
    const fs::path args = root / (tag + ".args"), stdio = root / (tag + ".stdio");
    return "#!/bin/sh\n"
           "printf '%s\\n%s\\n' \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > '" + stdio.native() + "'\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + args.native() + "'\n"
           "echo started >> '" + args.native() + "'\n";
  }

  // No quit comes: one would have been asked for at once (the delay is
  // nought), and nothing but time can show one that never comes.
  static void expect_no_quit() {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stand_in::exit_calls, 0);
  }

  std::vector<Event> events() {
    // Hands out a copy taken under the mutex that emit also locks, so the tests can go through the
    // events without holding it.
    std::lock_guard lock(stand_in::mutex);
    return stand_in::events;
  }

  appshell::Window window;
  appshell::App app{nullptr};
  UpdateSlot slot;
};

TEST_F(Updater, AForeignPageChangesNothing) {
  const fs::path file = download("Setup.exe", "MZ", 2);
  // Clears the progress event that download caused, so the empty list below speaks for the refused
  // calls alone. It also sets main_caller back to true, so the flag has to be cleared after it.
  stand_in::reset();
  stand_in::main_caller = false;
  const std::string refused = "update: not the application's own page";

  auto begin = vesko_update_begin(window, slot, "Other.exe", 1);
  ASSERT_FALSE(begin.has_value());
  EXPECT_EQ(begin.error(), refused);
  EXPECT_FALSE(fs::exists(update_dir() / "Other.exe"));

  auto chunk = vesko_update_chunk(window, app, slot, "QUJD");
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error(), refused);

  // With the file executable, the caller check is all that stands between this call and a start.
  fs::permissions(file, fs::perms(0755));
  auto install = vesko_update_install(window, app, slot);
  ASSERT_FALSE(install.has_value());
  EXPECT_EQ(install.error(), refused);

  EXPECT_EQ(slot.entry->path, file);
  EXPECT_EQ(slot.entry->received, 2u);
  EXPECT_EQ(read_file(file), "MZ");
  EXPECT_TRUE(events().empty());
  expect_no_quit();
}

TEST_F(Updater, NoCallerCheckNoFolder) {
  stand_in::main_caller = false;
  EXPECT_FALSE(vesko_update_begin(window, slot, "Setup.exe", 1).has_value());
  // The check of the caller has to come before any work on files, since begin would otherwise have
  // made the folder.
  EXPECT_FALSE(fs::exists(update_dir()));
  EXPECT_FALSE(slot.entry.has_value());
}

TEST_F(Updater, EachChunkSendsOneProgressEventAfterTheLockIsReleased) {
  std::vector<bool> lock_free;
  // try_lock succeeds only if the chunk has let go of the slot before it emits. A listener that
  // calls back into the updater would deadlock on a lock still held.
  stand_in::on_emit = [&] {
    bool free = slot.mutex.try_lock();
    if (free) slot.mutex.unlock();
    lock_free.push_back(free);
  };
  ASSERT_TRUE(vesko_update_begin(window, slot, "Shell.AppImage", 8).has_value());
  // The decoded chunks hold 1, 3, 4 and 1 bytes, so received runs 1, 4, 8, 9 against a total of 8.
  // 1/8 is 12.5 %, rounded up to 13; 4/8 is 50; 8/8 is 100; and 9/8 is held at 100 although
  // received itself goes past the total.
  const std::pair<std::string, int> chunks[] = {{"QQ==", 13}, {"QUJD", 50}, {"QUJDRA==", 100}, {"QQ==", 100}};
  uint64_t received = 0;
  for (const auto& [data, percent] : chunks) {
    auto r = vesko_update_chunk(window, app, slot, data);
    ASSERT_TRUE(r.has_value()) << r.error();
    received = *r;
    auto all = events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, "vesko://update-progress");
    EXPECT_EQ(all.back().payload, (nlohmann::json{{"received", received}, {"total", 8}, {"percent", percent}}));
    // Comparing JSON objects ignores the order of their keys. The text fixes it, and the absence
    // of blanks, as the page receives them.
    EXPECT_EQ(all.back().text, "{\"received\":" + std::to_string(received) + ",\"total\":8,\"percent\":" +
                                   std::to_string(percent) + "}");
  }
  EXPECT_EQ(received, 9u);
  EXPECT_EQ(events().size(), 4u);
  EXPECT_EQ(lock_free, std::vector<bool>(4, true));
}

TEST_F(Updater, WithoutATotalEveryEventSaysMinusOne) {
  ASSERT_TRUE(vesko_update_begin(window, slot, "Shell.AppImage", std::nullopt).has_value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(vesko_update_chunk(window, app, slot, "QUJD").has_value());
  auto all = events();
  ASSERT_EQ(all.size(), 3u);
  // With no total there is nothing to divide by, so percent stays at -1 while received still
  // counts 3, 6, 9.
  for (const auto& e : all) EXPECT_EQ(e.payload["percent"], -1);
  EXPECT_EQ(all.back().payload["received"], 9);
}

TEST_F(Updater, AFailedChunkSendsNoEvent) {
  // Both failures, the empty slot and the bad base64, come before the append is done, and the
  // event is sent only after it.
  auto empty = vesko_update_chunk(window, app, slot, "QUJD");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "no download in progress");
  ASSERT_TRUE(vesko_update_begin(window, slot, "Shell.AppImage", 3).has_value());
  auto bad = vesko_update_chunk(window, app, slot, "QU_D");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "bad base64");
  EXPECT_TRUE(events().empty());
}

TEST_F(Updater, AnEventThatCannotBeSentDoesNotFailTheChunk) {
  stand_in::emit_fails = true;
  ASSERT_TRUE(vesko_update_begin(window, slot, "Shell.AppImage", 3).has_value());
  // By the time the event goes out the 3 bytes are in the file and counted, so the answer reports
  // them. An error here would tell the page that a stored chunk was lost.
  auto r = vesko_update_chunk(window, app, slot, "QUJD");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 3u);
}

TEST_F(Updater, InstallChecksLeaveEntryAndFile) {
  auto none = vesko_update_install(window, app, slot);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no download in progress");

  // The file's size is compared with the received count first, and only then the received count
  // with the total. With 3 received, 4 in the file and a total of 5 both are wrong, and the answer
  // is "incomplete download"; with 3, 3 and 5 it is "size mismatch". Nothing received is refused
  // too, although the empty file agrees with a count of 0.
  const struct {
    std::string what;
    std::optional<uint64_t> total;
    std::string content, appended_outside;
    bool remove;
    std::string error;
  } cases[] = {
      {"nothing received", std::nullopt, "", "", false, "incomplete download"},
      {"total differs", 5, "ABC", "", false, "size mismatch"},
      {"grown outside, total differs too", 5, "ABC", "D", false, "incomplete download"},
      {"grown outside", std::nullopt, "ABC", "D", false, "incomplete download"},
      {"file gone", 3, "ABC", "", true, "incomplete download"},
  };
  for (const auto& c : cases) {
    const fs::path file = download("Setup.exe", c.content, c.total);
    // The temporary stream closes at the end of the statement, so the extra byte is in the file
    // before install looks at its size.
    if (!c.appended_outside.empty()) std::ofstream(file, std::ios::app) << c.appended_outside;
    if (c.remove) fs::remove(file);
    const uint64_t received = slot.entry->received;

    auto r = vesko_update_install(window, app, slot);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    ASSERT_TRUE(slot.entry.has_value()) << c.what;
    EXPECT_EQ(slot.entry->received, received) << c.what;
    EXPECT_EQ(fs::exists(file), !c.remove) << c.what;
  }
  expect_no_quit();
}

TEST_F(Updater, InstallersStartByKindAndTheShellQuits) {
  // A call, so this is the method inherited from TempWorld and not the stand_in namespace. The
  // file it names later holds the argument that xdg-open was started with.
  const fs::path xdg_record = stand_in("xdg-open");
  const struct {
    std::string name;
    bool runnable;  // made executable by the test (the shell does so only for AppImages)
    std::vector<std::string> args;
  } cases[] = {
      {"Setup.EXE", true, {"/S", "/UPDATE", "/R"}},
      {"tool.msi", true, {"/S", "/UPDATE", "/R"}},
      {"Shell.AppImage", false, {}},
  };
  // The shell's own 0.9 s, here.
  slot.quit_delay = kUpdateQuitDelay;
  int quits = 0;
  for (const auto& c : cases) {
    const fs::path file = download(c.name, installer_script(c.name));
    // Install sets the execute bit for an AppImage only, so the other kinds need it from the test;
    // all three must end up as 0755.
    if (c.runnable) fs::permissions(file, fs::perms(0755));
    const auto started_at = std::chrono::steady_clock::now();

    auto r = vesko_update_install(window, app, slot);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, file.native());
    std::vector<std::string> want = c.args;
    want.push_back("started");
    const fs::path args = root / (c.name + ".args");
    // Waits for the script's closing line, because install returns without waiting for the
    // installer to finish.
    EXPECT_TRUE(eventually([&] { return read_file(args).ends_with("started\n"); })) << c.name;
    std::string expected_args;
    for (const auto& a : want) expected_args += a + "\n";
    EXPECT_EQ(read_file(args), expected_args) << c.name;
    EXPECT_EQ(read_file(root / (c.name + ".stdio")), "/dev/null\n/dev/null\n") << c.name;
    EXPECT_EQ(mode_of(file), 0755u);
    EXPECT_TRUE(fs::exists(file));  // update files are never removed
    ASSERT_TRUE(slot.entry.has_value());

    ++quits;
    // exit_calls adds up over the rounds, so it is compared with the running number of quits and
    // not with 1.
    ASSERT_TRUE(eventually([&] { return stand_in::exit_calls == quits; })) << c.name;
    // The clock was read before install, so the 0.9 s delay lies wholly inside the measured time;
    // 800 ms leaves a margin of a tenth of a second.
    EXPECT_GE(std::chrono::steady_clock::now() - started_at, 800ms) << c.name;
    EXPECT_EQ(stand_in::exit_code, 0);
  }

  // The content is no script: a .deb is not started itself but handed by its path to xdg-open, and
  // the quit follows just the same.
  const fs::path deb = download("pkg.deb", "debian");
  auto r = vesko_update_install(window, app, slot);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(eventually([&] { return fs::exists(xdg_record); }));
  EXPECT_EQ(read_file(xdg_record), deb.native() + "\n");
  ASSERT_TRUE(eventually([&] { return stand_in::exit_calls == quits + 1; }));
}

TEST_F(Updater, InstallTwiceStartsTwice) {
  const fs::path file = download("Shell.AppImage", installer_script("twice"));
  ASSERT_TRUE(vesko_update_install(window, app, slot).has_value());
  // A successful install leaves entry and file in place, so the second call passes the same
  // checks, starts the script again and asks for a second quit.
  ASSERT_TRUE(vesko_update_install(window, app, slot).has_value());
  EXPECT_TRUE(eventually([&] { return read_file(root / "twice.args") == "started\nstarted\n"; }));
  EXPECT_TRUE(eventually([&] { return stand_in::exit_calls == 2; }));
}

TEST_F(Updater, AStartFailureKeepsTheShellRunning) {
  download("Setup.exe", installer_script("never"));  // not executable
  // The system's reason for a failed start comes back in the answer, EACCES for the missing
  // execute bit and ENOENT for a program not found on PATH. The quit is asked for only after a
  // start that worked, or the user would lose the shell with no installer running.
  auto r = vesko_update_install(window, app, slot);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to start installer: " + os_error_text(EACCES));

  {
    EnvVar path("PATH", bin.native());  // no xdg-open
    download("pkg.deb", "debian");
    auto deb = vesko_update_install(window, app, slot);
    ASSERT_FALSE(deb.has_value());
    EXPECT_EQ(deb.error(), "Failed to start installer: " + os_error_text(ENOENT));
  }
  expect_no_quit();
  EXPECT_FALSE(fs::exists(root / "never.args"));
}

TEST_F(Updater, WithoutAnEventLoopTheQuitEndsTheProcessItself) {
  // The threadsafe style runs the test binary afresh for the child instead of going on from a
  // fork, which matters once this process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        stand_in::exit_fails = true;
        download("Shell.AppImage", "#!/bin/sh\nexit 0\n");
        if (!vesko_update_install(window, app, slot)) std::_Exit(3);
        std::this_thread::sleep_for(60s);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "cleanup before exit");
}

}  // namespace
