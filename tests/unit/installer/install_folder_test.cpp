// The folders that installs set their downloads apart in: one that a killed
// install left is removed by the next begin or install, one that another
// process is still installing from is kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <future>

#include "fixtures.h"
#include "installer/download_slots.h"
#include "installer/install_folder.h"
#include "installer/korvel_install.h"

namespace {

using namespace std::chrono_literals;

// Another instance of the program in the middle of an install: a child
// process that makes its folder as an install does, moves a download in, and
// holds on until it is killed or let go. Let go, it ends without tidying up.
class InstallingChild {
 public:
  InstallingChild(const fs::path& downloads, const std::string& name) {
    int ready[2], hold[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      auto folder = make_install_folder(downloads);
      if (!folder) ::_exit(2);
      const std::string file = (folder->path() / name).native();
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || ::write(fd, "package", 7) != 7) ::_exit(3);
      ::close(fd);
      const std::string& said = folder->path().native();
      if (::write(ready[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(4);
      ::close(ready[1]);
      char byte;
      (void)::read(hold[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(ready[0]);
    folder_ = said;
    EXPECT_FALSE(said.empty()) << "the child made no folder";
  }
  ~InstallingChild() { end(); }
  InstallingChild(const InstallingChild&) = delete;
  InstallingChild& operator=(const InstallingChild&) = delete;

  const fs::path& folder() const { return folder_; }
  void kill() {
    ::kill(pid_, SIGKILL);
    end();
  }
  void end() {
    if (hold_ >= 0) ::close(std::exchange(hold_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  fs::path folder_;
};

class InstallFolders : public TempWorld {
 protected:
  fs::path korvel_dir() const { return tmp / "vesko-korvel"; }

  // As if it had lain there for `age`.
  static void age(const fs::path& folder, std::chrono::hours age) {
    const auto then = fs::file_time_type::clock::now() - age;
    for (const auto& e : fs::directory_iterator(folder)) fs::last_write_time(e.path(), then);
    fs::last_write_time(folder, then);
  }

  // A leftover of days ago, as an older run of the program may have left it.
  fs::path plant_old_leftover(const std::string& folder_name) {
    const fs::path folder = korvel_dir() / folder_name;
    write_file(folder / "Old.deb", std::string(64 << 10, 'o'));
    age(folder, 72h);
    return folder;
  }

  std::vector<std::string> install_folders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(korvel_dir()))
      if (e.path().filename().native().starts_with(kInstallFolderPrefix)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<KorvelSlot> slot = std::make_shared<KorvelSlot>();
  const CallerPage me{1};
};

TEST_F(InstallFolders, TheNextBeginRemovesTheAbandonedOnesOnly) {
  fs::create_directories(korvel_dir());
  const fs::path old_one = plant_old_leftover(".install-Old123");
  InstallingChild killed(korvel_dir(), "Killed.deb");
  killed.kill();
  ASSERT_TRUE(fs::exists(killed.folder() / "Killed.deb"));
  // Killed just now: the pkexec it started may still want the file.
  ASSERT_TRUE(vesko_korvel_begin(*slot, "New.deb", 1, me).has_value());
  EXPECT_TRUE(fs::exists(killed.folder() / "Killed.deb"));
  age(killed.folder(), 2h);
  InstallingChild live(korvel_dir(), "Live.deb");
  age(live.folder(), 2h);

  // Names that are not an install's folder, and what a link leads to, stay.
  write_file(korvel_dir() / ".install-abc" / "x", "a name of three letters");
  write_file(korvel_dir() / ".install-File12", "a file");
  write_file(root / "elsewhere" / "y", "someone else's");
  fs::create_directory_symlink(root / "elsewhere", korvel_dir() / ".install-Link12");
  write_file(korvel_dir() / "earlier.deb", "an earlier download");

  auto began = vesko_korvel_begin(*slot, "New.deb", 1, me);
  ASSERT_TRUE(began.has_value()) << began.error();

  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_FALSE(fs::exists(killed.folder()));
  EXPECT_EQ(read_file(live.folder() / "Live.deb"), "package");
  std::vector<std::string> kept{".install-File12", ".install-Link12", live.folder().filename(), ".install-abc"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(install_folders(), kept);
  EXPECT_TRUE(fs::exists(korvel_dir() / ".install-abc" / "x"));
  EXPECT_EQ(read_file(root / "elsewhere" / "y"), "someone else's");
  EXPECT_EQ(read_file(korvel_dir() / "earlier.deb"), "an earlier download");

  // Once that instance has gone, its folder is a leftover too.
  live.end();
  age(live.folder(), 2h);
  ASSERT_TRUE(vesko_korvel_begin(*slot, "New.deb", 1, me).has_value());
  EXPECT_FALSE(fs::exists(live.folder()));
}

TEST_F(InstallFolders, TheNextInstallRemovesThemAndLeavesNoneOfItsOwn) {
  ASSERT_TRUE(vesko_korvel_begin(*slot, "New.AppImage", 3, me).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(*slot, to_base64("ELF"), me).has_value());
  const fs::path old_one = plant_old_leftover(".install-Old123");
  InstallingChild killed(korvel_dir(), "Killed.deb");
  killed.kill();
  age(killed.folder(), 2h);
  InstallingChild live(korvel_dir(), "Live.deb");
  age(live.folder(), 2h);

  std::promise<CommandResult> answer;
  auto got = answer.get_future();
  vesko_korvel_install(slot, std::nullopt, me, [&answer](CommandResult r) { answer.set_value(std::move(r)); });
  ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
  auto r = got.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(home / "Applications" / "New.AppImage"), "ELF");

  EXPECT_EQ(install_folders(), std::vector<std::string>{live.folder().filename()});
  EXPECT_EQ(read_file(live.folder() / "Live.deb"), "package");
}

}  // namespace
