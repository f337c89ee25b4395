// What the dispatcher answers before any command body runs: names outside
// the table, and argument errors of the quick commands.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "printable.h"
#include "appshell/responder.h"
#include "shell/dispatcher.h"

namespace {

// Speech commands answer from their queue's thread, the others at once.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  // Set under the mutex together with `ok` and `text`, so a test that has seen it through `wait`
  // can read those two without locking.
  bool given = false;
  bool ok = false;
  std::string text;

  // True once answered, waiting a little for an answer from another thread.
  bool wait() {
    std::unique_lock lock(mutex);
    // The predicate covers an answer given before the wait began as well as spurious wakeups.
    // After 60 seconds without an answer the result is false.
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return given; });
  }
};

// The responder's callback shares ownership of the answer, so a reply that comes after a test has
// given up still writes to live memory.
appshell::Invoke make_call(std::string name, decltype(appshell::Invoke::body) body, std::shared_ptr<Answer> answer) {
  appshell::Invoke call;
  call.name = std::move(name);
  call.body = std::move(body);
  call.answer = appshell::make_responder([answer](bool ok, std::string text) {
    std::lock_guard lock(answer->mutex);
    answer->given = true;
    answer->ok = ok;
    answer->text = std::move(text);
    answer->changed.notify_all();
  });
  return call;
}

// For an unknown name the handler returns false and leaves the responder untouched, so the caller
// can still answer the call itself. Case and a trailing blank count as part of the name.
TEST(InvokeHandler, NamesOutsideTheTableAreLeftUnanswered) {
  for (const char* name : {"wyla_devtools", "wyla_private_window", "wyla_set_options", "tts_spea", "TTS_STOP",
                           "tts_stop ", ""}) {
    auto answer = std::make_shared<Answer>();
    auto call = make_call(name, nlohmann::json::object(), answer);
    EXPECT_FALSE(invoke_handler(call)) << name;
    EXPECT_FALSE(call.answer.answered()) << name;
  }
}

struct ArgumentCase {
  const char* name;
  const char* body;
  const char* error;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name << " " << printable(c.body); }

class QuickArgumentError : public ::testing::TestWithParam<ArgumentCase> {};

// The handler returns true even for bad arguments: the result tells that the name was taken, and
// the error travels through the responder.
TEST_P(QuickArgumentError, AnswersTheDecodingError) {
  const ArgumentCase& c = GetParam();
  auto answer = std::make_shared<Answer>();
  auto call = make_call(c.name, nlohmann::json::parse(c.body), answer);
  EXPECT_TRUE(invoke_handler(call));
  // Must stop the test on a timeout, as the fields below are read without the lock.
  ASSERT_TRUE(answer->wait());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text, c.error);
}

// The cases for `rate` and `lang` carry a valid `text`, so that the missing-text error doesn't
// hide theirs. In the last case the unknown key `file` is ignored and only the missing `path` is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Calls, QuickArgumentError,
    ::testing::Values(
        ArgumentCase{"tts_speak", "{}",
                     "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        ArgumentCase{"tts_speak", R"({"text":"hello","rate":"fast"})",
                     "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected f32"},
        ArgumentCase{"tts_speak", R"({"text":"hello","lang":7})",
                     "invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string"},
        ArgumentCase{"vesko_open_app_window", R"({"url":null})",
                     "invalid args `url` for command `vesko_open_app_window`: invalid type: null, expected a string"},
        ArgumentCase{"vesko_korvel_launch", R"({"file":"/x"})",
                     "invalid args `path` for command `vesko_korvel_launch`: command vesko_korvel_launch missing "
                     "required key path"}));

// The bytes are never read as text, although they spell "hi"; `text` is the key named in the
// error.
TEST(InvokeHandler, BytesBodyRefusesTheFirstJsonArgument) {
  auto answer = std::make_shared<Answer>();
  auto call = make_call("tts_speak", std::vector<uint8_t>{'h', 'i'}, answer);
  EXPECT_TRUE(invoke_handler(call));
  ASSERT_TRUE(answer->wait());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text,
            "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text but the IPC "
            "call used a bytes payload");
}

}  // namespace
