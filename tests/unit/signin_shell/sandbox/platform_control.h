// The fake platform's control API ($FAKE_PLATFORM_CONTROL), for the tests
// that run inside the test sandbox.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

using Json = nlohmann::json;

void reset();
// Overrides one path's answer ({"path", "status", "json"/"body", ...}).
void route(const Json& spec);
// The requests made to `path` since the last reset.
std::vector<Json> requests_to(const std::string& path);

}  // namespace platform
