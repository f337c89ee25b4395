/*
 * Runs the path commands by name with JSON arguments and compares the JSON they return. Most of
 * them work on the text of the path alone; "resolve" and "resolve_directory" also depend on the
 * machine, so those tests check mainly how the result begins or ends. The third argument of
 * path_command() is an application identifier, which shows up in the directories it resolves.
 */
#include <gtest/gtest.h>

#include "appshell/stock.h"

namespace appshell {
namespace {

// Reports a failed command and returns null, so that the caller's comparison fails too instead of
// reading a missing value. ASSERT macros cannot be used in a function that returns a value.
Json ok(std::string_view command, const Json& args) {
  auto r = path_command(command, args, "io.example.app");
  EXPECT_TRUE(r) << command << " " << args.dump() << ": " << (r ? "" : r.error());
  return r ? *r : Json();
}

// "/a", "b" and "../c" join to "/a/b/../c", which shortens to "/a/c". An extension comes without
// its dot and is only the last one; a leading dot starts a name, not an extension.
TEST(PathCommands, Lexical) {
  struct Case {
    const char* command;
    Json args;
    Json want;
  } cases[] = {
      {"join", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
      {"join", {{"paths", {"a", "", "b/"}}}, "a/b"},
      {"join", {{"paths", Json::array()}}, "."},
      {"normalize", {{"path", "/a/./b//c/"}}, "/a/b/c"},
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "/"}}, "/"},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "a"}}, "."},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.hidden"}}, ""},
      {"extname", {{"path", "/a/noext"}}, ""},
  };
  for (auto& c : cases) EXPECT_EQ(ok(c.command, c.args), c.want) << c.command << " " << c.args.dump();
}

TEST(PathCommands, ResolveIsAbsolute) {
  // "x" and ".." cancel out, which leaves "y" below a directory that varies from run to run.
  Json r = ok("resolve", {{"paths", {"x", "..", "y"}}});
  ASSERT_TRUE(r.is_string());
  EXPECT_EQ(r.get<std::string>().front(), '/');
  EXPECT_TRUE(r.get<std::string>().ends_with("/y"));
  EXPECT_EQ(ok("resolve", {{"paths", {"/abs", "z"}}}), "/abs/z");
}

TEST(PathCommands, ResolveDirectory) {
  Json config = ok("resolve_directory", {{"directory", "app_config"}, {"path", "a.json"}});
  EXPECT_TRUE(config.get<std::string>().ends_with("/io.example.app/a.json")) << config;
  EXPECT_FALSE(path_command("resolve_directory", {{"directory", "nowhere"}}, "io.example.app"));
}

// In order: a list item that is not text, a missing member, arguments that are not an object, and
// an unknown command.
TEST(PathCommands, BadArgumentsFail) {
  EXPECT_FALSE(path_command("join", {{"paths", {"a", 1}}}, ""));
  EXPECT_FALSE(path_command("normalize", Json::object(), ""));
  EXPECT_FALSE(path_command("basename", Json::array(), ""));
  EXPECT_FALSE(path_command("nothing", Json::object(), ""));
}

}  // namespace
}  // namespace appshell
