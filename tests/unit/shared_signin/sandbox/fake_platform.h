// Test-side client of the fake platform's control API ($FAKE_PLATFORM_CONTROL)
// and small helpers shared by the tests that run inside the sandbox.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake {

using Json = nlohmann::json;

// Clears routes and the request log.
void reset();
// Overrides one path's answer: {"path": ..., "status": ..., "body"/"json": ...,
// "delay_headers_ms": ..., "delay_body_ms": ..., "times": ...}.
void route(const Json& answer);
// Every request the platform received since the last reset.
Json log();
// The requests to one path.
std::vector<Json> requests_to(const std::string& path);
// A route's "hold_headers"/"hold_body" names a hold where its answer waits
// until released; releasing it lets every such answer go, now and later.
void release(const std::string& hold);
// {"reached", "waiting", "released"} of a hold.
Json held(const std::string& hold);

}  // namespace fake

namespace sandbox {

// Runs a shell command; gives its exit status and its standard output.
struct Run {
  int status;
  std::string out;
};
Run sh(const std::string& command);
// Runs this test binary again with `--child=<mode>` through `prefix` (a shell
// snippet such as "env -u X"); gives the child's exit status and output.
Run rerun_as_child(const std::string& mode, const std::string& prefix);

}  // namespace sandbox
