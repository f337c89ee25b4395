// Korvel installs: the completeness check of the command, then the package
// work with a recording pkexec stand-in on PATH and a temporary HOME.
#include <gtest/gtest.h>

#include <future>

#include "installer/download_slots.h"
#include "fixtures.h"
#include "installer/korvel_install.h"
#include "common/process.h"

namespace {

class Install : public TempWorld {
 protected:
  // Streams `content` into the Korvel slot under `name`.
  fs::path download(const std::string& name, const std::string& content, std::optional<uint64_t> total = {}) {
    auto path = vesko_korvel_begin(*slot, name, total);
    EXPECT_TRUE(path.has_value()) << path.error();
    if (!content.empty()) {
      EXPECT_TRUE(vesko_korvel_chunk(*slot, to_base64(content)).has_value());
    }
    return *path;
  }

  CommandResult install(std::optional<std::string> kind = {}) {
    std::promise<CommandResult> answer;
    auto got = answer.get_future();
    vesko_korvel_install(slot, std::move(kind), [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return got.get();
  }

  std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_file(p));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::shared_ptr<KorvelSlot> slot = std::make_shared<KorvelSlot>();
};

TEST_F(Install, IncompleteDownloadsAreRemoved) {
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
      std::ofstream(file, std::ios::app) << c.grown_by;
    }
    auto r = install();
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), "incomplete download") << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
    EXPECT_FALSE(slot->entry.has_value()) << c.what;
  }
}

TEST_F(Install, SecondCallFindsTheSlotEmpty) {
  download("tool.AppImage", "binary");
  ASSERT_TRUE(install().has_value());
  auto again = install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "no download in progress");
}

TEST_F(Install, AppImageLandsInApplicationsExecutable) {
  const fs::path file = download("Tool-1.2.AppImage", "ELF...", 6);
  fs::permissions(file, fs::perms(0600));

  auto r = install();
  ASSERT_TRUE(r.has_value()) << r.error();
  const fs::path installed = home / "Applications" / "Tool-1.2.AppImage";
  EXPECT_EQ(r->dump(), nlohmann::json({{"exit", 0}, {"path", installed.native()}}).dump());
  EXPECT_TRUE(r->dump().starts_with("{\"exit\":0,\"path\":"));
  EXPECT_EQ(read_file(installed), "ELF...");
  EXPECT_EQ(mode_of(installed), 0755u);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, KindAppImageCopiesAnyName) {
  const fs::path file = download("x.deb", "data");
  auto r = install("AppImage");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["path"], (home / "Applications" / "x.deb").native());
  EXPECT_EQ(mode_of(home / "Applications" / "x.deb"), 0755u);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, AnExistingInstallIsOverwritten) {
  write_file(home / "Applications" / "t.AppImage", "old version, longer", fs::perms(0700));
  download("t.AppImage", "new");
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(read_file(home / "Applications" / "t.AppImage"), "new");
}

TEST_F(Install, DebGoesThroughPkexecWhateverItsExitStatus) {
  const fs::path record = stand_in("pkexec");
  for (int status : {0, 100}) {
    write_file(root / "pkexec.exit", std::to_string(status));
    const fs::path file = download("My-Tool_1.0.deb", "debian");
    auto r = install("appimages");  // not "appimage": no effect
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dump(), "{\"exit\":" + std::to_string(status) + "}");
    EXPECT_EQ(lines(record), (std::vector<std::string>{"apt-get", "install", "-y", file.native()}));
    EXPECT_FALSE(fs::exists(file));
    fs::remove(record);
  }
}

TEST_F(Install, PkexecThatCannotStartLeavesTheDownload) {
  EnvVar path("PATH", bin.native());  // no pkexec there
  const fs::path file = download("x.deb", "debian");
  auto r = install_package(file.native(), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), os_error_text(ENOENT));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Install, PkexecEndedBySignalGivesMinusOne) {
  write_file(bin / "pkexec", "#!/bin/sh\nkill -9 $$\n", fs::perms(0755));
  const fs::path file = download("x.deb", "debian");
  auto r = install_package(file.native(), "");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["exit"], -1);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Install, FilesThatStayWhenNothingWasInstalled) {
  const fs::path record = stand_in("pkexec");
  const fs::path exe = download("x.exe", "MZ");
  auto unknown = install();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown package kind");
  EXPECT_TRUE(fs::exists(exe));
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
    EnvVar bad_home("HOME", "/tmp/\xff");
    const fs::path app = download("w.AppImage", "ELF");
    auto r = install();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no home");
  }
}

TEST_F(Install, ApplicationsThatCannotBeMadeGivesTheSystemError) {
  write_file(home / "Applications", "a file in the way");
  const fs::path file = download("t.AppImage", "ELF");
  auto r = install();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), os_error_text(ENOTDIR));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Install, OnlyARegularFileIsCopied) {
  fs::create_directories(tmp / "vesko-korvel" / "dir.AppImage");
  auto r = install_package((tmp / "vesko-korvel" / "dir.AppImage").native(), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(home / "Applications" / "dir.AppImage"));

  auto missing = install_package((tmp / "gone.AppImage").native(), "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST_F(Install, APathWithoutALastComponentIsABadName) {
  auto r = install_package("/", "appimage");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "bad name");
}

}  // namespace
