#include "shell/dispatcher.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "appshell/runtime.h"
#include "shell/args.h"
#include "common/command_result.h"
#include "installer/caller_page.h"
#include "installer/download_slots.h"
#include "shell/gate.h"
#include "installer/korvel_install.h"
#include "signin/signin_commands.h"
#include "speech/tts.h"
#include "installer/updater.h"
#include "windows/window_commands.h"

// ---- Matching ----------------------------------------------------------------

namespace {

inline uint64_t piece(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Compares a name already known to have the literal's length, in 8-byte
// pieces; a length that is not a multiple of 8 ends with a piece that
// overlaps the one before it.
template <size_t N>
inline bool same(const char* name, const char (&literal)[N]) {
  constexpr size_t n = N - 1;
  static_assert(n >= 8, "names are at least 8 bytes long");
  for (size_t at = 0; at + 8 <= n; at += 8)
    if (piece(name + at) != piece(literal + at)) return false;
  if constexpr (n % 8 != 0) return piece(name + n - 8) == piece(literal + n - 8);
  return true;
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  const char* p = name.data();
  switch (name.size()) {
    case 8:
      if (same(p, "tts_stop")) return Command::TtsStop;
      break;
    case 9:
      if (same(p, "tts_speak")) return Command::TtsSpeak;
      break;
    case 13:
      if (same(p, "tts_available")) return Command::TtsAvailable;
      break;
    case 15:
      if (same(p, "vesko_gate_open")) return Command::GateOpen;
      if (same(p, "vesko_gate_show")) return Command::GateShow;
      if (same(p, "vesko_app_ready")) return Command::AppReady;
      break;
    case 16:
      if (same(p, "vesko_window_ctl")) return Command::WindowCtl;
      break;
    case 17:
      if (same(p, "vesko_open_window")) return Command::OpenWindow;
      if (same(p, "vesko_signin_mint")) return Command::SigninMint;
      break;
    case 18:
      if (same(p, "vesko_update_begin")) return Command::UpdateBegin;
      if (same(p, "vesko_update_chunk")) return Command::UpdateChunk;
      if (same(p, "vesko_korvel_begin")) return Command::KorvelBegin;
      if (same(p, "vesko_korvel_chunk")) return Command::KorvelChunk;
      if (same(p, "vesko_signin_share")) return Command::SigninShare;
      if (same(p, "vesko_signin_state")) return Command::SigninState;
      break;
    case 19:
      if (same(p, "vesko_korvel_cancel")) return Command::KorvelCancel;
      if (same(p, "vesko_korvel_launch")) return Command::KorvelLaunch;
      if (same(p, "vesko_signin_forget")) return Command::SigninForget;
      break;
    case 20:
      if (same(p, "vesko_update_install")) return Command::UpdateInstall;
      if (same(p, "vesko_korvel_install")) return Command::KorvelInstall;
      break;
    case 21:
      if (same(p, "vesko_open_app_window")) return Command::OpenAppWindow;
      break;
    case 22:
      if (same(p, "vesko_korvel_installed")) return Command::KorvelInstalled;
      break;
    case 24:
      if (same(p, "vesko_signin_forget_here")) return Command::SigninForgetHere;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// ---- Running -----------------------------------------------------------------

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

CommandResult run_signin_state(Invoke& call) {
  DECODE(window, calling_window(call));
  return vesko_signin_state(window);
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
// once the body is done. A decoding failure is the task's answer.

using TaskBody = void (*)(Invoke&, const Reply&);

// Runs a body that gives its result directly and replies with it.
template <CommandResult (*Body)(Invoke&)>
void replying(Invoke& call, const Reply& reply) {
  reply(Body(call));
}

CommandResult task_window_ctl(Invoke& call) {
  DECODE(window, calling_window(call));
  DECODE(op, args::text(call.name, call.body, "op"));
  DECODE(width, args::optional_number(call.name, call.body, "width"));
  DECODE(height, args::optional_number(call.name, call.body, "height"));
  return to_result(vesko_window_ctl(window, op, width, height));
}

CommandResult task_open_window(Invoke& call) {
  DECODE(app, app_handle(call));
  DECODE(url, args::text(call.name, call.body, "url"));
  DECODE(width, args::optional_number(call.name, call.body, "width"));
  DECODE(height, args::optional_number(call.name, call.body, "height"));
  DECODE(label, args::optional_text(call.name, call.body, "label"));
  DECODE(title, args::optional_text(call.name, call.body, "title"));
  return to_result(vesko_open_window(*app, url, width, height, label, title));
}

// The bodies that answer through `reply` themselves give back the decoding
// failure, if any, for the caller to answer.
std::expected<void, std::string> task_signin_mint(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  DECODE(access, args::text(call.name, call.body, "access"));
  vesko_signin_mint(std::move(window), std::move(access), reply);
  return {};
}

std::expected<void, std::string> task_signin_share(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  DECODE(ticket, args::text(call.name, call.body, "ticket"));
  vesko_signin_share(std::move(window), std::move(ticket), reply);
  return {};
}

std::expected<void, std::string> task_signin_forget(Invoke&, const Reply& reply) {
  vesko_signin_forget(reply);
  return {};
}

std::expected<void, std::string> task_signin_forget_here(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  vesko_signin_forget_here(std::move(window), reply);
  return {};
}

std::expected<void, std::string> task_korvel_install(Invoke& call, const Reply& reply) {
  DECODE(window, calling_window(call));
  DECODE(slot, slot_of<KorvelSlot>(call));
  DECODE(kind, args::optional_text(call.name, call.body, "kind"));
  vesko_korvel_install(std::move(slot), std::move(kind), caller_page(window), reply);
  return {};
}

std::expected<void, std::string> task_korvel_installed(Invoke&, const Reply& reply) {
  vesko_korvel_installed(reply);
  return {};
}

template <std::expected<void, std::string> (*Body)(Invoke&, const Reply&)>
void answering(Invoke& call, const Reply& reply) {
  auto started = Body(call, reply);
  if (!started) reply(std::unexpected(std::move(started.error())));
}

#undef DECODE

void run_now(Invoke& call, CommandResult (*body)(Invoke&)) {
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

void run_queued(Invoke& call, CommandResult (*body)(Invoke&)) {
  auto moved = std::make_shared<Invoke>(std::move(call));
  try {
    speech_queue().post([moved, body] { run_now(*moved, body); });
  } catch (const std::exception& e) {
    moved->answer.reject(e.what());
  } catch (...) {
    moved->answer.reject(fault_text(moved->name));
  }
}

void run_task(Invoke call, TaskBody body) {
  auto moved = std::make_shared<Invoke>(std::move(call));
  appshell::Responder responder = moved->answer;
  try {
    appshell::spawn([moved, body] {
      Reply reply = reply_through(moved->answer);
      try {
        body(*moved, reply);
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

}  // namespace

void spawn_signin_forget(Invoke call) { run_task(std::move(call), answering<task_signin_forget>); }
void spawn_signin_mint(Invoke call) { run_task(std::move(call), answering<task_signin_mint>); }
void spawn_signin_share(Invoke call) { run_task(std::move(call), answering<task_signin_share>); }
void spawn_korvel_install(Invoke call) { run_task(std::move(call), answering<task_korvel_install>); }

bool invoke_handler(Invoke& call) {
  auto command = match_command(call.name);
  if (!command) return false;
  switch (*command) {
    case Command::TtsStop: run_queued(call, run_tts_stop); break;
    case Command::TtsSpeak: run_queued(call, run_tts_speak); break;
    case Command::TtsAvailable: run_queued(call, run_tts_available); break;
    case Command::GateOpen: run_now(call, run_gate_open); break;
    case Command::GateShow: run_now(call, run_gate_show); break;
    case Command::AppReady: run_now(call, run_app_ready); break;
    case Command::WindowCtl: run_task(std::move(call), replying<task_window_ctl>); break;
    case Command::OpenWindow: run_task(std::move(call), replying<task_open_window>); break;
    case Command::OpenAppWindow: run_now(call, run_open_app_window); break;
    case Command::SigninMint: spawn_signin_mint(std::move(call)); break;
    case Command::SigninShare: spawn_signin_share(std::move(call)); break;
    case Command::SigninForget: spawn_signin_forget(std::move(call)); break;
    case Command::SigninForgetHere: run_task(std::move(call), answering<task_signin_forget_here>); break;
    case Command::SigninState: run_now(call, run_signin_state); break;
    case Command::UpdateBegin: run_now(call, run_update_begin); break;
    case Command::UpdateChunk: run_now(call, run_update_chunk); break;
    case Command::UpdateInstall: run_now(call, run_update_install); break;
    case Command::KorvelBegin: run_now(call, run_korvel_begin); break;
    case Command::KorvelChunk: run_now(call, run_korvel_chunk); break;
    case Command::KorvelInstall: spawn_korvel_install(std::move(call)); break;
    case Command::KorvelCancel: run_now(call, run_korvel_cancel); break;
    case Command::KorvelInstalled: run_task(std::move(call), answering<task_korvel_installed>); break;
    case Command::KorvelLaunch: run_now(call, run_korvel_launch); break;
  }
  return true;
}
