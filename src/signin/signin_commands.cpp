#include "signin/signin_commands.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "appshell/runtime.h"
#include "common/caller_check.h"
#include "common/platform_address.h"
#include "shared_signin/context.h"
#include "shared_signin/folder.h"
#include "shared_signin/log.h"
#include "shared_signin/stamp.h"
#include "shared_signin/startup.h"
#include "shared_signin/vault.h"
#include "signin/signin_tasks.h"

namespace {

using signin::SigninError;

const std::string kNotOwnPage = "no";
const std::string kWorker = "worker";

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

// Runs `work` on the blocking pool and answers through `done` with the JSON
// value, the error's text, or "worker" when the task ended without a result.
template <class T, class Work>
void on_blocking_pool(Work work, std::function<void(CommandResult)> done) {
  using Value = std::expected<T, SigninError>;
  auto finish = [done](std::expected<Value, std::string> ran) {
    if (!ran) return done(fail(kWorker));
    if (!*ran) return done(fail(ran->error().to_string()));
    if constexpr (std::is_void_v<T>) done(nlohmann::json(true));
    else done(nlohmann::json(**ran));
  };
  try {
    appshell::spawn_blocking<Value>(std::function<Value()>(std::move(work)), std::move(finish));
  } catch (...) {
    // The runtime refused the task: it ended without a result.
    done(fail(kWorker));
  }
}

// Ends the shared session: false at once when the shared sign-in is off.
// With `seen`, the stamp it writes counts as seen before it is in the file.
void forget_shared_session(std::atomic<int64_t>* seen, std::function<void(CommandResult)> done) {
  if (!signin::shared_signin_enabled()) return done(nlohmann::json(false));
  std::filesystem::path dir = signin::signin_dir();
  on_blocking_pool<bool>([dir, seen] { return forget_task(dir, seen); }, std::move(done));
}

// After this window's own sign-out: account for the stamp (the sign-out has
// done so already when it wrote one), then drop the window's session and
// show the panel. Only raised: a lower value would make the watcher take
// this very sign-out for one from elsewhere.
void sign_this_window_out(appshell::Window& window) {
  (void)signin::raise_seen_stamp(signin::last_seen_signed_out_at, signin::read_signed_out_at(signin::signin_dir()));
  signin::signin_log("forget: this app clears its cookies now");
  (void)window.clear_browsing_data();
  if (auto panel = parsed_panel_address()) (void)window.navigate(panel->serialize());
}

CommandResult signed_in_answer(bool signed_in) { return nlohmann::json{{"signed_in", signed_in}}; }

}  // namespace

void vesko_signin_mint(appshell::Window window, std::string access, Reply reply) {
  if (!is_main_panel_caller(window)) return reply(fail(kNotOwnPage));
  if (!signin::shared_signin_enabled()) return reply(nlohmann::json(false));
  std::filesystem::path dir = signin::signin_dir();
  on_blocking_pool<void>([dir, access = std::move(access)] { return mint_task(dir, access); }, std::move(reply));
}

void vesko_signin_share(appshell::Window window, std::string ticket, Reply reply) {
  if (!is_main_panel_caller(window)) return reply(fail(kNotOwnPage));
  if (!signin::shared_signin_enabled()) return reply(nlohmann::json(false));
  std::filesystem::path dir = signin::signin_dir();
  on_blocking_pool<void>([dir, ticket = std::move(ticket)] { return adopt_task(dir, ticket); }, std::move(reply));
}

void vesko_signin_forget(Reply reply) { forget_shared_session(nullptr, std::move(reply)); }

void vesko_signin_forget_here(appshell::Window window, Reply reply) {
  if (!is_main_panel_caller(window)) return reply(fail(kNotOwnPage));
  forget_shared_session(&signin::last_seen_signed_out_at, [window, reply](CommandResult forgot) mutable {
    if (!forgot) return reply(std::move(forgot));
    // The stamp read and the two webview requests wait on the disk and the
    // main thread: they go to the blocking pool, not a worker.
    auto shared_window = std::make_shared<appshell::Window>(std::move(window));
    try {
      appshell::spawn_blocking_raw([shared_window] { sign_this_window_out(*shared_window); },
                                   [reply, forgot](std::expected<void, std::string>) { reply(forgot); });
    } catch (...) {
      reply(std::move(forgot));
    }
  });
}

void vesko_signin_state(appshell::Window window, Reply reply) {
  if (!is_main_panel_caller(window)) return reply(fail(kNotOwnPage));
  if (!signin::shared_signin_enabled()) return reply(signed_in_answer(false));
  // The store may hang or be locked: the read waits on the blocking pool,
  // bounded by the store's own limit, and never asks for an unlock.
  auto read = [] {
    signin::SharedSignin signin = signin::make_shared_signin();
    auto record = signin::read_shared_record(signin.key, signin::StorePrompt::Never);
    // A store that cannot be reached answers "signed out", not an error.
    return record && record->has_value();
  };
  try {
    appshell::spawn_blocking<bool>(std::function<bool()>(read), [reply](std::expected<bool, std::string> ran) {
      // A read that ended without a result has found no record either.
      reply(signed_in_answer(ran && *ran));
    });
  } catch (...) {
    reply(signed_in_answer(false));
  }
}
