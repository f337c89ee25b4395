// The async runtime: answers, fault texts, and that stuck blocking work
// holds up neither other tasks nor the end of the process.
#include "appshell/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Outcome = std::expected<void, std::string>;

// A safety limit for waits, not a speed goal: a failing runtime must fail
// the test instead of hanging it.
constexpr auto kPatience = 60s;

// An empty result means that time ran out; a fault of the work itself arrives inside T, so the two
// stay apart.
template <class T>
std::optional<T> await(std::future<T>& f) {
  if (f.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
  return f.get();
}

Outcome outcome_of(std::function<void()> work) {
  // Shared with the done callback because the caller may give up first: an answer that comes after
  // the time limit must still find a living promise.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  appshell::spawn_blocking_raw(std::move(work), [promise](Outcome r) { promise->set_value(std::move(r)); });
  auto got = await(future);
  // Running out of time is turned into an ordinary error, so a test sees "no answer" in its
  // failure text and does not hang.
  if (!got) return std::unexpected(std::string("no answer"));
  return *got;
}

// A gate that blocking work can wait on until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    // The predicate covers both orders: a job that arrives after release finds open already true
    // and does not sleep, and a spurious wake-up goes back to waiting.
    cv.wait(lock, [this] { return open; });
  }
};

// Takes the number out of a fault text: "task 12 faulted: a" gives 12. Text of another shape gives
// 0, which the test of the numbering rules out first.
std::uint64_t task_number(const std::string& text) {
  std::smatch m;
  static const std::regex number("^task ([0-9]+) ");
  if (!std::regex_search(text, m, number)) return 0;
  return std::stoull(m[1]);
}

TEST(Runtime, SpawnRunsTheTaskOnAnotherThread) {
  std::promise<std::thread::id> ran;
  auto f = ran.get_future();
  appshell::spawn([&ran] { ran.set_value(std::this_thread::get_id()); });
  auto id = await(f);
  ASSERT_TRUE(id.has_value());
  // Running the task inside spawn itself would satisfy the future as well; only the differing
  // thread shows that it was handed over.
  EXPECT_NE(*id, std::this_thread::get_id());
}

TEST(Runtime, BlockingWorkRunsAndThenDone) {
  std::atomic<bool> worked{false};
  auto r = outcome_of([&] { worked = true; });
  EXPECT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(worked);
}

TEST(Runtime, DoneRunsOffTheBlockingThread) {
  std::promise<std::pair<std::thread::id, std::thread::id>> ids;
  auto f = ids.get_future();
  // The work writes the id and done reads it afterwards on another thread. No lock is needed,
  // because done is called only once the work has ended.
  auto work_id = std::make_shared<std::thread::id>();
  appshell::spawn_blocking_raw([work_id] { *work_id = std::this_thread::get_id(); },
                               [&ids, work_id](Outcome) { ids.set_value({*work_id, std::this_thread::get_id()}); });
  auto got = await(f);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->first, got->second);
  // Done must run on neither the blocking thread nor the thread that asked for the work, hence two
  // comparisons.
  EXPECT_NE(got->second, std::this_thread::get_id());
}

TEST(Runtime, TypedBlockingWorkHandsItsValueOn) {
  std::promise<std::expected<std::vector<int>, std::string>> p;
  auto f = p.get_future();
  appshell::spawn_blocking<std::vector<int>>([] { return std::vector<int>{1, 2, 3}; },
                                             [&p](std::expected<std::vector<int>, std::string> r) { p.set_value(r); });
  auto got = await(f);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  // Two layers are opened here: the optional from await, which is empty on a timeout, and the
  // expected, which holds an error if the work threw.
  EXPECT_EQ(**got, (std::vector<int>{1, 2, 3}));
}

TEST(Runtime, FaultTexts) {
  struct Case {
    const char* what;
    std::function<void()> work;
    std::string pattern;
  };
  // The colon and what follows it appear only with a message: an empty what() and a thrown int,
  // which has no what(), both end the text at "faulted".
  const std::vector<Case> cases = {
      {"message", [] { throw std::runtime_error("disk on fire"); }, "^task [0-9]+ faulted: disk on fire$"},
      {"empty message", [] { throw std::runtime_error(""); }, "^task [0-9]+ faulted$"},
      {"no std::exception", [] { throw 42; }, "^task [0-9]+ faulted$"},
  };
  for (const auto& c : cases) {
    auto r = outcome_of(c.work);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(std::regex_match(r.error(), std::regex(c.pattern))) << c.what << ": " << r.error();
  }
}

TEST(Runtime, TypedWorkThatThrowsGivesTheFaultText) {
  std::promise<std::expected<int, std::string>> p;
  auto f = p.get_future();
  // No int exists to hand on after the throw, so the typed form has to pass the error through in
  // the same words as the raw one.
  appshell::spawn_blocking<int>([]() -> int { throw std::logic_error("bad"); },
                                [&p](std::expected<int, std::string> r) { p.set_value(r); });
  auto got = await(f);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(std::regex_match(got->error(), std::regex("^task [0-9]+ faulted: bad$"))) << got->error();
}

TEST(Runtime, TaskNumbersAreProcessWideAndIncrease) {
  auto first = outcome_of([] { throw std::runtime_error("a"); });
  appshell::spawn([] {});
  auto second = outcome_of([] { throw std::runtime_error("b"); });
  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_GT(task_number(first.error()), 0u);
  // Only the order is checked, not a step of one, because other tasks, such as the spawn in
  // between, may take numbers too.
  EXPECT_GT(task_number(second.error()), task_number(first.error()));
}

TEST(Runtime, FaultsLeaveThePoolsWorking) {
  // An exception that leaves a thread's function ends the whole process, so the runtime has to
  // catch those of tasks and those of done callbacks. Afterwards a plain task and a blocking job
  // are run to show that both kinds of work still go through.
  for (int i = 0; i < 8; ++i) appshell::spawn([] { throw std::runtime_error("task fault"); });
  for (int i = 0; i < 8; ++i)
    appshell::spawn_blocking_raw([] {}, [](Outcome) { throw std::runtime_error("done fault"); });
  std::promise<void> p;
  auto f = p.get_future();
  appshell::spawn([&p] { p.set_value(); });
  EXPECT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(outcome_of([] {}).has_value());
}

// More stuck blocking jobs than there are workers: quick tasks and other
// blocking work still get through while they wait.
TEST(Runtime, StuckBlockingWorkDelaysNoOtherTask) {
  // Shared with the pool threads, so an early test failure leaves nothing
  // dangling; the guard lets the stuck jobs go on every path.
  auto gate = std::make_shared<Gate>();
  auto stuck_done = std::make_shared<std::atomic<int>>(0);
  // Its destructor also runs when an ASSERT returns early, which would otherwise leave eight pool
  // threads waiting on the gate.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  } release{gate};
  constexpr int kStuck = 8;
  for (int i = 0; i < kStuck; ++i)
    appshell::spawn_blocking_raw([gate] { gate->wait(); }, [stuck_done](Outcome) { ++*stuck_done; });

  auto quick = std::make_shared<std::promise<void>>();
  auto quick_f = quick->get_future();
  appshell::spawn([quick] { quick->set_value(); });
  EXPECT_EQ(quick_f.wait_for(kPatience), std::future_status::ready);

  // A task that itself waits on blocking work answers while the others hang.
  auto chained = std::make_shared<std::promise<Outcome>>();
  auto chained_f = chained->get_future();
  // The task only hands its work on and returns, so the answer needs a blocking thread beyond the
  // eight that are stuck, and then a free thread to run done.
  appshell::spawn([chained] {
    appshell::spawn_blocking_raw([] {}, [chained](Outcome r) { chained->set_value(r); });
  });
  auto chained_r = await(chained_f);
  ASSERT_TRUE(chained_r.has_value());
  EXPECT_TRUE(chained_r->has_value());
  // Proves that the jobs were still stuck while the others answered; had the gate been open, the
  // checks above would show nothing.
  EXPECT_EQ(stuck_done->load(), 0);

  gate->release();
  // 6000 rounds of 10 ms make 60 s, the same limit as kPatience.
  for (int i = 0; i < 6000 && stuck_done->load() < kStuck; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stuck_done->load(), kStuck);
}

// Linux keeps one entry per thread of the process in /proc/self/task, so the number of entries is
// the number of threads, the calling one included.
int thread_count() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Start-up stays lean: no pool thread exists before the runtime is used.
TEST(RuntimeProcess, PoolsStartOnFirstUse) {
  // The child has to be a fresh run of the binary: it expects exactly one thread before the first
  // spawn, and more than one after it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int before = thread_count();
        std::promise<void> p;
        appshell::spawn([&p] { p.set_value(); });
        p.get_future().wait();
        int after = thread_count();
        std::exit(before == 1 && after > 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Work stuck for good must not keep the process from ending.
TEST(RuntimeProcess, StuckBlockingWorkDoesNotHoldUpExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> started;
        appshell::spawn_blocking_raw(
            [&started] {
              // Signalled from inside the work, so exit is called while the job is surely running
              // and not merely queued. A runtime that joined its threads on the way out would wait
              // for this loop without end.
              started.set_value();
              for (;;) std::this_thread::sleep_for(1h);
            },
            [](Outcome) {});
        started.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
