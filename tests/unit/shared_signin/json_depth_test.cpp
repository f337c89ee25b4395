// The sign-in's JSON readers bound how deeply a text may nest: a reply or a
// record built only to nest is refused instead of being built up in memory.

#include <gtest/gtest.h>

#include <string>

#include "shared_signin/net.h"
#include "shared_signin/record.h"

namespace {

std::string nested_array(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A ticket reply whose extra member nests `depth` levels in all.
std::string ticket_reply_nesting(int depth) {
  return "{\"ticket\":\"0123456789abcdef\",\"x\":" + nested_array(depth - 1) + "}";
}

// A stored record whose unknown member nests `depth` levels in all.
std::string record_nesting(int depth) {
  return "{\"v\":1,\"user_id\":\"user-1\",\"refresh_token\":\"refresh-0123456789abcdef\",\"updated_at\":1,\"x\":" +
         nested_array(depth - 1) + "}";
}

TEST(JsonDepth, RepliesNestingUpToSixtyFourLevelsAreRead) {
  auto at = signin::parse_json_reply(ticket_reply_nesting(64));
  ASSERT_TRUE(at);
  EXPECT_EQ(signin::read_ticket_reply(*at).value_or(""), "0123456789abcdef");
  auto past = signin::parse_json_reply(ticket_reply_nesting(65));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), signin::NetError::BadReply);
}

TEST(JsonDepth, RecordsNestingUpToSixtyFourLevelsAreRead) {
  auto at = signin::parse_shared_record(record_nesting(64));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->user_id, "user-1");
  EXPECT_FALSE(signin::parse_shared_record(record_nesting(65)));
}

TEST(JsonDepth, TextsBuiltOnlyToNestAreRefused) {
  // Well-formed, and a million levels deep.
  const std::string deep = nested_array(1 << 20);
  EXPECT_FALSE(signin::parse_json_reply(deep));
  EXPECT_FALSE(signin::parse_shared_record(deep));
  const std::string open_only(size_t{32} << 20, '[');
  EXPECT_FALSE(signin::parse_json_reply(open_only));
  EXPECT_FALSE(signin::parse_shared_record(open_only));
}

}  // namespace
