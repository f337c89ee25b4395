/*
 * Decides what a window shows after its web process dies, and carries the decision out. Committed
 * loads and deaths feed one small state machine: committed() records the page to return to, and
 * died() turns a death into a step that recover_renderer logs and performs. Showing the local page
 * closes the loop: it is loaded under kGaveUpAddress, and the machine takes it as shown only once
 * a commit with that address comes in. The machine takes no lock of its own.
 */
#include "appshell/renderer_recovery.h"

#include <cstdio>
#include <utility>

#include "appshell/core.h"

namespace appshell {

RendererRecovery::RendererRecovery(std::string first, std::string first_stand_in)
    : first_(std::move(first)), first_stand_in_(std::move(first_stand_in)) {}

void RendererRecovery::committed(std::string_view address) {
  if (shows_ == Shows::LocalPageLoading && address == kGaveUpAddress) {
    shows_ = Shows::LocalPage;
    return;
  }
  shows_ = Shows::Pages;
  last_is_first_load_ = !last_.has_value();
  last_ = std::string(address);
}

RendererRecovery::Step RendererRecovery::died(std::int64_t now) {
  // Deaths of the local page count too, and giving up does not clear the list. Deaths at 0, 30 and
  // 59 s make three and end the reloading; at 0, 30 and 60 s the first has just dropped out, two
  // remain and the page is loaded again.
  deaths_.push_back(now);
  while (!deaths_.empty() && now - deaths_.front() >= kWithinMicroseconds) deaths_.pop_front();

  switch (shows_) {
    case Shows::LocalPageLoading:
      // A process that dies before even this page shows would die again.
      return {Step::Kind::Stay, {}};
    case Shows::LocalPage:
      shows_ = Shows::LocalPageLoading;
      return {Step::Kind::ShowLocalPage, {}};
    case Shows::Pages:
      break;
  }
  if (deaths_.size() >= kDeathsToGiveUp) {
    shows_ = Shows::LocalPageLoading;
    return {Step::Kind::GiveUp, {}};
  }
  // The first load may have been a one-time address (whatever it led to by
  // redirects commits as the first load too).
  if (!last_ || last_is_first_load_)
    return {Step::Kind::Reload, first_stand_in_.empty() ? first_ : first_stand_in_};
  return {Step::Kind::Reload, *last_};
}

namespace {

std::string html_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* cause(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
}

void log_line(const WindowState& state, const std::string& text) {
  std::fprintf(stderr, "window %s: %s\n", state.label.c_str(), text.c_str());
  std::fflush(stderr);
}

void show_local_page(WindowState& state) {
  const char* title = gtk_window_get_title(GTK_WINDOW(state.window));
  std::string page = gave_up_page(title ? title : "");
  webkit_web_view_load_html(state.webview, page.c_str(), std::string(RendererRecovery::kGaveUpAddress).c_str());
}

}  // namespace

std::string gave_up_page(std::string_view title) {
  std::string text = html_text(title);
  // The fixed words "within a minute" must be kept in step with kWithinMicroseconds; only the
  // count is taken from its constant.
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + text +
         "</title>\n<style>body{font:16px/1.5 sans-serif;margin:3em;color:#1a1a1a;background:#fff}</style>\n"
         "</head><body>\n<h1 dir=\"auto\">" +
         text +
         "</h1>\n<p>The page in this window stopped working: its web process ended " +
         std::to_string(RendererRecovery::kDeathsToGiveUp) +
         " times within a minute, so the window does not load it again.</p>\n"
         "<p>Close the window and open it again to try once more.</p>\n</body></html>\n";
}

void recover_renderer(WindowState& state, WebKitWebProcessTerminationReason reason) {
  // The program's own request (a closing window, an explicit termination)
  // is no fault.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !state.alive || !state.webview || !state.recovery) return;
  // Only deaths that pass the check above are counted. The monotonic clock keeps a change of the
  // system time from stretching or shrinking the minute.
  auto step = state.recovery->died(g_get_monotonic_time());
  std::string what = std::string("the web process ") + cause(reason);
  switch (step.kind) {
    case RendererRecovery::Step::Kind::Reload:
      log_line(state, what + "; loading the page again");
      webkit_web_view_load_uri(state.webview, step.address.c_str());
      break;
    case RendererRecovery::Step::Kind::GiveUp:
      log_line(state, what + " (" + std::to_string(RendererRecovery::kDeathsToGiveUp) + " deaths within " +
                          std::to_string(RendererRecovery::kWithinMicroseconds / 1'000'000) +
                          " s); showing a local page instead of loading the page again");
      show_local_page(state);
      break;
    case RendererRecovery::Step::Kind::ShowLocalPage:
      log_line(state, what + "; showing the local page again");
      show_local_page(state);
      break;
    case RendererRecovery::Step::Kind::Stay:
      log_line(state, what + " before the local page showed; leaving the window empty");
      break;
  }
}

}  // namespace appshell
