#include "shell/dispatcher.h"

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "appshell/runtime.h"
#include "common/command_result.h"
#include "installer/caller_page.h"
#include "installer/download_slots.h"
#include "installer/installed_programs.h"
#include "installer/korvel_install.h"
#include "installer/korvel_launch.h"
#include "installer/updater.h"
#include "shell/args.h"
#include "shell/gate.h"
#include "signin/signin_commands.h"
#include "speech/tts.h"
#include "windows/window_commands.h"

// ---- Runners and the table ------------------------------------------------

namespace {

using appshell::Invoke;
using appshell::Json;

// Takes the value of a decoding step, or returns its error from the body.
#define DECODE(var, expr)                                      \
  auto var##_decoded = (expr);                                 \
  if (!var##_decoded) return std::unexpected(std::move(var##_decoded.error())); \
  auto var = std::move(*var##_decoded)

template <class T>
CommandResult to_result(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) return Json(nullptr);
  else return Json(std::move(*result));
}

void answer(const appshell::Responder& responder, CommandResult result) {
  if (result) responder.resolve(std::move(*result));
  else responder.reject(std::move(result.error()));
}

Reply reply_through(appshell::Responder responder) {
  return [responder = std::move(responder)](CommandResult result) { answer(responder, std::move(result)); };
}

std::string fault_text(const std::string& name) { return "command " + name + " faulted"; }

// The parameters that come from the call itself rather than from its body.
std::expected<appshell::Window, std::string> calling_window(const Invoke& call) {
  if (!call.window.state()) return std::unexpected("command " + call.name + " has no calling window");
  return call.window;
}

std::expected<std::shared_ptr<appshell::App>, std::string> app_handle(const Invoke& call) {
  if (!call.app) return std::unexpected("command " + call.name + " has no application handle");
  return call.app;
}

template <class Slot>
std::expected<std::shared_ptr<Slot>, std::string> slot_of(const Invoke& call) {
  auto app = app_handle(call);
  if (!app) return std::unexpected(app.error());
  return (*app)->state<Slot>();
}

// -- Commands that run at once, on the thread that delivered the call (the
// speech commands on the speech queue instead, see run_queued).

CommandResult run_tts_stop(Invoke&) { return to_result(tts_stop()); }

CommandResult run_tts_speak(Invoke& call) {
  DECODE(text, args::text(call.name, call.body, "text"));
  DECODE(lang, args::optional_text(call.name, call.body, "lang"));
  DECODE(rate, args::optional_f32(call.name, call.body, "rate"));
  return to_result(tts_speak(text, lang, rate));
}

CommandResult run_tts_available(Invoke&) { return Json(tts_available()); }

CommandResult run_gate_open(Invoke& call) {
  DECODE(window, calling_window(call));
  return to_result(vesko_gate_open(window));
}

CommandResult run_gate_show(Invoke& call) {
  DECODE(window, calling_window(call));
  return to_result(vesko_gate_show(window));
}

CommandResult run_app_ready(Invoke& call) {
  DECODE(window, calling_window(call));
  return to_result(vesko_app_ready(window));
}

CommandResult run_open_app_window(Invoke& call) {
  DECODE(url, args::text(call.name, call.body, "url"));
  return to_result(vesko_open_app_window(url));
}

CommandResult run_update_begin(Invoke& call) {
  DECODE(window, calling_window(call));
  DECODE(slot, slot_of<UpdateSlot>(call));
  DECODE(filename, args::text(call.name, call.body, "filename"));
  DECODE(total, args::optional_u64(call.name, call.body, "total"));
  return to_result(vesko_update_begin(window, *slot, filename, total));
}

CommandResult run_update_chunk(Invoke& call) {
  DECODE(window, calling_window(call));
  DECODE(app, app_handle(call));
  DECODE(slot, slot_of<UpdateSlot>(call));
  DECODE(data, args::text_member(call.name, call.body, "data"));
  return to_result(vesko_update_chunk(window, *app, *slot, data.text()));
}

CommandResult run_update_install(Invoke& call) {
  DECODE(window, calling_window(call));
  DECODE(app, app_handle(call));
  DECODE(slot, slot_of<UpdateSlot>(call));
  return to_result(vesko_update_install(window, *app, *slot));
}

CommandResult run_korvel_begin(Invoke& call) {
  DECODE(window, calling_window(call));
  DECODE(slot, slot_of<KorvelSlot>(call));
  DECODE(filename, args::text(call.name, call.body, "filename"));
  DECODE(total, args::optional_u64(call.name, call.body, "total"));
  return to_result(vesko_korvel_begin(*slot, filename, total, caller_page(window)));
}

CommandResult run_korvel_chunk(Invoke& call) {
  DECODE(window, calling_window(call));
  DECODE(slot, slot_of<KorvelSlot>(call));
  DECODE(data, args::text_member(call.name, call.body, "data"));
  return to_result(vesko_korvel_chunk(*slot, data.text(), caller_page(window)));
}

CommandResult run_korvel_cancel(Invoke& call) {
  DECODE(window, calling_window(call));
  DECODE(slot, slot_of<KorvelSlot>(call));
  return to_result(vesko_korvel_cancel(*slot, caller_page(window)));
}

CommandResult run_korvel_launch(Invoke& call) {
  DECODE(path, args::text(call.name, call.body, "path"));
  return to_result(vesko_korvel_launch(path));
}

// -- Commands that run as tasks: decoded on a worker thread; `reply` answers
// once the body is done. A decoding failure is given back for run_task to
// answer.

using Started = std::expected<void, std::string>;

Started task_window_ctl(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  DECODE(op, args::text(call.name, call.body, "op"));
  DECODE(width, args::optional_number(call.name, call.body, "width"));
  DECODE(height, args::optional_number(call.name, call.body, "height"));
  reply(to_result(vesko_window_ctl(window, op, width, height)));
  return {};
}

Started task_open_window(Invoke& call, const Reply& reply) {
  DECODE(app, app_handle(call));
  DECODE(url, args::text(call.name, call.body, "url"));
  DECODE(width, args::optional_number(call.name, call.body, "width"));
  DECODE(height, args::optional_number(call.name, call.body, "height"));
  DECODE(label, args::optional_text(call.name, call.body, "label"));
  DECODE(title, args::optional_text(call.name, call.body, "title"));
  reply(to_result(vesko_open_window(*app, url, width, height, label, title)));
  return {};
}

Started task_signin_mint(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  DECODE(access, args::text(call.name, call.body, "access"));
  vesko_signin_mint(std::move(window), std::move(access), reply);
  return {};
}

Started task_signin_share(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  DECODE(ticket, args::text(call.name, call.body, "ticket"));
  vesko_signin_share(std::move(window), std::move(ticket), reply);
  return {};
}

Started task_signin_forget(Invoke&, const Reply& reply) {
  vesko_signin_forget(reply);
  return {};
}

Started task_signin_forget_here(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  vesko_signin_forget_here(std::move(window), reply);
  return {};
}

Started task_signin_state(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  vesko_signin_state(std::move(window), reply);
  return {};
}

Started task_korvel_install(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  DECODE(slot, slot_of<KorvelSlot>(call));
  DECODE(kind, args::optional_text(call.name, call.body, "kind"));
  vesko_korvel_install(std::move(slot), std::move(kind), caller_page(window), reply);
  return {};
}

Started task_korvel_installed(Invoke&, const Reply& reply) {
  vesko_korvel_installed(reply);
  return {};
}

#undef DECODE

void run_now(Invoke& call, QuickRunner body) {
  CommandResult result;
  try {
    result = body(call);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  } catch (...) {
    result = std::unexpected(fault_text(call.name));
  }
  answer(call.answer, std::move(result));
}

// The speech commands wait for child processes, which must never hold up the
// main thread; on one serial queue they still run one at a time and answer
// in the order they came.
appshell::SerialQueue& speech_queue() {
  static appshell::SerialQueue queue;
  return queue;
}

void run_queued(Invoke& call, QuickRunner body) {
  auto moved = std::make_shared<Invoke>(std::move(call));
  try {
    speech_queue().post([moved, body] { run_now(*moved, body); });
  } catch (const std::exception& e) {
    moved->answer.reject(e.what());
  } catch (...) {
    moved->answer.reject(fault_text(moved->name));
  }
}

void run_task(Invoke& call, TaskRunner runner) {
  auto moved = std::make_shared<Invoke>(std::move(call));
  appshell::Responder responder = moved->answer;
  try {
    appshell::spawn([moved, runner] {
      Reply reply = reply_through(moved->answer);
      try {
        auto started = runner(*moved, reply);
        if (!started) reply(std::unexpected(std::move(started.error())));
      } catch (const std::exception& e) {
        reply(std::unexpected(std::string(e.what())));
      } catch (...) {
        reply(std::unexpected(fault_text(moved->name)));
      }
    });
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject(fault_text(moved->name));
  }
}

constexpr Command at_once(std::string_view name, QuickRunner runner) { return {name, Runs::AtOnce, runner, nullptr}; }
constexpr Command on_speech_queue(std::string_view name, QuickRunner runner) {
  return {name, Runs::OnSpeechQueue, runner, nullptr};
}
constexpr Command as_task(std::string_view name, TaskRunner runner) { return {name, Runs::AsTask, nullptr, runner}; }

// The command table: the one place that names the system's commands.
constexpr std::array kCommands{
    on_speech_queue("tts_stop", run_tts_stop),
    on_speech_queue("tts_speak", run_tts_speak),
    on_speech_queue("tts_available", run_tts_available),
    at_once("vesko_gate_open", run_gate_open),
    at_once("vesko_gate_show", run_gate_show),
    at_once("vesko_app_ready", run_app_ready),
    as_task("vesko_window_ctl", task_window_ctl),
    as_task("vesko_open_window", task_open_window),
    at_once("vesko_open_app_window", run_open_app_window),
    as_task("vesko_signin_mint", task_signin_mint),
    as_task("vesko_signin_share", task_signin_share),
    as_task("vesko_signin_forget", task_signin_forget),
    as_task("vesko_signin_forget_here", task_signin_forget_here),
    as_task("vesko_signin_state", task_signin_state),
    at_once("vesko_update_begin", run_update_begin),
    at_once("vesko_update_chunk", run_update_chunk),
    at_once("vesko_update_install", run_update_install),
    at_once("vesko_korvel_begin", run_korvel_begin),
    at_once("vesko_korvel_chunk", run_korvel_chunk),
    as_task("vesko_korvel_install", task_korvel_install),
    at_once("vesko_korvel_cancel", run_korvel_cancel),
    as_task("vesko_korvel_installed", task_korvel_installed),
    at_once("vesko_korvel_launch", run_korvel_launch),
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

// A plain scan: matching costs a few nanoseconds of a round trip of hundreds
// of microseconds, and string_view compares the length first.
const Command* match_command(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

bool invoke_handler(Invoke& call) {
  const Command* command = match_command(call.name);
  if (command == nullptr) return false;
  switch (command->runs) {
    case Runs::AtOnce: run_now(call, command->quick); break;
    case Runs::OnSpeechQueue: run_queued(call, command->quick); break;
    case Runs::AsTask: run_task(call, command->task); break;
  }
  return true;
}
