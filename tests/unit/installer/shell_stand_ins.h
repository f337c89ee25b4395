// Recording stand-ins for the parts of the shell that the updater uses: the
// caller check, App::emit, App::exit and the clean-up before exit.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace stand_in {

struct Event {
  std::string name;
  nlohmann::json payload;
  std::string text;  // the payload as sent
};

inline std::atomic<bool> main_caller{true};

inline std::mutex mutex;
inline std::vector<Event> events;
inline bool emit_fails = false;
inline std::function<void()> on_emit;  // runs inside App::emit

inline std::atomic<int> exit_calls{0};
inline std::atomic<int> exit_code{-1000};
inline std::atomic<bool> exit_fails{false};

inline void reset() {
  main_caller = true;
  std::lock_guard lock(mutex);
  events.clear();
  emit_fails = false;
  on_emit = nullptr;
  exit_calls = 0;
  exit_code = -1000;
  exit_fails = false;
}

}  // namespace stand_in
