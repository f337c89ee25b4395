/*
 * Takes the place of the shell's own functions: answers come from the stand_in flags, and calls
 * leave their trace in the stand_in records or on stderr.
 */
#include "shell_stand_ins.h"

#include <cstdio>

#include "appshell/app.h"
#include "common/caller_check.h"

bool is_main_panel_caller(appshell::Window&) { return stand_in::main_caller; }

namespace appshell {

Status App::emit_json_text(const std::string& name, const std::string& payload_json) {
  std::function<void()> hook;
  {
    std::lock_guard lock(stand_in::mutex);
    hook = stand_in::on_emit;
  }
  // Runs with the mutex free: std::mutex is not recursive, so a hook that locked it itself would
  // otherwise deadlock.
  if (hook) hook();
  std::lock_guard lock(stand_in::mutex);
  stand_in::events.push_back({name, Json::parse(payload_json), payload_json});
  if (stand_in::emit_fails) return std::unexpected(std::string("no listeners today"));
  return {};
}

Status App::exit(int code) {
  // The code is stored before the count goes up, so a test that has seen the count rise reads this
  // call's code.
  stand_in::exit_code = code;
  ++stand_in::exit_calls;
  if (stand_in::exit_fails) return std::unexpected(std::string("event loop gone"));
  return {};
}

void App::cleanup_before_exit() { std::fputs("cleanup before exit\n", stderr); }

}  // namespace appshell
