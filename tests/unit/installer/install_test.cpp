// Korvel installs: the completeness check of the command, then the package
// work with a recording pkexec stand-in on PATH and a temporary HOME.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <future>

#include "installer/download_file.h"
#include "installer/download_slots.h"
#include "fixtures.h"
#include "installer/installed_programs.h"
#include "installer/korvel_install.h"
#include "common/process.h"

namespace {

// Runs package installs in a temporary home and checks both the answer and what stays on disk. A
// test streams a download through begin and chunk into the shared slot, or writes the file
// straight to disk. It then installs through the command, which takes the download out of the slot
// and answers by callback, or calls install_package with a path. The command needs a begin by the
// same page first; install_package needs no slot. Debian packages go to a pkexec script on PATH,
// and AppImages are copied into Applications under the home folder.
class Install : public TempWorld {
 protected:
  // Streams `content` into the Korvel slot under `name`.
  fs::path download(const std::string& name, const std::string& content, std::optional<uint64_t> total = {}) {
    auto path = vesko_korvel_begin(*slot, name, total, me);
    EXPECT_TRUE(path.has_value()) << path.error();
    // Empty content sends no chunk at all, not an empty one, so the slot stays as begin left it.
    if (!content.empty()) {
      EXPECT_TRUE(vesko_korvel_chunk(*slot, to_base64(content), me).has_value());
    }
    return *path;
  }

  // Turns the callback into a return value. Going over 60 seconds is recorded as a failure, but
  // get() still waits for the answer, so `answer`, which the callback holds by reference, is not
  // destroyed before it is set.
  CommandResult install(std::optional<std::string> kind = {}) {
    std::promise<CommandResult> answer;
    auto got = answer.get_future();
    vesko_korvel_install(slot, std::move(kind), me, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return got.get();
  }

  // A newline at the end adds no empty element: "a\nb\n" gives two lines.
  std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_file(p));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // The install command is handed the shared pointer itself, because it goes on working after the
  // call returns; begin, chunk and cancel take a plain reference.
  std::shared_ptr<KorvelSlot> slot = std::make_shared<KorvelSlot>();
  // A download belongs to the page that began it. Tests that need a stranger use CallerPage 2.
  const CallerPage me{1};
};

TEST_F(Install, IncompleteDownloadsAreRemoved) {
  // With a total, the bytes must reach it: the 4 of "ABCD" fall short of 5. Without one, the file
  // must still match what came in through the chunks, so 4 bytes received against 5 on disk is
  // refused too.
  const struct {
    std::string what, content;
    std::optional<uint64_t> total;
    std::string grown_by;
  } cases[] = {
      {"no chunks", "", std::nullopt, ""},
      {"short of the total", "ABCD", 5, ""},
      {"grown from outside", "ABCD", std::nullopt, "X"},
  };
  for (const auto& c : cases) {
    const fs::path file = download("x.deb", c.content, c.total);
    if (!c.grown_by.empty()) {
      // Appends behind the slot's back. The temporary stream closes at the end of the statement,
      // so the extra byte is on disk before the install looks.
      std::ofstream(file, std::ios::app) << c.grown_by;
    }
    auto r = install();
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), "incomplete download") << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
    // A refused install still uses up the slot's entry; the page has to begin again.
    EXPECT_FALSE(slot->entry.has_value()) << c.what;
  }
}

TEST_F(Install, SecondCallFindsTheSlotEmpty) {
  download("tool.AppImage", "binary");
  ASSERT_TRUE(install().has_value());
  // The first install took the entry out of the slot, so this one fails before it looks at any
  // file.
  auto again = install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "no download in progress");
}

TEST_F(Install, AppImageLandsInApplicationsExecutable) {
  const fs::path file = download("Tool-1.2.AppImage", "ELF...", 6);
  // Without execute bits on the download, the 0755 found below can only have been set by the
  // install and not copied along.
  fs::permissions(file, fs::perms(0600));

  auto r = install();
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path installed = home / "Applications" / "Tool-1.2.AppImage";
  // Comparing the dumped text fixes the number format and spacing as well as the values; the next
  // check spells out that "exit" comes before "path".
  EXPECT_EQ(r->dump(), nlohmann::json({{"exit", 0}, {"path", installed.native()}}).dump());
  EXPECT_TRUE(r->dump().starts_with("{\"exit\":0,\"path\":"));
  EXPECT_EQ(read_file(installed), "ELF...");
  EXPECT_EQ(mode_of(installed), 0755u);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, KindAppImageCopiesAnyName) {
  const fs::path file = download("x.deb", "data");
  // A kind that is given wins over the extension: x.deb is copied like a program and not handed to
  // pkexec. Its letter case does not matter, as the lower-case "appimage" in the bad name test is
  // taken too.
  auto r = install("AppImage");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["path"], (home / "Applications" / "x.deb").native());
  EXPECT_EQ(mode_of(home / "Applications" / "x.deb"), 0755u);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, AnExistingInstallIsOverwritten) {
  // The old content is longer than the new, so writing over it without cutting it off would leave
  // a tail and fail the comparison.
  write_file(home / "Applications" / "t.AppImage", "old version, longer", fs::perms(0700));
  download("t.AppImage", "new");
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(read_file(home / "Applications" / "t.AppImage"), "new");
}

TEST_F(Install, DebGoesThroughPkexecWhateverItsExitStatus) {
  const fs::path record = stand_in("pkexec");
  // A status of 100 is still an answer, not an error: the caller gets the number, and the download
  // is removed just as after 0.
  for (int status : {0, 100}) {
    write_file(root / "pkexec.exit", std::to_string(status));
    const fs::path file = download("My-Tool_1.0.deb", "debian");
    auto r = install("appimages");  // not "appimage": no effect
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dump(), "{\"exit\":" + std::to_string(status) + "}");
    // apt-get gets the download under its own name, in a folder of its own
    // beside the downloads, which goes once the install is over.
    const auto args = lines(record);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 3)),
              (std::vector<std::string>{"apt-get", "install", "-y"}));
    const fs::path given = args[3];
    EXPECT_EQ(given.filename(), file.filename());
    // For a download D/My-Tool_1.0.deb the argument has the form
    // D/.install-XXXXXX/My-Tool_1.0.deb, so two steps up from it is D again.
    EXPECT_EQ(given.parent_path().parent_path(), file.parent_path());
    EXPECT_TRUE(given.parent_path().filename().native().starts_with(".install-")) << given;
    EXPECT_FALSE(fs::exists(given.parent_path()));
    EXPECT_FALSE(fs::exists(file));
    // Clears the record so that the second round reads its own arguments and not those of the
    // first.
    fs::remove(record);
  }
}

TEST_F(Install, PkexecThatCannotStartLeavesTheDownload) {
  EnvVar path("PATH", bin.native());  // no pkexec there
  const fs::path file = download("x.deb", "debian");
  // The empty kind leaves the choice to the extension. A pkexec that never started gives an error
  // with the system's text, unlike one that ran and failed, and the download stays for another
  // try.
  auto r = install_package(file.native(), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), os_error_text(ENOENT));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Install, PkexecEndedBySignalGivesMinusOne) {
  // The script kills its own shell, so there is no exit status to pass on. The run still counts as
  // finished: the answer is a value with -1, and the download goes.
  write_file(bin / "pkexec", "#!/bin/sh\nkill -9 $$\n", fs::perms(0755));
  const fs::path file = download("x.deb", "debian");
  auto r = install_package(file.native(), "");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["exit"], -1);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, FilesThatStayWhenNothingWasInstalled) {
  const fs::path record = stand_in("pkexec");
  // The name rules of begin accept .exe, but the install has no way to handle it here. The refusal
  // therefore comes at this later step and keeps the file.
  const fs::path exe = download("x.exe", "MZ");
  auto unknown = install();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown package kind");
  EXPECT_TRUE(fs::exists(exe));
  // No record means that pkexec was not even started.
  EXPECT_FALSE(fs::exists(record));

  {
    EnvVar no_home("HOME", std::nullopt);
    const fs::path app = download("y.AppImage", "ELF");
    auto r = install();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no home");
    EXPECT_TRUE(fs::exists(app));

    // A .deb does not need the home folder.
    download("z.deb", "deb");
    auto deb = install();
    ASSERT_TRUE(deb.has_value()) << deb.error();
  }
  {
    // The byte 0xff cannot occur in UTF-8, so a HOME that is set but is not valid text gives the
    // same error as one that is not set.
    EnvVar bad_home("HOME", "/tmp/\xff");
    const fs::path app = download("w.AppImage", "ELF");
    auto r = install();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no home");
  }
}

TEST_F(Install, ApplicationsThatCannotBeMadeGivesTheSystemError) {
  // A plain file holds the name that the folder needs, so making the folder fails before anything
  // is copied and the download is kept.
  write_file(home / "Applications", "a file in the way");
  const fs::path file = download("t.AppImage", "ELF");
  auto r = install();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), os_error_text(ENOTDIR));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Install, OnlyARegularFileIsCopied) {
  // A folder whose name passes the extension test: the refusal has to come from looking at the
  // file type, not the name.
  fs::create_directories(tmp / "vesko-korvel" / "dir.AppImage");
  auto r = install_package((tmp / "vesko-korvel" / "dir.AppImage").native(), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kNotRegularFile);
  EXPECT_FALSE(fs::exists(home / "Applications" / "dir.AppImage"));

  // A path that leads nowhere gives the system's own error, so the caller can tell it from
  // something that is there but is not a regular file.
  auto missing = install_package((tmp / "gone.AppImage").native(), "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST_F(Install, APathWithoutALastComponentIsABadName) {
  // "/" has no extension to take a kind from, so the kind is given; otherwise the missing kind
  // could be what gets refused.
  auto r = install_package("/", "appimage");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "bad name");
}

// Runs install_package in a child process whose files may not grow past
// `limit` bytes: the copy stops there, the child killed by SIGXFSZ as by a
// kill at that point, or, with the signal ignored, failing with EFBIG.
int install_in_child(const fs::path& download, rlim_t limit, bool killed) {
  // The size limit and the signal setting hold for a whole process. Setting them in a child leaves
  // the test's own writes unlimited.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Soft and hard limit are the same, so going past it takes effect at once.
    struct rlimit cap {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
    // The child must end in _exit whatever happens, or it would return and run the rest of the
    // tests a second time. It reports 0 for success, 3 for EFBIG and 4 for another error.
    auto r = install_package(download.native(), "");
    ::_exit(r ? 0 : (r.error() == os_error_text(EFBIG) ? 3 : 4));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status: test it with WIFSIGNALED or WIFEXITED before reading a signal or
  // an exit code from it.
  return status;
}

TEST_F(Install, AnAppImageInstallIsWholeOrNotAtAll) {
  const fs::path apps = home / "Applications";
  const fs::path target = apps / "Big.AppImage";
  const std::string old_program = "#!/bin/sh\necho old\n";
  // 4 MiB against the child's limit of 1 MiB, so the copy stops after a quarter at the latest.
  const std::string new_program(4 << 20, 'n');
  const fs::path file = tmp / "vesko-korvel" / "Big.AppImage";
  write_file(file, new_program);

  // Collects the partial files by the hidden name they have beside the target until the copy is
  // complete.
  auto parts = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(apps))
      if (e.path().filename().native().starts_with(".Big.AppImage.part-")) out.push_back(e.path());
    return out;
  };
  // The order matters. The killed round leaves a partial file behind, and the failing round then
  // expects none, so it also shows that an install removes an earlier leftover even when it fails
  // itself.
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed mid-copy" : "failed mid-copy");
    write_file(target, old_program, fs::perms(0755));
    const int status = install_in_child(file, 1 << 20, killed);
    if (killed) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    // The old program, whole; the download still there.
    EXPECT_EQ(read_file(target), old_program);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(fs::file_size(file), new_program.size());
    // A kill leaves the partial new file, a failure removes it; it is never listed.
    EXPECT_EQ(parts().size(), killed ? 1u : 0u);
    if (killed) {
      EXPECT_LE(fs::file_size(parts()[0]), 1u << 20);
    }
    // The listing must show the installed program alone, also in the killed round, where a partial
    // file lies beside it.
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& app : list_installed_programs()) keys.push_back(app["key"]);
    EXPECT_EQ(keys, nlohmann::json::array({"Big.AppImage"}));
  }

  // The next install of that name cleans up what the kill left.
  write_file(root / "killed-part", "x");
  // The failing round left no partial file, so one is planted by hand, its name ending in six
  // characters like those an install makes.
  fs::rename(root / "killed-part", apps / ".Big.AppImage.part-Killed");
  auto r = install_package(file.native(), "");
  ASSERT_TRUE(r.has_value()) << r.error();
  // Compared inside EXPECT_TRUE so that a failure does not print 4 MiB of text.
  EXPECT_TRUE(read_file(target) == new_program);
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(parts(), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, ALeftoverThatAnotherInstallHoldsStays) {
  const fs::path apps = home / "Applications";
  write_file(apps / ".T.AppImage.part-Living", "being written");
  write_file(apps / ".T.AppImage.part-x.AppImage", "not a leftover of T.AppImage");
  write_file(apps / ".T.AppImage.part-Dead00", "left by a kill");
  write_file(apps / ".Other.AppImage.part-Dead00", "another program's");
  // flock belongs to the open file and not to the process, so the install's own open of this file
  // meets the lock although the test runs in the same process. Reading access is enough for an
  // exclusive lock, which lasts until `held` closes at the end of the test.
  UniqueFd held(::open((apps / ".T.AppImage.part-Living").c_str(), O_RDONLY));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  const fs::path file = tmp / "vesko-korvel" / "T.AppImage";
  write_file(file, "new");
  ASSERT_TRUE(install_package(file.native(), "").has_value());
  // Of the four files just Dead00 is a leftover: it has the name of this program, a six-character
  // ending and no lock. Living is locked, x.AppImage has another ending, and the last one belongs
  // to Other.AppImage.
  EXPECT_TRUE(fs::exists(apps / ".T.AppImage.part-Living"));
  EXPECT_TRUE(fs::exists(apps / ".T.AppImage.part-x.AppImage"));
  EXPECT_FALSE(fs::exists(apps / ".T.AppImage.part-Dead00"));
  EXPECT_TRUE(fs::exists(apps / ".Other.AppImage.part-Dead00"));
}

TEST_F(Install, ALinkAtTheNameIsReplacedNotFollowed) {
  const fs::path victim = root / "victim";
  write_file(victim, "someone else's file", fs::perms(0644));
  fs::create_directories(home / "Applications");
  fs::create_symlink(victim, home / "Applications" / "L.AppImage");

  download("L.AppImage", "new program");
  auto r = install();
  ASSERT_TRUE(r.has_value()) << r.error();
  // Opening the name for writing would follow the link and change this file. A chmod on the name
  // would follow it too, which is why the mode is checked as well.
  EXPECT_EQ(read_file(victim), "someone else's file");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(fs::is_symlink(home / "Applications" / "L.AppImage"));
  EXPECT_EQ(read_file(home / "Applications" / "L.AppImage"), "new program");
  EXPECT_EQ(mode_of(home / "Applications" / "L.AppImage"), 0755u);
}

TEST_F(Install, WhileAnInstallRunsOnlyItsPageMayBegin) {
  // pkexec holds its worker until a file in the test folder appears.
  const fs::path go = root / "go", seen = root / "pkexec-saw";
  // The fourth argument is the package, after apt-get, install and -y. Copying its content out
  // shows later which of the two downloads was installed.
  write_file(bin / "pkexec",
             "#!/bin/sh\nwhile [ ! -e '" + go.native() + "' ]; do sleep 0.02; done\n"
             "cat \"$4\" > '" + seen.native() + "'\n",
             fs::perms(0755));
  const CallerPage other{2};
  const fs::path file = download("x.deb", "first package");

  std::promise<CommandResult> answer;
  auto got = answer.get_future();
  vesko_korvel_install(slot, std::nullopt, me, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
  // The slot is marked before the command returns, so the refusal below does not depend on how far
  // the worker has got.
  ASSERT_FALSE(slot->installing.empty());

  auto refused = vesko_korvel_begin(*slot, "y.deb", 1, other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "another install is in progress");

  auto install_folders = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().native().starts_with(".install-")) out.push_back(e.path());
    return out;
  };
  const auto in_use = install_folders();
  // One folder has to exist by now. It holds the package under its own name, which leaves the
  // download's old path free for the second begin.
  ASSERT_EQ(in_use.size(), 1u);

  // The same page may begin again, even under the same name: the file being
  // installed is not that one. The begin's clean-up of leftovers leaves the
  // folder of the running install alone.
  auto again = vesko_korvel_begin(*slot, "x.deb", std::nullopt, me);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(install_folders(), in_use);
  EXPECT_TRUE(fs::exists(in_use[0] / "x.deb"));
  ASSERT_TRUE(vesko_korvel_chunk(*slot, to_base64("second"), me).has_value());

  // Lets pkexec go on, only after the second download has been written.
  write_file(go, "");
  ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = got.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(seen), "first package");
  EXPECT_EQ(read_file(file), "second");  // the newer download, untouched
  // The mark is already gone when the answer arrives, so a caller may act on the slot as soon as
  // it is told.
  EXPECT_TRUE(slot->installing.empty());
  EXPECT_EQ(install_folders(), std::vector<fs::path>{});

  // The second download still holds the slot for page 1. It has to be cancelled before another
  // page can begin.
  EXPECT_TRUE(vesko_korvel_cancel(*slot, me).has_value());
  EXPECT_TRUE(vesko_korvel_begin(*slot, "y.deb", 1, other).has_value());
}

TEST_F(Install, AnotherPagesDownloadIsNotInstalled) {
  const fs::path file = download("x.AppImage", "data");
  std::promise<CommandResult> answer;
  // The stranger gets the same error as for an empty slot, and the owner keeps both entry and
  // file, so it can still install.
  vesko_korvel_install(slot, std::nullopt, CallerPage{2}, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
  auto r = answer.get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no download in progress");
  EXPECT_TRUE(slot->entry.has_value());
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
