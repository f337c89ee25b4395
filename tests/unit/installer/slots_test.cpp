// Download slots on real files: begin, chunk, cancel, the folders' safety and
// lock poisoning.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "installer/download_file.h"
#include "installer/download_slots.h"
#include "fixtures.h"
#include "installer/korvel_install.h"
#include "common/process.h"
#include "installer/slot_lock.h"

namespace {

// GoogleTest builds a new fixture object for each test, so both slots start empty. The korvel
// calls carry a page, which owns the download; the update slot is driven directly through
// begin_download and append_chunk, which take no page.
class Slots : public TempWorld {
 protected:
  fs::path korvel_dir() const { return tmp / "vesko-korvel"; }
  KorvelSlot korvel;
  UpdateSlot update;
  const CallerPage me{1};
};

TEST_F(Slots, BeginCreatesAnEmptyFileInAPrivateFolder) {
  // The name loses its folder part and its space, so "../my tool.AppImage" becomes
  // "mytool.AppImage" and stays inside the download folder. The total left out here is held as 0
  // in the entry.
  auto path = vesko_korvel_begin(korvel, "../my tool.AppImage", std::nullopt, me);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (korvel_dir() / "mytool.AppImage").native());
  EXPECT_EQ(fs::file_size(*path), 0u);
  EXPECT_EQ(mode_of(korvel_dir()), 0700u);
  ASSERT_TRUE(korvel.entry.has_value());
  EXPECT_EQ(korvel.entry->total, 0u);
  EXPECT_EQ(korvel.entry->received, 0u);

  auto upd = begin_download(update, "Shell.AppImage", 99, "vesko-update");
  ASSERT_TRUE(upd.has_value()) << upd.error();
  EXPECT_EQ(*upd, (tmp / "vesko-update" / "Shell.AppImage").native());
  EXPECT_EQ(update.entry->total, 99u);
}

TEST_F(Slots, MissingParentsOfTheTemporaryFolderAreCreated) {
  // Neither "a" nor "b" exists yet, so begin has to make the whole chain above its own folder too.
  EnvVar deeper("TMPDIR", (tmp / "a" / "b").native());
  auto path = vesko_korvel_begin(korvel, "x.deb", 3, me);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_TRUE(fs::exists(tmp / "a" / "b" / "vesko-korvel" / "x.deb"));
}

TEST_F(Slots, ABadNameCreatesNothing) {
  // The name is judged before the file system is touched: after these refusals even the download
  // folder must be absent, not just the file.
  for (const char* name : {"x.zip", "...", "dir/"}) {
    EXPECT_FALSE(vesko_korvel_begin(korvel, name, 5, me).has_value()) << name;
  }
  EXPECT_FALSE(fs::exists(korvel_dir()));
  EXPECT_FALSE(korvel.entry.has_value());
}

TEST_F(Slots, ChunksAppendAndCount) {
  ASSERT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 4, me).has_value());
  const fs::path file = korvel_dir() / "pkg.deb";

  // The counts are of decoded bytes, not of base64 characters: the first chunk's eight characters
  // give the 5 bytes of "hello". Blanks and line breaks within a chunk are skipped, so the third
  // adds the 6 bytes of " world" and the count goes from 5 to 11.
  const std::pair<std::string, uint64_t> steps[] = {
      {"aGVsbG8=", 5},      // past the announced total: accepted
      {"", 5},              // an empty chunk appends nothing
      {" IHdv\r\ncmxk", 11},
  };
  for (const auto& [data, received] : steps) {
    auto r = vesko_korvel_chunk(korvel, data, me);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, received);
  }
  EXPECT_EQ(read_file(file), "hello world");

  // The underscore is not in the standard base64 alphabet. The characters before it would decode
  // on their own, yet nothing of the chunk may reach the file: decoding has to succeed as a whole
  // before the first byte is written, or file and count would part.
  auto bad = vesko_korvel_chunk(korvel, "aGVs_bG8=", me);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "bad base64");
  EXPECT_EQ(korvel.entry->received, 11u);
  EXPECT_EQ(read_file(file), "hello world");
}

TEST_F(Slots, ChunkOutcomeCarriesTheTotal) {
  ASSERT_TRUE(begin_download(update, "a.msi", 8, "vesko-update").has_value());
  // append_chunk hands back received and total together, here 1 of 8, where vesko_korvel_chunk
  // gives the received count alone.
  auto r = append_chunk(update, "QQ==");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->received, 1u);
  EXPECT_EQ(r->total, 8u);
}

TEST_F(Slots, SecondBeginReplacesTheEntryAndLeavesTheFirstFile) {
  ASSERT_TRUE(vesko_korvel_begin(korvel, "first.deb", 10, me).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(korvel, "QUJD", me).has_value());
  // Nothing of the old entry may carry over: 3 received of 10 becomes 0 of 0, the missing total
  // again being held as 0. The first file is only forgotten, not deleted.
  auto second = vesko_korvel_begin(korvel, "second.deb", std::nullopt, me);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (korvel_dir() / "second.deb").native());
  EXPECT_EQ(read_file(korvel_dir() / "first.deb"), "ABC");
  EXPECT_EQ(korvel.entry->path, korvel_dir() / "second.deb");
  EXPECT_EQ(korvel.entry->received, 0u);
  EXPECT_EQ(korvel.entry->total, 0u);

  // The same name again truncates the file.
  ASSERT_TRUE(vesko_korvel_chunk(korvel, "QUJD", me).has_value());
  ASSERT_TRUE(vesko_korvel_begin(korvel, "second.deb", 1, me).has_value());
  EXPECT_EQ(fs::file_size(korvel_dir() / "second.deb"), 0u);
}

TEST_F(Slots, CancelRemovesTheFileAndEmptiesTheSlot) {
  EXPECT_TRUE(vesko_korvel_cancel(korvel, me).has_value());  // empty slot: fine

  ASSERT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 3, me).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(korvel, "QUJD", me).has_value());
  EXPECT_TRUE(vesko_korvel_cancel(korvel, me).has_value());
  EXPECT_FALSE(korvel.entry.has_value());
  EXPECT_FALSE(fs::exists(korvel_dir() / "pkg.deb"));

  // With the entry gone there is no path to append to, so a chunk that arrives late is refused and
  // does not bring the file back.
  auto after = vesko_korvel_chunk(korvel, "QUJD", me);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), "no download in progress");
}

TEST_F(Slots, CancelOfAFileAlreadyGoneIsSilent) {
  ASSERT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 3, me).has_value());
  fs::remove(korvel_dir() / "pkg.deb");
  // Cancel is after an absent file, so one that is already gone counts as success and the entry is
  // dropped all the same.
  EXPECT_TRUE(vesko_korvel_cancel(korvel, me).has_value());
  EXPECT_FALSE(korvel.entry.has_value());
}

TEST_F(Slots, ChunkOnAnEmptySlot) {
  auto r = append_chunk(update, "QUJD");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no download in progress");
}

TEST_F(Slots, ChunkAfterTheFileWasDeletedKeepsTheCount) {
  ASSERT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 6, me).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(korvel, "QUJD", me).has_value());
  fs::remove(korvel_dir() / "pkg.deb");

  // The file is opened anew by its path for this chunk, without being created: a descriptor kept
  // from begin would still have taken the bytes after the removal. The count goes up only after a
  // write that succeeded, so it stays at 3.
  auto r = vesko_korvel_chunk(korvel, "QUJD", me);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(korvel.entry->received, 3u);
  EXPECT_FALSE(fs::exists(korvel_dir() / "pkg.deb"));  // never recreated
}

TEST_F(Slots, AFileTurnedIntoALinkIsNotWrittenThrough) {
  const fs::path victim = root / "victim";
  write_file(victim, "keep");
  ASSERT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 6, me).has_value());
  fs::remove(korvel_dir() / "pkg.deb");
  fs::create_symlink(victim, korvel_dir() / "pkg.deb");

  // ELOOP is what open gives for a symbolic link when told not to follow it. Chunk and begin both
  // need this: the one would append to the victim, the other would cut it to nothing.
  auto chunk = vesko_korvel_chunk(korvel, "QUJD", me);
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error(), os_error_text(ELOOP));
  // Nor truncated by a begin of the same name.
  auto begin = vesko_korvel_begin(korvel, "pkg.deb", 6, me);
  ASSERT_FALSE(begin.has_value());
  EXPECT_EQ(begin.error(), os_error_text(ELOOP));
  EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(Slots, ALinkedDownloadFolderIsRefused) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  // The target is an ordinary folder made by the same user, so the link itself is the only reason
  // for the refusal. A check that followed the link would see nothing wrong and put the file in
  // "elsewhere".
  fs::create_directory_symlink(elsewhere, korvel_dir());

  auto r = vesko_korvel_begin(korvel, "pkg.deb", 1, me);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "unsafe download folder");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(korvel.entry.has_value());
}

TEST_F(Slots, AFolderOfAnotherUserIsRefused) {
  // Only root may give a folder to another user, so other runs skip this. Root could also write
  // into the folder whoever owns it, which means the refusal has to come from comparing the owner
  // and not from a failed write.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directories(tmp / "vesko-update");
  ASSERT_EQ(::chown((tmp / "vesko-update").c_str(), 65534, 65534), 0);

  auto r = begin_download(update, "Setup.exe", 1, "vesko-update");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "unsafe download folder");
  EXPECT_TRUE(fs::is_empty(tmp / "vesko-update"));
  EXPECT_FALSE(update.entry.has_value());
}

TEST_F(Slots, AFolderOthersMayWriteIntoIsRefused) {
  // One write bit for somebody else is enough: 0720 has the group's (020), 0702 has the others'
  // (002), 0777 has both. The mode is set with chmod because create_directories is subject to the
  // umask and leaves the folder of the previous round as it is.
  for (mode_t mode : {0777, 0720, 0702}) {
    fs::create_directories(korvel_dir());
    ASSERT_EQ(::chmod(korvel_dir().c_str(), mode), 0);
    auto r = vesko_korvel_begin(korvel, "pkg.deb", 1, me);
    ASSERT_FALSE(r.has_value()) << std::oct << mode;
    EXPECT_EQ(r.error(), "unsafe download folder");
    EXPECT_TRUE(fs::is_empty(korvel_dir()));
    EXPECT_FALSE(korvel.entry.has_value());
  }
  // A folder of the user's own that only they may write into is used.
  ASSERT_EQ(::chmod(korvel_dir().c_str(), 0755), 0);
  // 0755 lets others read but not write (0755 & 022 is 0), so the rule is about write bits and
  // does not ask for exactly 0700.
  EXPECT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 1, me).has_value());
}

TEST_F(Slots, AFileWhereTheFolderShouldBeGivesTheSystemError) {
  write_file(korvel_dir(), "not a folder");
  // This is told apart from a folder that was looked at and refused: a plain file in its place
  // comes back as the system's own ENOTDIR text.
  auto r = vesko_korvel_begin(korvel, "pkg.deb", 1, me);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), os_error_text(ENOTDIR));
}

TEST_F(Slots, AFaultUnderTheLockPoisonsThatSlotOnly) {
  ASSERT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 3, me).has_value());
  auto fault = [](std::optional<PendingDownload>&) -> std::expected<int, std::string> {
    throw std::runtime_error("fault");
  };
  // The exception reaches the caller, and the slot is marked on the way out: work cut short under
  // the lock may have left the entry half changed, so later calls on this slot are refused instead
  // of relying on it.
  EXPECT_THROW(with_slot_locked(korvel, fault), std::runtime_error);
  ASSERT_TRUE(korvel.mutex.try_lock());  // the lock itself was released
  korvel.mutex.unlock();

  auto begin = vesko_korvel_begin(korvel, "other.deb", 1, me);
  ASSERT_FALSE(begin.has_value());
  EXPECT_EQ(begin.error(), "state poisoned");
  EXPECT_FALSE(fs::exists(korvel_dir() / "other.deb"));  // files are made under the lock only

  auto chunk = vesko_korvel_chunk(korvel, "QUJD", me);
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error(), "state poisoned");
  EXPECT_EQ(fs::file_size(korvel_dir() / "pkg.deb"), 0u);

  // On an empty slot cancel succeeds, but on a poisoned one it reports the error and leaves the
  // file, since the path in the entry can no longer be relied on.
  auto cancel = vesko_korvel_cancel(korvel, me);
  ASSERT_FALSE(cancel.has_value());
  EXPECT_EQ(cancel.error(), "state poisoned");
  EXPECT_TRUE(fs::exists(korvel_dir() / "pkg.deb"));

  std::optional<CommandResult> installed;
  // The slot is a member of the fixture, so the shared_ptr gets a deleter that does nothing; the
  // default one would delete an object that new did not create. The answer is checked straight
  // after the call, without waiting, so it must come before the call returns.
  vesko_korvel_install(std::shared_ptr<KorvelSlot>(&korvel, [](KorvelSlot*) {}), std::nullopt, me,
                       [&](CommandResult r) { installed = std::move(r); });
  ASSERT_TRUE(installed.has_value());  // answered before any blocking work
  ASSERT_FALSE(installed->has_value());
  EXPECT_EQ(installed->error(), "state poisoned");

  // The update slot goes on working.
  ASSERT_TRUE(begin_download(update, "Setup.exe", 3, "vesko-update").has_value());
  auto ok = append_chunk(update, "QUJD");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->received, 3u);
}

TEST_F(Slots, ADownloadIsItsOwnPagesOnly) {
  std::atomic<bool> a_shown{true};
  // Page a carries a function that tells whether it is still shown; clearing a_shown below plays
  // the part of the page going away without any call on the slot.
  const CallerPage a{7, [&] { return a_shown.load(); }}, b{8};
  ASSERT_TRUE(vesko_korvel_begin(korvel, "A.AppImage", 6, a).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(korvel, "QUJD", a).has_value());
  const fs::path file_a = korvel_dir() / "A.AppImage";

  // Another page: refused, and nothing of A's is touched, even by the same name.
  for (const char* name : {"B.AppImage", "A.AppImage"}) {
    auto begin = vesko_korvel_begin(korvel, name, 1, b);
    ASSERT_FALSE(begin.has_value()) << name;
    EXPECT_EQ(begin.error(), "another install is in progress");
  }
  EXPECT_FALSE(fs::exists(korvel_dir() / "B.AppImage"));
  // A foreign chunk is answered as if the slot were empty, while a foreign begin is told that the
  // slot is taken. Neither changes the entry.
  auto chunk = vesko_korvel_chunk(korvel, "WFla", b);
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error(), "no download in progress");
  EXPECT_TRUE(vesko_korvel_cancel(korvel, b).has_value());  // a failed job's cancel: nothing happens
  ASSERT_TRUE(korvel.entry.has_value());
  EXPECT_EQ(korvel.entry->path, file_a);
  EXPECT_EQ(korvel.entry->received, 3u);
  EXPECT_EQ(read_file(file_a), "ABC");

  // The download goes on where it stood before the other page's attempts: 3 bytes plus 3 make 6.
  auto more = vesko_korvel_chunk(korvel, "REVG", a);
  ASSERT_TRUE(more.has_value()) << more.error();
  EXPECT_EQ(*more, 6u);
  EXPECT_EQ(read_file(file_a), "ABCDEF");

  // The same page replaces its own download.
  ASSERT_TRUE(vesko_korvel_begin(korvel, "A2.AppImage", std::nullopt, a).has_value());
  EXPECT_EQ(korvel.entry->path, korvel_dir() / "A2.AppImage");

  // Once A's page is gone (reloaded, navigated, closed) its download holds nothing.
  a_shown = false;
  // No cancel came from page a: its entry gives way only because its function now returns false,
  // which begin has to ask before refusing another page.
  auto taken_over = vesko_korvel_begin(korvel, "B.AppImage", 1, b);
  ASSERT_TRUE(taken_over.has_value()) << taken_over.error();
  EXPECT_EQ(korvel.entry->path, korvel_dir() / "B.AppImage");
  // The slot does hold a download now, but it is page b's. Without the check of the page these
  // bytes would land in B.AppImage.
  auto stale = vesko_korvel_chunk(korvel, "QUJD", a);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "no download in progress");
}

TEST_F(Slots, ANamedPipeOrOtherNonFileNeverBlocks) {
  const fs::path update_dir = tmp / "vesko-update";
  fs::create_directories(update_dir);
  // Set outright because create_directories leaves the mode to the umask; a folder its group may
  // write into would be refused before the pipe is reached.
  fs::permissions(update_dir, fs::perms(0700));
  ASSERT_EQ(::mkfifo((update_dir / "Setup.exe").c_str(), 0600), 0);
  // A folder already fails when opened for writing, with EISDIR. The pipe is known only by its
  // file type, which is why it has an error text of its own.
  fs::create_directories(update_dir / "Folder.exe");

  const struct {
    std::string name, error;
  } cases[] = {
      {"Setup.exe", kNotRegularFile},
      {"Folder.exe", os_error_text(EISDIR)},
  };
  for (const auto& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    auto r = begin_download(update, c.name, 1, "vesko-update");
    // Opening the pipe to write would wait for a reader for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << c.name;
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_FALSE(update.entry.has_value()) << c.name;
  }
  EXPECT_TRUE(fs::is_fifo(update_dir / "Setup.exe"));

  // A pipe put in place of a download between chunks: refused the same way, no bytes go anywhere.
  ASSERT_TRUE(vesko_korvel_begin(korvel, "pkg.deb", 6, me).has_value());
  ASSERT_TRUE(vesko_korvel_chunk(korvel, "QUJD", me).has_value());
  fs::remove(korvel_dir() / "pkg.deb");
  ASSERT_EQ(::mkfifo((korvel_dir() / "pkg.deb").c_str(), 0600), 0);
  // With a reader the pipe would take the bytes; it must not.
  UniqueFd reader(::open((korvel_dir() / "pkg.deb").c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  auto chunk = vesko_korvel_chunk(korvel, "QUJD", me);
  ASSERT_FALSE(chunk.has_value());
  EXPECT_EQ(chunk.error(), kNotRegularFile);
  char byte;
  // 0 means end of file: no byte is waiting and no writer holds the pipe open. A byte sent by the
  // chunk would give 1, and a writer still connected would give -1 with EAGAIN.
  EXPECT_EQ(::read(reader.get(), &byte, 1), 0);
  EXPECT_EQ(korvel.entry->received, 3u);
}

TEST_F(Slots, AnEmptyOrRelativeTmpdirMeansTheSystemFolder) {
  // A name of this run's own: the folder is the machine's /tmp.
  const std::string name = "tmpdir-rule-" + std::to_string(::getpid()) + ".deb";
  for (const char* value : {"", "relative/folder"}) {
    EnvVar tmpdir("TMPDIR", value);
    auto r = vesko_korvel_begin(korvel, name, 1, me);
    ASSERT_TRUE(r.has_value()) << '"' << value << "\": " << r.error();
    EXPECT_EQ(*r, "/tmp/vesko-korvel/" + name) << '"' << value << '"';
    // Done in each round because this file lies in the machine's /tmp and not in the test's own
    // temporary folder.
    EXPECT_TRUE(vesko_korvel_cancel(korvel, me).has_value());
    EXPECT_FALSE(fs::exists(*r));
  }
  // A relative TMPDIR taken literally would have made this folder in the working directory.
  EXPECT_FALSE(fs::exists("relative"));
}

}  // namespace
