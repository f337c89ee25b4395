// Two asio thread pools: a few workers for command tasks and a larger pool
// for the blocking work they hand off, so one stuck lock wait or network call
// never holds up another task's answer.
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include "appshell/runtime.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

namespace appshell {
namespace {

constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kBlockingThreads = 32;

// Created on first use, so start-up pays nothing, and never destroyed: a
// destructor would join the threads, and a job stuck in a blocking call must
// not hold up the end of the process.
asio::thread_pool& worker_pool() {
  static auto* pool = new asio::thread_pool(kWorkerThreads);
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

std::atomic<std::uint64_t> task_counter{0};

std::uint64_t next_task_number() { return task_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

std::string faulted_text(std::uint64_t task, std::exception_ptr fault) {
  std::string message;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  std::string text = "task " + std::to_string(task) + " faulted";
  if (!message.empty()) text += ": " + message;
  return text;
}

std::string cancelled_text(std::uint64_t task) { return "task " + std::to_string(task) + " was cancelled"; }

// Nothing may escape into a pool thread: asio would end the process.
void log_fault(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

using Done = std::function<void(std::expected<void, std::string>)>;

void run_done(const Done& done, std::expected<void, std::string> outcome, std::uint64_t task) {
  try {
    if (done) done(std::move(outcome));
  } catch (...) {
    log_fault(faulted_text(task, std::current_exception()));
  }
}

// One blocking job on its way through the pools. When a pool drops the job
// without running it, its destructor still gives `done` its answer.
class BlockingJob {
 public:
  BlockingJob(std::uint64_t task, std::function<void()> work, Done done)
      : state_(std::make_unique<State>(State{task, std::move(work), std::move(done)})) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    if (state_) run_done(state_->done, std::unexpected(cancelled_text(state_->task)), state_->task);
  }

  void operator()() {
    auto state = std::move(state_);
    std::expected<void, std::string> outcome;
    try {
      state->work();
    } catch (...) {
      outcome = std::unexpected(faulted_text(state->task, std::current_exception()));
    }
    state->work = nullptr;  // let go of what the work held before answering
    deliver(std::move(state), std::move(outcome));
  }

 private:
  struct State {
    std::uint64_t task;
    std::function<void()> work;
    Done done;
  };

  static void deliver(std::unique_ptr<State> state, std::expected<void, std::string> outcome) {
    auto shared = std::shared_ptr<State>(std::move(state));
    try {
      asio::post(worker_pool(), [shared, outcome]() mutable {
        run_done(shared->done, std::move(outcome), shared->task);
      });
    } catch (...) {
      // No worker to take it: answer here rather than never.
      run_done(shared->done, std::move(outcome), shared->task);
    }
  }

  std::unique_ptr<State> state_;
};

}  // namespace

void spawn(std::function<void()> task) {
  std::uint64_t number = next_task_number();
  asio::post(worker_pool(), [number, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      log_fault(faulted_text(number, std::current_exception()));
    }
  });
}

void spawn_blocking_raw(std::function<void()> work, std::function<void(std::expected<void, std::string>)> done) {
  asio::post(blocking_pool(), BlockingJob(next_task_number(), std::move(work), std::move(done)));
}

struct SerialQueue::Impl {
  asio::strand<asio::thread_pool::executor_type> strand{asio::make_strand(blocking_pool().get_executor())};
};

SerialQueue::SerialQueue() : impl_(std::make_shared<Impl>()) {}

void SerialQueue::post(std::function<void()> job) {
  std::uint64_t number = next_task_number();
  asio::post(impl_->strand, [number, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      log_fault(faulted_text(number, std::current_exception()));
    }
  });
}

}  // namespace appshell
