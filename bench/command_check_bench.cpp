// What every command call pays before its body runs: the permission check
// against the table built from the embedded configuration, and the
// dispatcher's name matching. Each benchmark reports the heap allocations it
// made per iteration ("allocs"), counted by the global operator new below;
// the matching makes none, and neither does the check for the panel's address
// (it parses the page address once).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "shell/app_context.h"
#include "appshell/bulk_call_message.h"
#include "appshell/call_message.h"
#include "appshell/responder.h"
#include "shell/dispatcher.h"

// ---- Allocation counting -------------------------------------------------------

namespace {
std::atomic<uint64_t> allocations{0};

void* counted(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* counted_aligned(std::size_t n, std::align_val_t al) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t a = static_cast<std::size_t>(al);
  std::size_t size = (n + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, size ? size : a)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::align_val_t al) { return counted_aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return counted_aligned(n, al); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// Counts the allocations of the timed loop it encloses.
class AllocationScope {
 public:
  explicit AllocationScope(benchmark::State& state)
      : state_(state), start_(allocations.load(std::memory_order_relaxed)) {}
  ~AllocationScope() {
    uint64_t made = allocations.load(std::memory_order_relaxed) - start_;
    double per = state_.iterations() ? double(made) / double(state_.iterations()) : 0.0;
    state_.counters["allocs"] = benchmark::Counter(per);
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

// ---- Fixtures ------------------------------------------------------------------

const appshell::Acl& acl() {
  static const appshell::Context context = build_app_context(embedded_assets());
  return context.acl;
}

constexpr std::string_view kPanel = "https://app.vesko.io/app/sleep";

struct Check {
  std::string_view key, label, address;
  bool expected;
};

// Each case states the answer it expects, so a change in the configuration
// that moves a case onto another path shows as an error, not as a figure.
void BM_AclAllowed(benchmark::State& state, Check c) {
  const appshell::Acl& table = acl();
  const appshell::Origin origin{false, std::string(c.address)};
  if (table.allowed(c.key, c.label, origin) != c.expected) {
    state.SkipWithError("the permission table gives another answer for this case");
    return;
  }
  AllocationScope scope(state);
  for (auto _ : state) {
    std::string_view key = c.key, label = c.label;
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(label);
    bool ok = table.allowed(key, label, origin);
    benchmark::DoNotOptimize(ok);
  }
}

BENCHMARK_CAPTURE(BM_AclAllowed, system_granted, Check{"vesko_korvel_chunk", "main", kPanel, true});
BENCHMARK_CAPTURE(BM_AclAllowed, stock_granted, Check{"window.inner_size", "main", kPanel, true});
BENCHMARK_CAPTURE(BM_AclAllowed, window_glob_granted,
                  Check{"vesko_korvel_chunk", "vesko-battle-7", "https://sub.vesko.io/x", true});
BENCHMARK_CAPTURE(BM_AclAllowed, label_refused, Check{"vesko_korvel_chunk", "vesko-game", kPanel, false});
BENCHMARK_CAPTURE(BM_AclAllowed, origin_refused,
                  Check{"vesko_korvel_chunk", "main", "https://other.test/app/sleep", false});
BENCHMARK_CAPTURE(BM_AclAllowed, never_granted, Check{"window.set_size", "main", kPanel, false});

// Every name of the table, and a few that are near misses, in turn.
constexpr std::array<std::string_view, 28> kNames = {
    "tts_stop", "tts_speak", "tts_available", "vesko_gate_open", "vesko_gate_show", "vesko_app_ready",
    "vesko_window_ctl", "vesko_open_window", "vesko_open_app_window", "vesko_signin_mint",
    "vesko_signin_share", "vesko_signin_forget", "vesko_signin_forget_here", "vesko_signin_state",
    "vesko_update_begin", "vesko_update_chunk", "vesko_update_install", "vesko_korvel_begin",
    "vesko_korvel_chunk", "vesko_korvel_install", "vesko_korvel_cancel", "vesko_korvel_installed",
    "vesko_korvel_launch",
    // Misses: a case change, a one-letter change, a prefix, a stock key, a long name.
    "Vesko_korvel_chunk", "vesko_korvel_chunl", "vesko_korvel", "window.inner_size",
    "vesko_korvel_chunk_and_then_some"};
constexpr size_t kKnownNames = 23;

void BM_MatchCommand(benchmark::State& state) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if ((match_command(kNames[i]) != nullptr) != (i < kKnownNames)) {
      state.SkipWithError("the dispatcher's table differs from the benchmark's names");
      return;
    }
  }
  size_t at = 0;
  AllocationScope scope(state);
  for (auto _ : state) {
    std::string_view name = kNames[at];
    benchmark::DoNotOptimize(name);
    auto command = match_command(name);
    benchmark::DoNotOptimize(command);
    if (++at == kNames.size()) at = 0;
  }
}
BENCHMARK(BM_MatchCommand);

void BM_MatchCommandOne(benchmark::State& state, std::string_view name) {
  AllocationScope scope(state);
  for (auto _ : state) {
    std::string_view n = name;
    benchmark::DoNotOptimize(n);
    auto command = match_command(n);
    benchmark::DoNotOptimize(command);
  }
}
BENCHMARK_CAPTURE(BM_MatchCommandOne, korvel_chunk, std::string_view("vesko_korvel_chunk"));
BENCHMARK_CAPTURE(BM_MatchCommandOne, unknown, std::string_view("vesko_korvel_chunl"));

// A name outside the table: the dispatcher declines it without answering.
void BM_InvokeUnknown(benchmark::State& state) {
  appshell::Invoke call{"vesko_not_a_command", appshell::Json::object(), {}, nullptr, {}};
  AllocationScope scope(state);
  for (auto _ : state) {
    bool taken = invoke_handler(call);
    benchmark::DoNotOptimize(taken);
  }
}
BENCHMARK(BM_InvokeUnknown);

// A quick command answered on the spot (its probe is cached after the first
// call): a new one-time answer per call, as the bridge makes, then the
// dispatch and the answer's JSON text.
void BM_InvokeTtsAvailable(benchmark::State& state) {
  appshell::Invoke call{"tts_available", appshell::Json::object(), {}, nullptr, {}};
  uint64_t answers = 0;
  auto sink = [&answers](bool ok, std::string text) { answers += ok && !text.empty(); };
  call.answer = appshell::make_responder(sink);
  invoke_handler(call);  // probes for the speech program once
  answers = 0;
  {
    AllocationScope scope(state);
    for (auto _ : state) {
      call.answer = appshell::make_responder(sink);
      bool taken = invoke_handler(call);
      benchmark::DoNotOptimize(taken);
    }
  }
  if (answers != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_InvokeTtsAvailable);

// The whole way of one call through the bridge but WebKit: the posted text
// read, the sender's document and the permissions checked, the call built
// and dispatched.
void BM_BridgeCall(benchmark::State& state) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string text = R"({"key":")" + key +
                           R"(","origin":"https://app.vesko.io","cmd":"tts_available","args":{}})";
  const appshell::Acl& table = acl();
  const appshell::Origin origin{false, std::string(kPanel)};
  uint64_t answers = 0;
  auto sink = [&answers](bool ok, std::string) { answers += ok; };
  {
    AllocationScope scope(state);
    for (auto _ : state) {
      auto message = appshell::parse_call_message(text, key);
      if (!message || !appshell::origin_matches(message->origin, kPanel) ||
          !table.allowed(message->name, "main", origin)) {
        state.SkipWithError("the call was refused");
        break;
      }
      appshell::Invoke call{std::move(message->name), std::move(message->body), {}, nullptr,
                            appshell::make_responder(sink)};
      bool taken = invoke_handler(call);
      benchmark::DoNotOptimize(taken);
    }
  }
  if (!state.error_occurred() && answers != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_BridgeCall);

}  // namespace

namespace {

// A chunk call as the Korvel page sends it (2 MiB of package in 2.7 MiB of
// base64 text): the message read the bulk way and its `data` member found,
// up to where the decoder takes over. Bytes are the message's.
void BM_BulkChunkCallRead(benchmark::State& state) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string data((size_t{2} << 20) / 3 * 4, 'Q');
  std::string text = R"({"key":")" + key + R"(","origin":"https://app.vesko.io","cmd":"vesko_korvel_chunk","args":{"data":")" +
                     data + R"("}})";
  const size_t size = text.size();
  text.append(64, '\0');  // the room a reader may look into, as the bridge's buffer has
  for (auto _ : state) {
    auto message = appshell::parse_bulk_call_message(text.data(), size, text.size(), key);
    if (!message) {
      state.SkipWithError("the call was refused");
      break;
    }
    auto member = std::get<appshell::BulkArgs>(message->body).string_member("data");
    if (!member || member->text().size() != data.size()) {
      state.SkipWithError("data was not found");
      break;
    }
    benchmark::DoNotOptimize(member->text().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_BulkChunkCallRead)->Unit(benchmark::kMicrosecond);

}  // namespace
