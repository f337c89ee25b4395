// The command dispatcher: the system's command table behind the script bridge.
#pragma once

#include <optional>
#include <string_view>

#include "appshell/app.h"

enum class Command {
  TtsStop,
  TtsSpeak,
  TtsAvailable,
  GateOpen,
  GateShow,
  AppReady,
  WindowCtl,
  OpenWindow,
  OpenAppWindow,
  SigninMint,
  SigninShare,
  SigninForget,
  SigninForgetHere,
  SigninState,
  UpdateBegin,
  UpdateChunk,
  UpdateInstall,
  KorvelBegin,
  KorvelChunk,
  KorvelInstall,
  KorvelCancel,
  KorvelInstalled,
  KorvelLaunch,
};

// Exact, case-sensitive and allocation-free; nothing for a name outside the table.
std::optional<Command> match_command(std::string_view name);

// True when the name is in the table (the call is then answered, now or by a
// task); false leaves the call unanswered for the shell's not-found reply.
bool invoke_handler(appshell::Invoke& call);

// Each moves the whole call into a detached task of the async runtime.
void spawn_signin_forget(appshell::Invoke call);
void spawn_signin_mint(appshell::Invoke call);
void spawn_signin_share(appshell::Invoke call);
void spawn_korvel_install(appshell::Invoke call);
