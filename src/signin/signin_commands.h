// The sign-in commands of the page. Each is called on a worker thread and
// answers through `reply`.
#pragma once

#include <string>

#include "appshell/app.h"
#include "common/command_result.h"

void vesko_signin_mint(appshell::Window window, std::string access, Reply reply);
void vesko_signin_share(appshell::Window window, std::string ticket, Reply reply);
void vesko_signin_forget(Reply reply);
void vesko_signin_forget_here(appshell::Window window, Reply reply);
// Reads the store on the blocking pool; the main thread never waits for it.
void vesko_signin_state(appshell::Window window, Reply reply);
