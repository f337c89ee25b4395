// Test runner. `--child=<mode>` runs one scenario that needs a changed
// process environment (no session bus, no listening platform) and prints
// what happened, one line per step, for the parent test to check.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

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

long long seconds_since(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return (ms.count() + 500) / 1000;
}

// Each request's kind and how long it took, to the nearest second.
int requests_only() {
  signin::HttpClient client = signin::signin_http_client();
  auto timed = [](const char* name, auto call) {
    auto start = std::chrono::steady_clock::now();
    auto r = call();
    std::printf("%s: %s %llds\n", name, r ? "ok" : std::string(signin::net_error_text(r.error())).c_str(),
                seconds_since(start));
  };
  timed("refresh", [&] { return signin::request_refresh(client, "refresh-0123456789abcdef"); });
  timed("ticket", [&] { return signin::request_ticket(client, "access"); });
  timed("client-session", [&] { return signin::request_client_session(client, "ticket"); });
  auto start = std::chrono::steady_clock::now();
  signin::request_logout(client, "refresh-0123456789abcdef");
  std::printf("logout returned after %llds\n", seconds_since(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child=no-bus") == 0) return no_bus();
    if (std::strcmp(argv[i], "--child=requests") == 0) return requests_only();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
