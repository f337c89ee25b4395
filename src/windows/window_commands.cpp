// vesko_window_ctl, vesko_open_window and vesko_open_app_window: the page's
// say over its own window, further panel windows and further instances.
#include "windows/window_commands.h"

#include <filesystem>
#include <system_error>

#include "appshell/url.h"
#include "config/constants.h"
#include "common/page_script.h"
#include "common/platform_address.h"
#include "common/process.h"
#include "common/script_literal.h"

namespace {

// Both defaults lie inside both ranges below, so a size the page leaves out passes through the
// bounds unchanged.
constexpr double kDefaultWidth = 1280;
constexpr double kDefaultHeight = 800;
// An existing window may be made smaller (320 by 240) than a new one may start (480 by 360); the
// upper limits are the same.
constexpr double kSizeOpMinWidth = 320, kSizeOpMaxWidth = 7680;
constexpr double kSizeOpMinHeight = 240, kSizeOpMaxHeight = 4320;
constexpr double kNewMinWidth = 480, kNewMaxWidth = 7680;
constexpr double kNewMinHeight = 360, kNewMaxHeight = 4320;
// clean_window_label returns this as it stands when nothing else is left, so it must itself hold
// only label characters and fit in kMaxLabelChars.
constexpr std::string_view kDefaultLabel = "vesko-game";
constexpr std::size_t kMaxLabelChars = 48;
constexpr std::string_view kDefaultTitle = "وسکو";

// Raise to `lo`, then lower to `hi` (std::clamp's order of tests, without its
// precondition on NaN).
double bound(double v, double lo, double hi) {
  // Both tests are false for NaN, so it comes back unchanged. With limits 320 and 7680, 100 gives
  // 320 and infinity gives 7680.
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// Explicit ranges keep the answer independent of the locale and refuse each byte of a multi-byte
// UTF-8 character.
bool ascii_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The further window's globals: __QX_PANEL_URL always holds the built-in
// panel address, whatever the window opens.
std::string panel_window_init_script() {
  // The assignment comes first, so the global is already set when the code from page_script()
  // runs.
  std::string script = "window.__QX_PANEL_URL=";
  script += quoted_literal(vesko::kPanelUrl);
  script += ";\n";
  script += page_script();
  return script;
}

// The link names the running binary whatever argv[0] or the working directory say. The error_code
// overload turns a failed read into an error text instead of an exception.
std::expected<std::string, std::string> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return path.string();
}

// Once the window exists the request counts as met, so a failed show or focus is not reported.
std::expected<void, std::string> bring_to_front(appshell::Window& window) {
  (void)window.show();
  (void)window.set_focus();
  return {};
}

std::expected<void, std::string> size_op(appshell::Window& window, std::optional<double> width,
                                         std::optional<double> height) {
  // A fullscreen or maximized window takes its size from the screen, so both states are left
  // before resizing. Centring comes last because it depends on the final size. Only a failed
  // resize is reported, and it skips the centring.
  appshell::Size size = size_op_bounds(width, height);
  (void)window.set_fullscreen(false);
  (void)window.unmaximize();
  if (auto set = window.set_inner_size(size); !set) return set;
  (void)window.center();
  return {};
}

}  // namespace

appshell::Size size_op_bounds(std::optional<double> width, std::optional<double> height) {
  // The default goes in before the bounds, and each side is bounded alone, so proportions are not
  // kept: 10000 by 100 becomes 7680 by 240.
  return {bound(width.value_or(kDefaultWidth), kSizeOpMinWidth, kSizeOpMaxWidth),
          bound(height.value_or(kDefaultHeight), kSizeOpMinHeight, kSizeOpMaxHeight)};
}

appshell::Size new_window_bounds(std::optional<double> width, std::optional<double> height) {
  // A width of 100 with no height gives 480 by 800.
  return {bound(width.value_or(kDefaultWidth), kNewMinWidth, kNewMaxWidth),
          bound(height.value_or(kDefaultHeight), kNewMinHeight, kNewMaxHeight)};
}

// Unusable characters are dropped, not replaced: "my game!" becomes "mygame". Cleaning a cleaned
// label changes nothing, so the result can serve as a look-up key.
std::string clean_window_label(const std::optional<std::string>& label) {
  std::string_view source = label ? std::string_view(*label) : kDefaultLabel;
  std::string out;
  for (char c : source) {
    // The limit counts kept characters; dropped ones before them use up none of the 48.
    if (out.size() == kMaxLabelChars) break;
    if (ascii_label_char(c)) out += c;
  }
  // Reached for an empty label and for one written wholly in characters outside the ASCII set.
  if (out.empty()) return std::string(kDefaultLabel);
  return out;
}

// Operation names match exactly, case included. Only "size" reads the width and height, and only
// "size" takes the window out of fullscreen again.
std::expected<void, std::string> vesko_window_ctl(appshell::Window& window, const std::string& op,
                                                  std::optional<double> width, std::optional<double> height) {
  if (op == "size") return size_op(window, width, height);
  if (op == "close") return window.close();
  if (op == "front") {
    (void)window.show();
    // Unlike bring_to_front, this passes a failed focus on to the page.
    return window.set_focus();
  }
  if (op == "framed") return window.set_decorations(true);
  if (op == "frameless") return window.set_decorations(false);
  if (op == "maximize") return window.maximize();
  if (op == "fullscreen") return window.set_fullscreen(true);
  return std::unexpected(std::string("vesko_window_ctl: unknown op"));
}

std::expected<void, std::string> vesko_open_window(appshell::App& app, const std::string& url,
                                                   std::optional<double> width, std::optional<double> height,
                                                   const std::optional<std::string>& label,
                                                   const std::optional<std::string>& title) {
  auto panel = parsed_panel_address();
  if (!panel) return std::unexpected(std::string("vesko_open_window: no panel address"));
  auto address = url::parse(url);
  if (!address) return std::unexpected(std::string("vesko_open_window: bad address"));
  // The host check stands before the label look-up, so a refused address does not even raise a
  // window that is already open.
  if (!is_https_on_panel_host(*address, *panel)) return std::unexpected(std::string("vesko_open_window: foreign host refused"));

  std::string window_label = clean_window_label(label);
  // A window with this label is only raised: the address, size and title of this call are not
  // applied to it.
  if (auto existing = app.window(window_label)) return bring_to_front(*existing);

  appshell::WindowOptions options;
  // A copy, because window_label is needed again if the build fails after options has been moved
  // away.
  options.label = window_label;
  // Only a missing title gets the default; an empty one is kept.
  options.title = title ? *title : std::string(kDefaultTitle);
  options.external = true;
  // The window opens the serialised form of the address that was checked, not the page's raw text.
  options.address = address->serialize();
  options.inner_size = new_window_bounds(width, height);
  options.init_scripts.push_back(appshell::InitScript{panel_window_init_script(), true});
  auto built = app.build_window(std::move(options));
  if (!built) {
    // Two calls for one label can race between the look-up and the build;
    // the one that loses finds the window the other just made.
    if (auto existing = app.window(window_label)) return bring_to_front(*existing);
    return std::unexpected(std::move(built.error()));
  }
  (void)built->set_focus();
  return {};
}

// The same address checks as vesko_open_window, but the address goes to a new process of this
// program as its only argument. Success means the process was started, not that its window is up.
std::expected<void, std::string> vesko_open_app_window(const std::string& url) {
  auto panel = parsed_panel_address();
  if (!panel) return std::unexpected(std::string("vesko_open_app_window: no panel address"));
  auto address = url::parse(url);
  if (!address) return std::unexpected(std::string("bad address"));
  if (!is_https_on_panel_host(*address, *panel)) return std::unexpected(std::string("foreign host refused"));

  auto program = own_executable();
  if (!program) return std::unexpected(std::move(program.error()));
  return spawn_detached({*program, address->serialize()});
}
