// Test runner. `--child=<mode>` runs one scenario that needs a changed
// process environment (no session bus, no listening platform) and prints
// what happened, one line per step, for the parent test to check.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/context.h"
#include "shared_signin/net.h"
#include "shared_signin/signout.h"
#include "shared_signin/stamp.h"
#include "shared_signin/startup.h"
#include "shared_signin/vault.h"

namespace {

int no_bus() {
  auto key = signin::vault_key();
  auto read = signin::read_shared_record(key);
  std::printf("read: %s\n", read ? "ok" : "error");
  auto write = signin::write_shared_record(key, "{}");
  std::printf("write: %s\n", write ? "ok" : "error");
  auto del = signin::delete_shared_record(key);
  std::printf("delete: %s\n", del ? "ok" : "error");
  signin::SharedSignin ctx = signin::make_shared_signin();
  int64_t before = signin::read_signed_out_at(ctx.dir);
  auto out = signin::sign_out_shared(ctx);
  std::printf("signout: %s\n", out ? "ok" : out.error().to_string().c_str());
  std::printf("stamp unchanged: %s\n", signin::read_signed_out_at(ctx.dir) == before ? "yes" : "no");
  std::fflush(stdout);
  std::string address = signin::startup_handoff("https://app.vesko.io/app/sleep");
  std::printf("address: %s\n", address.c_str());
  return 0;
}

long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Each request's kind and how long it took, with a client of the given
// connect and request time-outs (ms). The requests run side by side, each on
// a client of its own, and are printed in a fixed order.
int requests_only(long long connect_ms, long long request_ms) {
  signin::HttpSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(connect_ms);
  settings.request_timeout = std::chrono::milliseconds(request_ms);
  auto kind = [](const auto& r) { return r ? std::string("ok") : std::string(signin::net_error_text(r.error())); };
  std::vector<std::function<std::string()>> calls{
      [&] { signin::HttpClient c(settings); return kind(signin::request_refresh(c, "refresh-0123456789abcdef")); },
      [&] { signin::HttpClient c(settings); return kind(signin::request_ticket(c, "access")); },
      [&] { signin::HttpClient c(settings); return kind(signin::request_client_session(c, "ticket")); },
      [&] {
        signin::HttpClient c(settings);
        signin::request_logout(c, "refresh-0123456789abcdef");
        return std::string("returned");
      }};
  const char* names[] = {"refresh", "ticket", "client-session", "logout"};
  std::vector<std::string> lines(calls.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < calls.size(); ++i)
    threads.emplace_back([&, i] {
      auto start = std::chrono::steady_clock::now();
      std::string k = calls[i]();
      lines[i] = std::string(names[i]) + ": " + k + " " + std::to_string(ms_since(start)) + " ms";
    });
  for (auto& t : threads) t.join();
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child=no-bus") == 0) return no_bus();
    long long connect_ms = 0, request_ms = 0;
    if (std::sscanf(argv[i], "--child=requests:%lld:%lld", &connect_ms, &request_ms) == 2)
      return requests_only(connect_ms, request_ms);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
