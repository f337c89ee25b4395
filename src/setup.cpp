#include "setup.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

#include "appshell/unicode.h"
#include "appshell/url.h"
#include "download_slots.h"
#include "page_script.h"
#include "signin_glue.h"

namespace {

// Owns one GObject reference.
template <class T>
class Ref {
 public:
  explicit Ref(T* object) : object_(object) {
    if (object_) g_object_ref(object_);
  }
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

// Letter case is not compared: the start address test accepts "HTTPS://...",
// and such an address must still open the panel, not the placeholder page.
bool begins_with_http(std::string_view address) {
  return address.size() >= 4 && g_ascii_strncasecmp(address.data(), "http", 4) == 0;
}

// Code points that extend a grapheme without being a nonspacing or
// enclosing mark (the Other_Grapheme_Extend list of Unicode 15).
bool other_grapheme_extend(gunichar c) {
  static constexpr std::array<std::pair<gunichar, gunichar>, 25> kRanges = {{
      {0x09BE, 0x09BE}, {0x09D7, 0x09D7}, {0x0B3E, 0x0B3E}, {0x0B57, 0x0B57},   {0x0BBE, 0x0BBE},
      {0x0BD7, 0x0BD7}, {0x0CC2, 0x0CC2}, {0x0CD5, 0x0CD6}, {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},
      {0x0DCF, 0x0DCF}, {0x0DDF, 0x0DDF}, {0x1B35, 0x1B35}, {0x200C, 0x200C},   {0x302E, 0x302F},
      {0xFF9E, 0xFF9F}, {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
      {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172}, {0xE0020, 0xE007F},
  }};
  for (auto [low, high] : kRanges)
    if (c >= low && c <= high) return true;
  return false;
}

// Characters a literal writes as \u{...}: controls, format characters,
// separators other than the ASCII space, unassigned, private-use and
// surrogate code points, and grapheme-extending marks.
bool needs_code_point_escape(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
      return true;
    case G_UNICODE_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return other_grapheme_extend(c);
  }
}

void append_code_point_escape(std::string& out, gunichar c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

void drop_permission_host_notify(gpointer data, GClosure*) { drop_permission_host(static_cast<PermissionHost*>(data)); }

gboolean permission_request_trampoline(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  return on_permission_request(webview, request, static_cast<PermissionHost*>(data));
}

}  // namespace

// ---- Boot language and the initialisation script ---------------------------

std::string boot_language() { return boot_language(process_env); }

std::string boot_language(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || !text::valid_utf8(*value)) continue;
    std::string_view language = std::string_view(*value).substr(0, value->find_first_of("_.-@"));
    std::string lower = text::to_lower(language);
    if (lower.size() == 2) return lower;
  }
  return {};
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // GLib's validator refuses NUL bytes, which are valid text here.
    gunichar c = *p == '\0' ? 0 : g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8: stand in the replacement character for the stray byte.
      append_code_point_escape(out, 0xFFFD);
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0:
        // "\0" before a digit would read as an octal escape in a script.
        if (next < end && *next >= '0' && *next <= '9') out += "\\u{0}";
        else out += "\\0";
        break;
      default:
        if (needs_code_point_escape(c)) append_code_point_escape(out, c);
        else out.append(p, next);
    }
    p = next;
  }
  out += '"';
  return out;
}

std::string main_init_script(std::string_view start_url, std::string_view lang) {
  std::string script = "window.__QX_PANEL_URL=";
  script += quoted_literal(start_url);
  script += ";\nwindow.__QX_BOOT_LANG=";
  script += quoted_literal(lang);
  script += ";\n";
  script += page_script();
  return script;
}

std::expected<WindowContent, std::string> window_content(std::string_view window_address) {
  if (!begins_with_http(window_address)) return WindowContent{false, "index.html"};
  auto parsed = url::parse(window_address);
  if (!parsed) return std::unexpected(parsed.error());
  return WindowContent{true, parsed->serialize()};
}

// ---- The webview: media capture and the permission policy ------------------

void enable_media_capture(WebKitWebView* webview) {
  if (webview == nullptr) return;
  Ref<WebKitWebView> view(webview);
  Ref<WebKitSettings> settings(webkit_web_view_get_settings(view.get()));
  if (settings.get() == nullptr) return;
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
}

void attach_permission_handler(std::optional<std::string> host, WebKitWebView* webview) {
  if (webview == nullptr) return;
  auto* data = new PermissionHost{std::move(host)};
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(permission_request_trampoline), data,
                        drop_permission_host_notify, static_cast<GConnectFlags>(0));
}

bool permission_host_matches(const PermissionHost& data, const char* page_address) {
  if (page_address == nullptr) return false;
  auto page = url::parse(page_address);
  if (!page || !page->has_host()) return false;
  return data.host && *data.host == page->host;
}

int on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, PermissionHost* data) {
  bool allow = false;
  try {
    if (data != nullptr && permission_host_matches(*data, webkit_web_view_get_uri(webview))) {
      GType kind = G_OBJECT_TYPE(request);
      allow = g_type_is_a(kind, webkit_geolocation_permission_request_get_type()) ||
              g_type_is_a(kind, webkit_user_media_permission_request_get_type());
    }
  } catch (...) {
    allow = false;
  }
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

void drop_permission_host(PermissionHost* data) { delete data; }

// ---- The set-up step -------------------------------------------------------

appshell::Status setup_app(appshell::App& app, SetupCapture capture) {
  app.manage(std::make_shared<UpdateSlot>());
  app.manage(std::make_shared<KorvelSlot>());

  const std::string window_address = signin_startup_address(capture.start_url);
  auto content = window_content(window_address);
  if (!content) appshell::fatal("invalid start address", content.error());

  const std::string lang = boot_language();

  appshell::WindowOptions options;
  options.label = "main";
  options.title = capture.title;
  options.external = content->external;
  options.address = content->address;
  options.inner_size = appshell::Size{1280, 800};
  options.min_inner_size = appshell::Size{480, 360};
  options.maximized = true;
  options.visible = true;
  options.init_scripts.push_back({main_init_script(capture.start_url, lang), true});
  options.drag_drop_handler = false;

  auto window = app.build_window(std::move(options));
  if (!window) return std::unexpected(window.error());

  (void)window->with_webview(enable_media_capture);

  if (begins_with_http(capture.start_url)) {
    std::optional<std::string> host;
    if (auto start = url::parse(capture.start_url); start && start->has_host()) host = start->host;
    (void)window->with_webview(
        [host = std::move(host)](WebKitWebView* webview) { attach_permission_handler(host, webview); });
  }

  if (signin_enabled()) start_signed_out_checks(*window, capture.start_url);
  return {};
}
