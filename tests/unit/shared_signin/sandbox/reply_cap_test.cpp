// A reply body over the size cap is refused as bad-reply, and the client
// stops reading at the cap instead of taking in the whole body.

#include <chrono>
#include <thread>

#include "fixture.h"
#include "shared_signin/net.h"

using namespace std::chrono_literals;
using fake::Json;
using signin::NetError;
using signin::kMaxReplyBytes;

namespace {

constexpr size_t kHuge = size_t{32} << 20;
// What the client took, counted by the platform: the cap plus what the
// two ends' socket buffers held when the client stopped (the platform's own
// is kept small).
constexpr size_t kTakenAtMost = 4 * kMaxReplyBytes;

// The ticket request's log entry once the platform has finished answering.
Json finished_ticket_request() {
  auto until = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto requests = fake::requests_to("/api/sso/ticket");
    if (requests.size() == 1 && requests[0].value("done", false)) return requests[0];
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the platform never finished the answer";
      return Json::object();
    }
    std::this_thread::sleep_for(20ms);
  }
}

// A ticket reply of exactly `size` bytes.
std::string ticket_reply_of_size(size_t size) {
  std::string head = "{\"ticket\":\"0123456789abcdef\",\"pad\":\"";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class RequestsReplyCap : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  signin::HttpClient client = signin::signin_http_client();
};

TEST_F(RequestsReplyCap, ThirtyTwoMegabytesOfBracketsAreRefusedAtTheCap) {
  struct Case {
    const char* framing;
    Json options;
    size_t taken_at_most;
  };
  const Case cases[] = {
      // Refused once the length is known, before the body is read.
      {"content-length", Json::object(), kMaxReplyBytes},
      {"chunked", {{"chunked", true}}, kTakenAtMost},
      {"no length", {{"no_length", true}}, kTakenAtMost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framing);
    fake::reset();
    Json route = {{"path", "/api/sso/ticket"}, {"size", kHuge},         {"fill", "["},
                  {"chunk_size", 65536},        {"send_buffer", 65536}, {"headers", {{"Content-Type", "application/json"}}}};
    route.update(c.options);
    fake::route(route);
    auto r = signin::request_ticket(client, "access");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), NetError::BadReply);
    Json entry = finished_ticket_request();
    EXPECT_LT(entry.value("sent", kHuge), c.taken_at_most);
  }
}

TEST_F(RequestsReplyCap, AReplyUpToTheCapIsRead) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    fake::reset();
    fake::route({{"path", "/api/sso/ticket"}, {"body", ticket_reply_of_size(kMaxReplyBytes)}, {"chunked", chunked},
                 {"chunk_size", 65536}, {"times", 1}});
    fake::route({{"path", "/api/sso/ticket"}, {"body", ticket_reply_of_size(kMaxReplyBytes + 1)},
                 {"chunked", chunked}, {"chunk_size", 65536}, {"times", 1}});
    // The newest route answers first.
    auto over = signin::request_ticket(client, "access");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), NetError::BadReply);
    auto at_cap = signin::request_ticket(client, "access");
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(*at_cap, "0123456789abcdef");
  }
}

TEST_F(RequestsReplyCap, TheCapDoesNotTurnARefusalIntoABadReply) {
  fake::route({{"path", "/api/sso/ticket"}, {"status", 403}, {"size", kHuge}, {"chunk_size", 65536}});
  auto r = signin::request_ticket(client, "access");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetError::Refused);
}

}  // namespace
