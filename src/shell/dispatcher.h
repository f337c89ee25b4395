// The command dispatcher: the system's command table behind the script bridge.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "appshell/app.h"
#include "common/command_result.h"

// Where a command runs once its name has matched.
enum class Runs {
  AtOnce,         // to completion on the thread that delivered the call
  OnSpeechQueue,  // on the speech queue: one at a time, answered in the order they came
  AsTask,         // as a detached task of the async runtime
};

// A runner decodes the call's parameters and runs the command's body. One
// that runs at once (or on the speech queue) gives the answer; a task's
// runner answers through `reply` and gives back only a decoding failure,
// which then is the answer.
using QuickRunner = CommandResult (*)(appshell::Invoke& call);
using TaskRunner = std::expected<void, std::string> (*)(appshell::Invoke& call, const Reply& reply);

// One row of the command table.
struct Command {
  std::string_view name;
  Runs runs;
  QuickRunner quick = nullptr;  // AtOnce and OnSpeechQueue
  TaskRunner task = nullptr;    // AsTask
};

// Every command of the system, one row each.
std::span<const Command> command_table();

// The row of `name`: exact, case-sensitive and allocation-free; null for a
// name outside the table.
const Command* match_command(std::string_view name);

// True when the name is in the table (the call is then answered, now or by a
// task); false leaves the call unanswered for the shell's not-found reply.
bool invoke_handler(appshell::Invoke& call);
