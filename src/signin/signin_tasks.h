// The blocking work of the sign-in commands. Each call builds its own
// sign-in context for `dir`; nothing carries over between calls. They log
// their outcome and never log a token or a ticket.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "shared_signin/signout.h"

// Turns the panel's access token into a shared record (ticket, then client
// session, under the device lock).
std::expected<void, signin::SigninError> mint_task(const std::filesystem::path& dir, const std::string& access);
// Adopts a hand-off ticket into a shared record.
std::expected<void, signin::SigninError> adopt_task(const std::filesystem::path& dir, const std::string& ticket);
// The shared sign-out: true when a record was removed. With `seen`, the
// stamp it writes counts as seen before another check can read it.
std::expected<bool, signin::SigninError> forget_task(const std::filesystem::path& dir,
                                                     std::atomic<int64_t>* seen = nullptr);
