/*
 * Checks the shared sign-in record as text and as a value: how it is parsed, made, limited and
 * written. One table asks only whether a text is readable; a second demands the same verdict
 * whether a record is made from its fields or read back from JSON. Single tests then look at what
 * the tables leave out: the decoded values, the time stamp and the exact JSON. The rows are put
 * together by small text builders around one token that fits the limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared_signin/record.h"

using signin::parse_shared_record;
using signin::SharedRecord;

namespace {

// The shortest token the limits accept, so a row that varies another field is not refused because
// of its token.
const std::string kToken = "abcdefghijklmnop";  // 16 bytes

// Each argument is raw JSON, quotes included, so that a row can put a wrong type in any place: "5"
// as id gives the number 5, "\"5\"" would give a string.
std::string object(const std::string& v, const std::string& id, const std::string& token, const std::string& at) {
  return "{\"v\":" + v + ",\"user_id\":" + id + ",\"refresh_token\":" + token + ",\"updated_at\":" + at + "}";
}

// Rows cut this text by position: substr(1) drops the opening brace to put a member in front, and
// size() - 1 drops the closing one. It must keep a brace at both ends with no space around them.
std::string good() { return object("1", "\"u1\"", "\"" + kToken + "\"", "1700000000000"); }

struct ReadCase {
  const char* name;
  std::string text;
  bool readable;
};

class RecordReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordReader, AcceptsExactlyTheStoredForms) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(parse_shared_record(c.text).has_value(), c.readable) << c.text;
}

// The token as a JSON string, quotes included. Globals of one file are initialised from top to
// bottom, so this must stay below kToken.
const std::string q = "\"" + kToken + "\"";

// A second v or user_id is refused, while an unknown member may repeat or hold a v of its own. The
// version must be written as the integer 1: 1.0 and 1e0 are refused although they are equal to it.
// The time may be any signed 64-bit integer, so 9223372036854775807 is read and one more is not.
// The names become test names, which GoogleTest wants unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordReader,
    ::testing::Values(
        ReadCase{"plain", good(), true},
        ReadCase{"any_order", "{\"updated_at\":5,\"refresh_token\":" + q + ",\"user_id\":\"u\",\"v\":1}", true},
        ReadCase{"extra_scalar_member", "{\"x\":null," + good().substr(1), true},
        ReadCase{"extra_nested_member", "{\"x\":{\"v\":2,\"a\":[1,{\"v\":9}]}," + good().substr(1), true},
        ReadCase{"extra_member_twice", "{\"x\":1,\"x\":2," + good().substr(1), true},
        ReadCase{"v_twice", "{\"v\":1," + good().substr(1), false},
        ReadCase{"user_id_twice", "{\"user_id\":\"u\"," + good().substr(1), false},
        ReadCase{"missing_updated_at", "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + q + "}", false},
        ReadCase{"missing_v", "{\"user_id\":\"u\",\"refresh_token\":" + q + ",\"updated_at\":1}", false},
        ReadCase{"array_four", "[1,\"u\"," + q + ",7]", true},
        ReadCase{"array_three", "[1,\"u\"," + q + "]", false},
        ReadCase{"array_five", "[1,\"u\"," + q + ",7,8]", false},
        ReadCase{"array_wrong_order", "[\"u\",1," + q + ",7]", false},
        ReadCase{"array_nested_value", "[1,[\"u\"]," + q + ",7]", false},
        ReadCase{"v_two", object("2", "\"u\"", q, "1"), false},
        ReadCase{"v_zero", object("0", "\"u\"", q, "1"), false},
        ReadCase{"v_float", object("1.0", "\"u\"", q, "1"), false},
        ReadCase{"v_string", object("\"1\"", "\"u\"", q, "1"), false},
        ReadCase{"v_negative", object("-1", "\"u\"", q, "1"), false},
        ReadCase{"v_256", object("256", "\"u\"", q, "1"), false},
        ReadCase{"v_exponent", object("1e0", "\"u\"", q, "1"), false},
        ReadCase{"v_null", object("null", "\"u\"", q, "1"), false},
        ReadCase{"v_object", object("{}", "\"u\"", q, "1"), false},
        ReadCase{"user_id_number", object("1", "5", q, "1"), false},
        ReadCase{"token_number", object("1", "\"u\"", "12345678901234567890", "1"), false},
        ReadCase{"updated_at_negative", object("1", "\"u\"", q, "-5"), true},
        ReadCase{"updated_at_i64_max", object("1", "\"u\"", q, "9223372036854775807"), true},
        ReadCase{"updated_at_i64_min", object("1", "\"u\"", q, "-9223372036854775808"), true},
        ReadCase{"updated_at_beyond_i64", object("1", "\"u\"", q, "9223372036854775808"), false},
        ReadCase{"updated_at_float", object("1", "\"u\"", q, "1.5"), false},
        ReadCase{"updated_at_string", object("1", "\"u\"", q, "\"1\""), false},
        ReadCase{"trailing_line_feed", good() + "\n", true},
        ReadCase{"surrounding_json_white_space", " \t\r\n" + good() + " \t\r\n", true},
        ReadCase{"trailing_letter", good() + "x", false},
        ReadCase{"trailing_second_value", good() + "{}", false},
        ReadCase{"trailing_nbsp", good() + "\xC2\xA0", false},
        ReadCase{"leading_bom", "\xEF\xBB\xBF" + good(), false},
        ReadCase{"escaped_user_id", object("1", "\"\\u0041b\"", q, "1"), true},
        ReadCase{"escape_decoded_to_dot", object("1", "\"a\\u002Eb\"", q, "1"), false},
        ReadCase{"escaped_slash_in_token", object("1", "\"u\"", "\"abcdefgh\\/ijklmnop\"", "1"), true},
        ReadCase{"bare_string", "\"x\"", false},
        ReadCase{"bare_number", "1", false},
        ReadCase{"empty", "", false},
        ReadCase{"truncated", good().substr(0, good().size() - 1), false},
        ReadCase{"comment", "/*c*/" + good(), false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(RecordReader, DecodesEscapesBeforeTheLimits) {
  auto r = parse_shared_record(object("1", "\"\\u0041b\"", q, "1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user_id, "Ab");
}

// The array has no member names, so position alone decides which field a value fills: version,
// user id, token, time.
TEST(RecordReader, ArrayFormFillsFieldsInOrder) {
  auto r = parse_shared_record("[1,\"u-_9\"," + q + ",-42]");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (SharedRecord{1, "u-_9", kToken, -42}));
}

// One verdict serves both making and reading, so a limit changed on one side only makes a row
// fail.
struct LimitCase {
  const char* name;
  std::string user_id;
  std::string token;
  bool ok;
};

class RecordLimits : public ::testing::TestWithParam<LimitCase> {};

// The same limits hold for records made here and records read back.
TEST_P(RecordLimits, MakeAndReadAgree) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(signin::new_shared_record(c.user_id, c.token).has_value(), c.ok);
  // The fields go in unescaped, so a row must not hold a quote or a backslash: the text would then
  // be judged as different JSON and not by the limit under test.
  std::string text = object("1", "\"" + c.user_id + "\"", "\"" + c.token + "\"", "1");
  EXPECT_EQ(parse_shared_record(text).has_value(), c.ok);
}

// Ids run from 1 to 64 bytes and tokens from 16 to 4096, with a row on each side of the edges. The
// tokens with a forbidden character are 17 or 18 bytes long, so their length cannot be what
// refuses them.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordLimits,
    ::testing::Values(
        LimitCase{"id_64", std::string(64, 'a'), kToken, true},
        LimitCase{"id_65", std::string(65, 'a'), kToken, false},
        LimitCase{"id_empty", "", kToken, false},
        LimitCase{"id_dot", "a.b", kToken, false},
        LimitCase{"id_space", "a b", kToken, false},
        LimitCase{"id_all_classes", "aZ09_-", kToken, true},
        LimitCase{"token_15", "u", std::string(15, 't'), false},
        LimitCase{"token_16", "u", std::string(16, 't'), true},
        LimitCase{"token_4096", "u", std::string(4096, 't'), true},
        LimitCase{"token_4097", "u", std::string(4097, 't'), false},
        LimitCase{"token_space", "u", "abcdefgh ijklmnop", false},
        LimitCase{"token_percent", "u", "abcdefgh%ijklmnop", false},
        LimitCase{"token_non_ascii", "u", "abcdefgh\xC3\xA9ijklmnop", false},
        LimitCase{"token_equals_inside", "u", "abcdefgh=ijklmnop", true},
        LimitCase{"token_all_marks", "u", "aZ09+-./=_~aaaaaaa", true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// Only the characters are judged here, not the length: the empty string and single marks pass,
// though a record needs 16 bytes.
TEST(TokenChars, EmptyIsValidAndEachMarkCounts) {
  EXPECT_TRUE(signin::valid_token_chars(""));
  for (char c : std::string("+-./=_~")) EXPECT_TRUE(signin::valid_token_chars(std::string(1, c))) << c;
  for (char c : std::string(" %\"\\:,;@!*\t\n\x7f"))
    EXPECT_FALSE(signin::valid_token_chars(std::string(1, c))) << int(c);
}

// The clock is real, so the stamp is checked to lie between two readings taken around the call.
TEST(NewSharedRecord, StampsVersionOneAndNow) {
  int64_t before = signin::now_ms();
  auto r = signin::new_shared_record("user", kToken);
  int64_t after = signin::now_ms();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->v, 1);
  EXPECT_EQ(r->user_id, "user");
  EXPECT_EQ(r->refresh_token, kToken);
  EXPECT_GE(r->updated_at, before);
  EXPECT_LE(r->updated_at, after);
  // Guards the unit: a clock giving seconds, about 1.7 thousand million, would stay far below this
  // bound.
  EXPECT_GT(before, 1'600'000'000'000);
}

TEST(ToJson, ExactCompactFormThatReadsBack) {
  auto r = signin::new_shared_record("u_1", "aZ09+-./=_~aaaaaaa");
  ASSERT_TRUE(r);
  // Replaces the clock's value, so that the whole text can be compared byte for byte.
  r->updated_at = 1700000000123;
  EXPECT_EQ(signin::to_json(*r),
            "{\"v\":1,\"user_id\":\"u_1\",\"refresh_token\":\"aZ09+-./=_~aaaaaaa\",\"updated_at\":1700000000123}");
  EXPECT_EQ(parse_shared_record(signin::to_json(*r)), r);

  r->updated_at = -3;
  EXPECT_EQ(parse_shared_record(signin::to_json(*r)), r);
}

}  // namespace
