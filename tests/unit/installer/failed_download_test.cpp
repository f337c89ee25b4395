// A chunk that fails on the file marks its download failed, and neither the
// Korvel nor the update install goes on with it. The faults are real: the
// process's file size limit (EFBIG), a file removed or replaced from outside.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <future>

#include "common/process.h"
#include "fixtures.h"
#include "installer/download_slots.h"
#include "installer/korvel_install.h"
#include "installer/updater.h"
#include "shell_stand_ins.h"

namespace {

using namespace std::chrono_literals;

// While it lives, no file of this process grows past `bytes`: a write there
// fails with EFBIG (the signal it would raise is ignored).
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit cap {bytes, old_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  struct rlimit old_ {};
  sighandler_t old_handler_ = SIG_DFL;
};

// The ways a chunk fails after "ABC" went in; `fault` sets it up, `error` is
// what the chunk of "DEF" answers.
struct Fault {
  std::string what;
  std::function<std::optional<FileSizeCap>(const fs::path& file)> fault;
  std::string error;
  std::string left_in_file;  // what the file holds after the failed chunk, if it is there
};

std::vector<Fault> faults() {
  return {
      // Size and count stay alike: no size check can see this one.
      {"a chunk that writes nothing", [](const fs::path&) { return std::optional<FileSizeCap>(std::in_place, 3); },
       os_error_text(EFBIG), "ABC"},
      {"a chunk cut short", [](const fs::path&) { return std::optional<FileSizeCap>(std::in_place, 4); },
       os_error_text(EFBIG), "ABCD"},
      {"a vanished file",
       [](const fs::path& file) {
         fs::remove(file);
         return std::optional<FileSizeCap>();
       },
       os_error_text(ENOENT), ""},
      {"a pipe in the file's place",
       [](const fs::path& file) {
         fs::remove(file);
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return std::optional<FileSizeCap>();
       },
       kNotRegularFile, ""},
  };
}

class FailedKorvelDownload : public TempWorld {
 protected:
  void SetUp() override {
    TempWorld::SetUp();
    pkexec_record = stand_in("pkexec");
  }

  // Answered before the command returns when no install work was started.
  std::optional<CommandResult> install_at_once(const CallerPage& page) {
    std::optional<CommandResult> answer;
    vesko_korvel_install(slot, std::nullopt, page, [&](CommandResult r) { answer = std::move(r); });
    return answer;
  }

  CommandResult install(const CallerPage& page) {
    std::promise<CommandResult> answer;
    auto got = answer.get_future();
    vesko_korvel_install(slot, std::nullopt, page, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(got.wait_for(20s), std::future_status::ready);
    return got.get();
  }

  bool nothing_installed() {
    return !fs::exists(pkexec_record) && (!fs::exists(home / "Applications") || fs::is_empty(home / "Applications"));
  }

  std::shared_ptr<KorvelSlot> slot = std::make_shared<KorvelSlot>();
  const CallerPage me{1};
  fs::path pkexec_record;
};

TEST_F(FailedKorvelDownload, IsNotInstalledAndItsFileGoes) {
  for (const std::string name : {"tool.deb", "Tool.AppImage"}) {
    for (const Fault& f : faults()) {
      SCOPED_TRACE(name + ": " + f.what);
      auto path = vesko_korvel_begin(*slot, name, std::nullopt, me);
      ASSERT_TRUE(path.has_value()) << path.error();
      ASSERT_TRUE(vesko_korvel_chunk(*slot, to_base64("ABC"), me).has_value());
      {
        auto cap = f.fault(*path);
        auto chunk = vesko_korvel_chunk(*slot, to_base64("DEF"), me);
        ASSERT_FALSE(chunk.has_value());
        EXPECT_EQ(chunk.error(), f.error);
      }
      EXPECT_EQ(slot->entry->received, 3u);
      if (!f.left_in_file.empty()) {
        EXPECT_EQ(read_file(*path), f.left_in_file);
      }

      auto answer = install_at_once(me);
      ASSERT_TRUE(answer.has_value());
      ASSERT_FALSE(answer->has_value());
      EXPECT_EQ(answer->error(), "a chunk of the download failed");
      EXPECT_FALSE(fs::exists(fs::symlink_status(*path)));
      EXPECT_FALSE(slot->entry.has_value());
      EXPECT_TRUE(nothing_installed());
      // Nothing was set apart for an install.
      EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "vesko-korvel"), fs::directory_iterator()), 0);

      auto again = install_at_once(me);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->error(), "no download in progress");
    }
  }
}

TEST_F(FailedKorvelDownload, ANewBeginStartsClean) {
  ASSERT_TRUE(vesko_korvel_begin(*slot, "Tool.AppImage", std::nullopt, me).has_value());
  {
    FileSizeCap cap(0);
    ASSERT_FALSE(vesko_korvel_chunk(*slot, to_base64("ABC"), me).has_value());
  }
  // The same name again: the failed mark went with the old entry.
  ASSERT_TRUE(vesko_korvel_begin(*slot, "Tool.AppImage", 6, me).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(*slot, to_base64("ABCDEF"), me).has_value());
  auto r = install(me);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(home / "Applications" / "Tool.AppImage"), "ABCDEF");
}

TEST_F(FailedKorvelDownload, OnlyAFailureOnTheFileMarksTheDownload) {
  // A chunk that does not decode changes nothing; another page's chunk is not
  // this download's.
  ASSERT_TRUE(vesko_korvel_begin(*slot, "Tool.AppImage", std::nullopt, me).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(*slot, to_base64("ABC"), me).has_value());
  EXPECT_EQ(vesko_korvel_chunk(*slot, "QU_D", me).error(), "bad base64");
  EXPECT_EQ(vesko_korvel_chunk(*slot, "REVG", CallerPage{2}).error(), "no download in progress");
  auto r = install(me);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(home / "Applications" / "Tool.AppImage"), "ABC");
}

class FailedUpdateDownload : public TempWorld {
 protected:
  void SetUp() override {
    TempWorld::SetUp();
    stand_in::reset();
    // Appends, so that every start shows.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + xdg_record().native() + "'\n",
               fs::perms(0755));
  }
  void TearDown() override {
    stand_in::reset();
    TempWorld::TearDown();
  }
  fs::path xdg_record() const { return root / "xdg-open.args"; }

  appshell::Window window;
  appshell::App app{nullptr};
  UpdateSlot slot;
};

TEST_F(FailedUpdateDownload, IsNotStartedAndItsFileStays) {
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.what);
    auto path = vesko_update_begin(window, slot, "setup.deb", std::nullopt);
    ASSERT_TRUE(path.has_value()) << path.error();
    ASSERT_TRUE(vesko_update_chunk(window, app, slot, to_base64("ABC")).has_value());
    {
      auto cap = f.fault(*path);
      auto chunk = vesko_update_chunk(window, app, slot, to_base64("DEF"));
      ASSERT_FALSE(chunk.has_value());
      EXPECT_EQ(chunk.error(), f.error);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = vesko_update_install(window, app, slot);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "a chunk of the download failed");
    }
    // The entry and what the file holds stay, as after any failed check.
    ASSERT_TRUE(slot.entry.has_value());
    EXPECT_EQ(slot.entry->received, 3u);
    if (!f.left_in_file.empty()) {
      EXPECT_EQ(read_file(*path), f.left_in_file);
    }
    fs::remove(*path);
  }
  {
    std::lock_guard lock(stand_in::mutex);
    EXPECT_EQ(stand_in::events.size(), faults().size());  // one per good chunk only
  }

  // A new begin starts clean. Its quit comes 900 ms after its start, so a quit
  // or a start of any failed install above would have shown before it.
  auto path = vesko_update_begin(window, slot, "setup.deb", 3);
  ASSERT_TRUE(path.has_value()) << path.error();
  ASSERT_TRUE(vesko_update_chunk(window, app, slot, to_base64("ABC")).has_value());
  auto r = vesko_update_install(window, app, slot);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(eventually([] { return stand_in::exit_calls > 0; }));
  EXPECT_EQ(stand_in::exit_calls, 1);
  EXPECT_TRUE(eventually([&] { return fs::exists(xdg_record()); }));
  EXPECT_EQ(read_file(xdg_record()), *path + "\n");
}

}  // namespace
