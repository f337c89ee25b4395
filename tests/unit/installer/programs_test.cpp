// Installed programs: the listing of Applications and the launch name test.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "fixtures.h"
#include "installer/installed_programs.h"
#include "installer/korvel_launch.h"
#include "common/process.h"

namespace {

// Checks what the listing reports for an Applications folder and which program a launch really
// starts. The listing tests fill the folder and compare whole JSON values. A launch answers before
// the program has done its work, so the launch tests start small scripts that write a marker file
// and wait for its content. Each test writes the files it needs and removes old markers between
// cases, so that one start cannot be taken for another.
class Programs : public TempWorld {
 protected:
  fs::path apps() const { return home / "Applications"; }

  // The listing's order is the folder's; compare by key.
  static nlohmann::json sorted(nlohmann::json list) {
    // Keys compare by byte, so capitals come before small letters and "b.appimage" is last. A
    // table of expected entries has to be written in this order.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a["key"] < b["key"]; });
    return list;
  }
};

TEST_F(Programs, ListsAppImagesByName) {
  for (const char* f : {"Tool-1.2.3-x86_64.AppImage", "Tool.APPIMAGE", "A.AppImage.AppImage", "Notes.txt", ".AppImage",
                        "b.appimage"})
    write_file(apps() / f, "x");
  fs::create_directories(apps() / "Dir-2.AppImage");  // the entry's type is not looked at

  // The test for the extension ignores case, but the name loses only the exact spelling
  // ".AppImage", and loses it repeatedly: "A.AppImage.AppImage" becomes "A", while "Tool.APPIMAGE"
  // stays whole.
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"key": ".AppImage", "name": "", "version": ""},
    {"key": "A.AppImage.AppImage", "name": "A", "version": ""},
    {"key": "Dir-2.AppImage", "name": "Dir-2", "version": "2"},
    {"key": "Tool-1.2.3-x86_64.AppImage", "name": "Tool-1.2.3-x86_64", "version": "1.2.3"},
    {"key": "Tool.APPIMAGE", "name": "Tool.APPIMAGE", "version": ""},
    {"key": "b.appimage", "name": "b.appimage", "version": ""}
  ])");
  nlohmann::json list = sorted(list_installed_programs());
  // Must stop the test on a mismatch, because the loop uses the list's size to index the expected
  // entries.
  ASSERT_EQ(list.size(), expected.size()) << list.dump();
  for (size_t i = 0; i < list.size(); ++i) {
    nlohmann::json want = expected[i];
    // The location depends on the temporary folder, so it cannot stand in the fixed text above.
    want["location"] = (apps() / want["key"].get<std::string>()).native();
    EXPECT_EQ(list[i], want);
  }
  EXPECT_TRUE(list[0].dump().starts_with(R"({"key":".AppImage","location":)")) << list[0].dump();
}

TEST_F(Programs, NamesThatAreNotUtf8AreReplaced) {
  // A file name on Linux may hold any byte but "/" and NUL, while JSON text has to be UTF-8. The
  // bad byte becomes U+FFFD, three bytes long, so the location reported is no longer the file's
  // exact path.
  write_file(apps() / "T\xff-1.0.AppImage", "x");
  auto list = list_installed_programs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["key"], "T\xEF\xBF\xBD-1.0.AppImage");
  EXPECT_EQ(list[0]["version"], "1.0");
  EXPECT_EQ(list[0]["location"], apps().native() + "/T\xEF\xBF\xBD-1.0.AppImage");
}

TEST_F(Programs, NothingToListGivesAnEmptyArray) {
  EXPECT_EQ(list_installed_programs(), nlohmann::json::array());  // no folder
  fs::create_directories(apps());
  write_file(apps() / "Notes.txt", "x");
  EXPECT_EQ(list_installed_programs(), nlohmann::json::array());
  // The folder is still there at this point, so here the empty answer comes from the missing HOME
  // alone.
  EnvVar no_home("HOME", std::nullopt);
  EXPECT_EQ(list_installed_programs(), nlohmann::json::array());
}

TEST_F(Programs, InstalledCommandAnswersFromTheBlockingPool) {
  write_file(apps() / "V-1.0.AppImage", "x");
  std::promise<CommandResult> answer;
  auto got = answer.get_future();
  vesko_korvel_installed([&answer](CommandResult r) { answer.set_value(std::move(r)); });
  ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = got.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["version"], "1.0");
}

TEST_F(Programs, LaunchChecksTheNameThenTheFile) {
  const fs::path marker = root / "started";
  // Writes the number of its arguments; the "0" expected below shows that the program is started
  // with none.
  const std::string script = "#!/bin/sh\necho \"$#\" > '" + marker.native() + "'\n";
  write_file(root / "VESKO" / "tool", script, fs::perms(0755));
  write_file(root / "وسکو" / "tool", script, fs::perms(0755));
  // The name passes, but the file has no execute bit, so it is the start itself that fails, with
  // the system's text for EACCES.
  write_file(root / "vesko-plain", "not runnable", fs::perms(0644));

  // Quotes around the path are taken off first, so a pair with nothing inside is an empty name and
  // is refused. The name is tested before the file: /bin/true exists and is still refused for its
  // name, while a missing file under a matching folder gives "not installed".
  const struct {
    std::string path;
    std::string error;  // empty: started
  } cases[] = {
      {"/bin/true", "not a Vesko program"},
      {"\"" + (root / "VESKO" / "tool").native() + "\"", ""},
      {(root / "وسکو" / "tool").native(), ""},
      {(root / "vesko" / "missing").native(), "not installed"},
      {"\"\"", "not a Vesko program"},
      {(root / "vesko-plain").native(), os_error_text(EACCES)},
      // Everything after a NUL would be lost on the way to the system.
      {std::string("/bin/true\0vesko", 15), "not installed"},
  };
  for (const auto& c : cases) {
    // Without this, the marker of an earlier case would pass for a start that did not happen.
    fs::remove(marker);
    auto r = vesko_korvel_launch(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
      EXPECT_TRUE(eventually([&] { return read_file(marker) == "0\n"; })) << c.path;
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
}

TEST_F(Programs, ABareNameStartsTheFileThatWasChecked) {
  const fs::path here = root / "here", on_path = root / "bin";
  write_file(here / "vesko-tool", "#!/bin/sh\necho here > '" + (root / "ran").native() + "'\n", fs::perms(0755));
  write_file(on_path / "vesko-tool", "#!/bin/sh\necho path > '" + (root / "ran").native() + "'\n", fs::perms(0755));
  // Puts the other program of the same name first on PATH. A launch that handed the bare name to a
  // PATH search would run that one, although the file checked is the one in the current folder.
  EnvVar path("PATH", on_path.native() + ":/usr/bin:/bin");
  const fs::path before = fs::current_path();
  fs::current_path(here);
  auto r = vesko_korvel_launch("vesko-tool");
  // The current folder belongs to the whole process. It is put back before the assertion, which
  // could leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(eventually([&] { return read_file(root / "ran") == "here\n"; })) << read_file(root / "ran");
}

TEST_F(Programs, LaunchLooksAtTheFileThatWouldRun) {
  const fs::path marker = root / "started";
  // $0 is the path the script was started by, so the marker shows whether the resolved path was
  // used or the text that was passed in.
  const std::string script = "#!/bin/sh\necho \"$0\" > '" + marker.native() + "'\n";
  const fs::path wrong = root / "the-other-ran";
  write_file(root / "other" / "prog", "#!/bin/sh\ntouch '" + wrong.native() + "'\n", fs::perms(0755));
  write_file(root / "vesko-dir" / "prog", script, fs::perms(0755));
  fs::create_directories(root / "vesko-korvel");
  // vesko-link has the name but leads to a program without it; plain-link is the reverse. Both are
  // refused, so the text and the resolved target must each pass. vesko-app passes on both sides.
  // This works only while the path of the test root does not contain the name itself.
  fs::create_symlink(root / "other" / "prog", root / "vesko-link");
  fs::create_symlink(root / "vesko-dir" / "prog", root / "vesko-app");
  fs::create_symlink(root / "vesko-dir", root / "plain-link");

  const struct {
    std::string path;
    std::string error;  // empty: started by the resolved path below
    // Empty by default, so that rows that expect an error can leave it out.
    fs::path runs = {};
  } cases[] = {
      // Passing through a folder of the name is not being in it.
      {(root / "vesko-korvel" / ".." / "other" / "prog").native(), "not a Vesko program"},
      {(root / "vesko-korvel" / ".." / "vesko-korvel" / ".." / "other" / "." / "prog").native(), "not a Vesko program"},
      {(root / "vesko-link").native(), "not a Vesko program"},
      // The text itself is still tested first.
      {(root / "plain-link" / "prog").native(), "not a Vesko program"},
      {(root / "vesko-korvel" / ".." / "missing" / "prog").native(), "not installed"},
      {(root / "vesko-app").native(), "", root / "vesko-dir" / "prog"},
      {(root / "vesko-korvel" / ".." / "vesko-dir" / "prog").native(), "", root / "vesko-dir" / "prog"},
  };
  for (const auto& c : cases) {
    fs::remove(marker);
    auto r = vesko_korvel_launch(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
      EXPECT_TRUE(eventually([&] { return read_file(marker) == c.runs.native() + "\n"; }))
          << c.path << " ran as " << read_file(marker);
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
  // A program started by mistake would write its file a little later, so its absence means
  // something only after a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(wrong));
}

}  // namespace
