// The async runtime: a small worker pool for command tasks and a larger
// blocking pool for the slow work those tasks wait on (lock waits, D-Bus,
// HTTPS, copies, child processes). A task never blocks a worker on slow
// work: it hands the work to the blocking pool with a continuation.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace appshell {

// Starts `task` detached on the worker pool.
void spawn(std::function<void()> task);

// Runs `work` on the blocking pool and then `done` on the worker pool. `done`
// gets the value, or the failed-worker text when `work` threw:
// "task <n> faulted: <message>" (or "task <n> faulted" without one), or
// "task <n> was cancelled" when the runtime shut down before it ran.
void spawn_blocking_raw(std::function<void()> work, std::function<void(std::expected<void, std::string>)> done);

// Jobs posted to one queue run on the blocking pool one at a time, in the
// order they were posted. A job that throws is logged and the next one runs.
class SerialQueue {
 public:
  SerialQueue();
  void post(std::function<void()> job);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

template <class T>
void spawn_blocking(std::function<T()> work, std::function<void(std::expected<T, std::string>)> done) {
  auto slot = std::make_shared<std::optional<T>>();
  spawn_blocking_raw([work = std::move(work), slot] { slot->emplace(work()); },
                     [slot, done = std::move(done)](std::expected<void, std::string> r) {
                       if (r) done(std::move(**slot));
                       else done(std::unexpected(std::move(r.error())));
                     });
}

}  // namespace appshell
