// Placeholder until the shared sign-in is wired in.
#include "signin_glue.h"

void run_signin_mode_if_asked(int, char**) {}
std::string signin_startup_address(const std::string& start_address) { return start_address; }
bool signin_enabled() { return false; }
void start_signed_out_checks(appshell::Window, const std::string&) {}
