/*
 * Checks that a call gets exactly one answer however its handle is copied, shared between threads
 * or dropped. The answers go into a recording sink, and the tests count them after the handles'
 * scope has ended, because dropping the last copy may itself produce an answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "appshell/responder.h"

namespace appshell {
namespace {

// The sink keeps a pointer to this object, so it has to outlive every responder made from it; the
// inner scopes in the tests see to that. The lock is there for the test with racing threads.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> got;
  Responder::Impl::Sink sink() {
    return [this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      got.emplace_back(ok, std::move(text));
    };
  }
};

TEST(Responder, OnlyTheFirstAnswerCounts) {
  Answers a;
  {
    Responder r = make_responder(a.sink());
    Responder copy = r;
    EXPECT_FALSE(r.answered());
    r.resolve(Json{{"x", 1}});
    copy.reject("late");
    r.resolve(2);
    EXPECT_TRUE(copy.answered());
  }
  // Counted after both handles are gone, which shows that dropping an answered handle adds
  // nothing.
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_TRUE(a.got[0].first);
  EXPECT_EQ(Json::parse(a.got[0].second), Json({{"x", 1}}));
}

TEST(Responder, RejectCarriesThePlainText) {
  Answers a;
  make_responder(a.sink()).reject("Command x not found");
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0], std::make_pair(false, std::string("Command x not found")));
}

TEST(Responder, LastCopyDroppedUnansweredRejects) {
  Answers a;
  {
    Responder r = make_responder(a.sink());
    Responder copy = r;
    { Responder third = copy; }
    EXPECT_TRUE(a.got.empty());  // copies still alive
  }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0], std::make_pair(false, std::string(kNoAnswer)));
}

// The byte 0xFF is never valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so the call
// still resolves.
TEST(Responder, ResolvedValuesWithBadUtf8StillSerialise) {
  Answers a;
  make_responder(a.sink()).resolve(Json(std::string("a\xff" "b")));
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_TRUE(a.got[0].first);
  EXPECT_EQ(Json::parse(a.got[0].second), Json("a\xEF\xBF\xBD" "b"));
}

// Each thread holds its own copy; odd numbers resolve and even ones reject. Which one wins is left
// open, only the count is checked.
TEST(Responder, RacingThreadsGiveOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Answers a;
    {
      Responder r = make_responder(a.sink());
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i)
        threads.emplace_back([r, i] {
          if (i % 2) r.resolve(i);
          else r.reject("e" + std::to_string(i));
        });
      for (auto& t : threads) t.join();
    }
    ASSERT_EQ(a.got.size(), 1u);
  }
}

// A handle without a call behind it ignores answers and reports itself as answered.
TEST(Responder, EmptyHandleIsHarmless) {
  Responder r;
  r.resolve(1);
  r.reject("x");
  EXPECT_TRUE(r.answered());
}

}  // namespace
}  // namespace appshell
