// The stock path commands: lexical path handling and the base folders.
#include <glib.h>
#include <unistd.h>

#include <filesystem>

#include "appshell/stock.h"
#include "appshell/temp_folder.h"

namespace appshell {

namespace {

namespace fs = std::filesystem;

Result<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return std::unexpected("missing text argument " + std::string(key));
  return args[key].get<std::string>();
}

Result<std::vector<std::string>> list_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_array())
    return std::unexpected("missing list argument " + std::string(key));
  std::vector<std::string> out;
  for (auto& item : args[key]) {
    // One item of another type fails the whole list. An empty list passes, and joined makes "." of
    // it.
    if (!item.is_string()) return std::unexpected("every item of " + std::string(key) + " must be text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string normalized(const std::string& text) {
  if (text.empty()) return ".";
  // Works on the text alone, so symbolic links are not followed: "/a/./b/../c/" becomes "/a/c/"
  // and the loop then trims it to "/a/c". The loop stops at one character to keep the root "/".
  std::string out = fs::path(text).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string joined(const std::vector<std::string>& parts) {
  // operator/= starts afresh at an absolute part: "/a" and "/b" give "/b", while "a" and "../b"
  // give "b". No parts, or only empty ones, give ".".
  fs::path out;
  for (auto& part : parts)
    if (!part.empty()) out /= part;
  return normalized(out.string());
}

std::string current_dir() {
  // With an error_code the call reports failure without throwing; a working folder that has been
  // removed gives "/".
  std::error_code error;
  auto here = fs::current_path(error);
  return error ? "/" : here.string();
}

std::string base_name(const std::string& path) {
  // Normalizing first takes off a trailing slash, so "/a/b/" gives "b". Empty text gives "." and
  // the root gives an empty name.
  std::string n = normalized(path);
  if (n == "/") return "";
  auto slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

const char* special(GUserDirectory which) {
  // The string belongs to GLib and must not be freed. Null means that no such folder is set up.
  const char* dir = g_get_user_special_dir(which);
  return dir ? dir : nullptr;
}

Result<std::string> base_directory(const std::string& name, const std::string& identifier) {
  std::string home = g_get_home_dir();
  auto app = [&](std::string base) { return (fs::path(base) / identifier).string(); };
  if (name == "home") return home;
  if (name == "temp") return temporary_folder().native();
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "data" || name == "local_data") return std::string(g_get_user_data_dir());
  if (name == "runtime") {
    // g_get_user_runtime_dir would fall back to the cache folder; reading the variable itself lets
    // an unset or empty one be reported.
    const char* dir = g_getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return std::unexpected(std::string("the runtime folder is not known"));
    return std::string(dir);
  }
  if (name == "app_config") return app(g_get_user_config_dir());
  if (name == "app_data" || name == "app_local_data") return app(g_get_user_data_dir());
  if (name == "app_cache") return app(g_get_user_cache_dir());
  // The identifier comes last: a data folder "/d" and the identifier "x" give "/d/logs/x".
  if (name == "app_log") return app((fs::path(g_get_user_data_dir()) / "logs").string());
  if (name == "resource") {
    std::error_code error;
    // The link names the running program's file, so the resource folder is the one that holds it,
    // whatever the working folder is.
    auto exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    return exe.parent_path().string();
  }
  static const std::pair<const char*, GUserDirectory> kSpecial[] = {
      {"desktop", G_USER_DIRECTORY_DESKTOP},   {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD}, {"music", G_USER_DIRECTORY_MUSIC},
      {"picture", G_USER_DIRECTORY_PICTURES},  {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
  };
  for (auto [key, which] : kSpecial) {
    if (name != key) continue;
    const char* dir = special(which);
    if (!dir) return std::unexpected("the " + name + " folder is not known");
    return std::string(dir);
  }
  return std::unexpected("unknown base folder " + name);
}

}  // namespace

Result<Json> path_command(std::string_view command, const Json& args, const std::string& identifier) {
  if (command == "normalize") {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    return Json(normalized(*path));
  }
  if (command == "join") {
    auto parts = list_arg(args, "paths");
    if (!parts) return std::unexpected(parts.error());
    return Json(joined(*parts));
  }
  if (command == "resolve") {
    auto parts = list_arg(args, "paths");
    if (!parts) return std::unexpected(parts.error());
    // The working folder goes in front to complete a relative list; an absolute part in the list
    // still replaces it.
    parts->insert(parts->begin(), current_dir());
    return Json(joined(*parts));
  }
  if (command == "is_absolute") {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    return Json(!path->empty() && path->front() == '/');
  }
  if (command == "dirname") {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    std::string n = normalized(*path);
    if (n == "/") return Json("/");
    auto slash = n.rfind('/');
    if (slash == std::string::npos) return Json(".");
    // For "/a" the slash stands at 0 and substr would give empty text, hence the case for the
    // root. "/a/b" gives "/a".
    return Json(slash == 0 ? "/" : n.substr(0, slash));
  }
  if (command == "basename") {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    std::string name = base_name(*path);
    if (args.contains("ext") && args["ext"].is_string()) {
      std::string ext = args["ext"].get<std::string>();
      // The ending is matched as plain text, with no dot added: "a.txt" with "txt" leaves "a.". A
      // name equal to the ending is kept whole, so the answer does not become empty.
      if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
    }
    return Json(name);
  }
  if (command == "extname") {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    std::string name = base_name(*path);
    auto dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" gives empty text, while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return Json("");
    return Json(name.substr(dot + 1));
  }
  if (command == "resolve_directory") {
    auto directory = text_arg(args, "directory");
    if (!directory) return std::unexpected(directory.error());
    auto base = base_directory(*directory, identifier);
    if (!base) return std::unexpected(base.error());
    std::vector<std::string> parts{*base};
    // A `path` that is absent or not text is passed over, and the base folder alone is the answer.
    if (args.contains("path") && args["path"].is_string()) parts.push_back(args["path"].get<std::string>());
    return Json(joined(parts));
  }
  return std::unexpected("Command path." + std::string(command) + " not found");
}

}  // namespace appshell
