// The sign-in commands of the page. Tasks are called on a worker thread and
// answer through `reply`.
#pragma once

#include <string>

#include "appshell/app.h"
#include "common/command_result.h"

void vesko_signin_mint(appshell::Window window, std::string access, Reply reply);
void vesko_signin_share(appshell::Window window, std::string ticket, Reply reply);
void vesko_signin_forget(Reply reply);
void vesko_signin_forget_here(appshell::Window window, Reply reply);
// Runs at once on the main thread.
CommandResult vesko_signin_state(appshell::Window& window);
