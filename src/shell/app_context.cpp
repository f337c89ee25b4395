#include "shell/app_context.h"

#include <charconv>
#include <utility>

#include "config/embedded.h"

namespace {

// A numeric identifier: digits only, no leading zero unless it is "0".
std::expected<int, std::string> numeric_part(std::string_view s, std::string_view what) {
  if (s.empty()) return std::unexpected(std::string(what) + " version is empty");
  if (s.size() > 1 && s[0] == '0') return std::unexpected(std::string(what) + " version has a leading zero");
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(std::string(what) + " version is too large");
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::unexpected(std::string(what) + " version is not a number");
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a
// pre-release have no leading zero.
std::expected<void, std::string> identifiers(std::string_view s, bool pre_release) {
  const std::string what = pre_release ? "pre-release" : "build metadata";
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::unexpected(what + " has an empty identifier");
    bool numeric = true;
    for (char c : id) {
      bool digit = c >= '0' && c <= '9';
      bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return std::unexpected(what + " has an invalid character");
      numeric = numeric && digit;
    }
    if (pre_release && numeric && id.size() > 1 && id[0] == '0') {
      return std::unexpected(what + " has a numeric identifier with a leading zero");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

std::string text_at(const nlohmann::json& j, const char* section, const char* key) {
  auto s = j.find(section);
  if (s == j.end() || !s->is_object()) appshell::fatal("invalid application settings", std::string("no section ") + section);
  auto v = s->find(key);
  if (v == s->end() || !v->is_string()) {
    appshell::fatal("invalid application settings", std::string("no text ") + section + "." + key);
  }
  return v->get<std::string>();
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    auto b = identifiers(core.substr(plus + 1), false);
    if (!b) return std::unexpected(b.error());
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto p = identifiers(core.substr(dash + 1), true);
    if (!p) return std::unexpected(p.error());
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  size_t d1 = core.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) {
    return std::unexpected("expected a version of the form MAJOR.MINOR.PATCH");
  }
  auto major = numeric_part(core.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = numeric_part(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = numeric_part(core.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::map<std::string, std::string> embedded_assets() {
  return {{"/index.html", std::string(vesko::config::placeholder_page())}};
}

appshell::Context build_app_context(std::map<std::string, std::string> assets) {
  auto settings = vesko::config::app_settings();
  if (!settings) appshell::fatal("invalid application settings", settings.error());

  appshell::Context ctx;
  ctx.product_name = text_at(*settings, "identity", "product_name");
  ctx.version = text_at(*settings, "identity", "version");
  ctx.identifier = text_at(*settings, "identity", "identifier");

  auto version = parse_semantic_version(ctx.version);
  if (!version) appshell::fatal("invalid version", version.error());
  ctx.package.name = ctx.product_name;
  ctx.package.authors = text_at(*settings, "package", "authors");
  ctx.package.description = text_at(*settings, "package", "description");
  ctx.package.package_name = text_at(*settings, "package", "package_name");
  ctx.package.major = version->major;
  ctx.package.minor = version->minor;
  ctx.package.patch = version->patch;
  ctx.package.pre_release = version->pre_release;
  ctx.package.build = version->build;

  ctx.assets = std::move(assets);

  auto manifests = vesko::config::manifests();
  if (!manifests) appshell::fatal("invalid permission manifests", manifests.error());
  auto capabilities = vesko::config::capabilities();
  if (!capabilities) appshell::fatal("invalid capabilities", capabilities.error());
  auto acl = appshell::Acl::build(*manifests, *capabilities);
  if (!acl) appshell::fatal("unable to build the permission tables", acl.error());
  ctx.acl = std::move(*acl);

  std::string_view icon = vesko::config::window_icon_rgba();
  if (icon.size() != static_cast<size_t>(ctx.icon_width * ctx.icon_height * 4)) {
    appshell::fatal("invalid window icon", "expected 32x32 RGBA pixels");
  }
  ctx.icon_rgba.assign(icon.begin(), icon.end());

  const auto& app = (*settings)["app"];
  ctx.global_script_interface = app.is_object() && app.value("global_script_interface", false);
  return ctx;
}
