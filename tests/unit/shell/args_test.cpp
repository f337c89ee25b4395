/*
 * Checks how named arguments are decoded from a call's body, which holds either parsed JSON or raw
 * bytes. The decoders return a value or an error text that is compared word for word, so a changed
 * wording in them must be changed here too. The second half wraps the same JSON in a call message
 * padded to bulk size and requires `text_member` to agree with `text`, which makes `text` the
 * reference for both forms of body.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "printable.h"
#include "appshell/bulk_call_message.h"
#include "shell/args.h"

namespace {

using nlohmann::json;

// The parse throws on malformed JSON, so a typo in a case shows up as a failed test and not as a
// decoding error.
args::Body body(const char* text) { return json::parse(text); }
args::Body bytes() { return std::vector<uint8_t>{1, 2, 3}; }

// Success gives an empty string, which can't equal an expected message, so a decoder that wrongly
// accepts a value still fails the comparison.
template <class T>
std::string error_of(const args::Decoded<T>& decoded) {
  return decoded ? std::string() : decoded.error();
}

TEST(Args, MissingRequiredText) {
  auto r = args::text("tts_speak", body("{}"), "text");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
}

TEST(Args, BytesBodyRefusesEveryKey) {
  const char* expected =
      "invalid args `filename` for command `vesko_korvel_begin`: command vesko_korvel_begin expected a value for key "
      "filename but the IPC call used a bytes payload";
  auto required = args::text("vesko_korvel_begin", bytes(), "filename");
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error(), expected);
  // An optional key is refused too: a bytes payload is an error for it, not the same as leaving
  // the key out.
  auto optional = args::optional_u64("vesko_korvel_begin", bytes(), "total");
  ASSERT_FALSE(optional.has_value());
  EXPECT_EQ(optional.error(),
            "invalid args `total` for command `vesko_korvel_begin`: command vesko_korvel_begin expected a value for "
            "key total but the IPC call used a bytes payload");
}

struct MismatchCase {
  const char* body;
  const char* key;
  const char* kind;  // which decoder
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `MismatchCase`.
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.kind << " " << printable(c.body); }

class Mismatch : public ::testing::TestWithParam<MismatchCase> {};

// One decoder runs per case, picked by `kind`. A misspelt kind matches no branch, leaves `error`
// empty and fails the comparison.
TEST_P(Mismatch, DescribesTheValueAndTheExpectedType) {
  const MismatchCase& c = GetParam();
  std::string kind = c.kind;
  args::Body b = body(c.body);
  std::string error;
  if (kind == "text") error = error_of(args::text("cmd", b, c.key));
  if (kind == "optional_text") error = error_of(args::optional_text("cmd", b, c.key));
  if (kind == "f64") error = error_of(args::optional_number("cmd", b, c.key));
  if (kind == "f32") error = error_of(args::optional_f32("cmd", b, c.key));
  if (kind == "u64") error = error_of(args::optional_u64("cmd", b, c.key));
  EXPECT_EQ(error, std::string("invalid args `") + c.key + "` for command `cmd`: " + c.reason) << c.body;
}

// A negative integer is an "invalid value" for u64, while another JSON type is an "invalid type".
// 2.0 counts as floating point although it is whole. 18446744073709551616 is 2^64, one more than
// u64 holds, so the JSON parser reads it as a double and the message shows it in that form.
INSTANTIATE_TEST_SUITE_P(
    Values, Mismatch,
    ::testing::Values(
        MismatchCase{R"({"rate":"x"})", "rate", "f32", "invalid type: string \"x\", expected f32"},
        MismatchCase{R"({"rate":true})", "rate", "f32", "invalid type: boolean `true`, expected f32"},
        MismatchCase{R"({"rate":[1]})", "rate", "f32", "invalid type: sequence, expected f32"},
        MismatchCase{R"({"width":{}})", "width", "f64", "invalid type: map, expected f64"},
        MismatchCase{R"({"text":null})", "text", "text", "invalid type: null, expected a string"},
        MismatchCase{R"({"text":5})", "text", "text", "invalid type: integer `5`, expected a string"},
        MismatchCase{R"({"lang":1.5})", "lang", "optional_text", "invalid type: floating point `1.5`, expected a string"},
        MismatchCase{R"({"lang":false})", "lang", "optional_text", "invalid type: boolean `false`, expected a string"},
        MismatchCase{R"({"total":-1})", "total", "u64", "invalid value: integer `-1`, expected u64"},
        MismatchCase{R"({"total":1.5})", "total", "u64", "invalid type: floating point `1.5`, expected u64"},
        MismatchCase{R"({"total":2.0})", "total", "u64", "invalid type: floating point `2.0`, expected u64"},
        MismatchCase{R"({"total":"10"})", "total", "u64", "invalid type: string \"10\", expected u64"},
        MismatchCase{R"({"total":18446744073709551616})", "total", "u64",
                     "invalid type: floating point `1.8446744073709552e+19`, expected u64"}));

// Arrays, null and plain numbers have no keys, so an optional argument is absent from them just as
// from an empty object.
TEST(Args, OptionalMissingOrNullIsAbsent) {
  for (const char* text : {"{}", R"({"lang":null,"rate":null,"total":null,"width":null})", "[]", "null", "7"}) {
    args::Body b = body(text);
    auto lang = args::optional_text("tts_speak", b, "lang");
    auto rate = args::optional_f32("tts_speak", b, "rate");
    auto total = args::optional_u64("vesko_korvel_begin", b, "total");
    auto width = args::optional_number("vesko_window_ctl", b, "width");
    // There are two layers: the outer one tells whether decoding succeeded, the inner optional
    // whether a value was there.
    ASSERT_TRUE(lang && rate && total && width) << text;
    EXPECT_FALSE(lang->has_value() || rate->has_value() || total->has_value() || width->has_value()) << text;
  }
}

TEST(Args, ValuesAndIgnoredKeys) {
  args::Body b = body(R"({"text":"hi","lang":"fa","rate":1.25,"total":0,"big":18446744073709551615,
                         "width":640,"height":-2.5,"slot":"update","extra":[1,2]})");
  EXPECT_EQ(args::text("c", b, "text").value(), "hi");
  EXPECT_EQ(args::optional_text("c", b, "lang").value(), "fa");
  EXPECT_EQ(args::optional_f32("c", b, "rate").value(), 1.25f);
  EXPECT_EQ(args::optional_u64("c", b, "total").value(), 0u);
  // 2^64 - 1 must arrive exactly; a detour through double would round it up to 2^64.
  EXPECT_EQ(args::optional_u64("c", b, "big").value(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(args::optional_number("c", b, "width").value(), 640.0);
  EXPECT_EQ(args::optional_number("c", b, "height").value(), -2.5);
  EXPECT_EQ(args::number("c", b, "width").value(), 640.0);
  // JSON integers are accepted where a floating-point value is wanted, for f32 as well as f64.
  EXPECT_EQ(args::optional_f32("c", b, "width").value(), 640.0f);
}

TEST(Args, RateNarrowsToFloatAndOverflowsToInfinity) {
  auto huge = args::optional_f32("tts_speak", body(R"({"rate":1e300})"), "rate");
  ASSERT_TRUE(huge.has_value());
  // The first `*` opens the decoded result, the second the optional inside it.
  EXPECT_TRUE(std::isinf(**huge) && **huge > 0);
  auto negative = args::optional_f32("tts_speak", body(R"({"rate":-1e39})"), "rate");
  ASSERT_TRUE(negative.has_value());
  EXPECT_TRUE(std::isinf(**negative) && **negative < 0);

  // FLT_MAX is 2^128 - 2^104 and neighbouring floats there lie 2^104 apart. Adding 2^102 moves a
  // quarter of a step, which rounds back down.
  EXPECT_EQ(args::narrow_to_f32(static_cast<double>(FLT_MAX)), FLT_MAX);
  // Just above FLT_MAX still rounds to it; the midpoint and beyond overflow.
  EXPECT_EQ(args::narrow_to_f32(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 102)), FLT_MAX);
  // Adding 2^103 is exactly half a step; the tie goes to the even neighbour, 2^128, which a float
  // can't hold, so the result is infinity.
  EXPECT_TRUE(std::isinf(args::narrow_to_f32(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103))));
  EXPECT_EQ(args::narrow_to_f32(0.1), 0.1f);
}

TEST(Args, RequiredNumberMissing) {
  auto r = args::number("cmd", body("{}"), "width");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid args `width` for command `cmd`: command cmd missing required key width");
}

}  // namespace

// A large call's arguments come as the fast reader's document: the chunk
// commands' `data` reads the same from it as from a tree, errors included.
namespace {

// Builds a whole call message around `args_text`. The `pad` member alone is `kBulkCallBytes` long,
// so the message exceeds that size whatever the arguments are, and the key in the text is the one
// handed to the parser.
args::Body bulk_body(const std::string& args_text) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::string text = R"({"key":")" + key + R"(","pad":")" + std::string(appshell::kBulkCallBytes, 'p') +
                     R"(","cmd":"vesko_korvel_chunk","args":)" + args_text + "}";
  // The parser gets the message length without these 64 blanks and the buffer length with them, so
  // both must change together.
  text += std::string(64, ' ');
  auto m = appshell::parse_bulk_call_message(text.data(), text.size() - 64, text.size(), key);
  if (!m) return json("the test's message did not parse");
  return std::move(m->body);
}

TEST(Args, TextMemberReadsLikeText) {
  // The second case has a JSON escape that must be decoded to a newline. In the one with `data`
  // twice the last value wins, so both readers must report integer 7.
  const char* cases[] = {
      R"({"data":"QUJD"})", R"({"data":"QU\nJD"})", R"({})",          R"({"data":null})",
      R"({"data":5})",      R"({"data":["x"]})",    R"({"data":"a","data":7})", R"([1])",
  };
  for (const char* c : cases) {
    auto want = args::text("vesko_korvel_chunk", body(c), "data");
    // The tree body and the bulk body go through the same checks.
    for (const args::Body& b : {body(c), bulk_body(c)}) {
      auto got = args::text_member("vesko_korvel_chunk", b, "data");
      ASSERT_EQ(got.has_value(), want.has_value()) << c;
      if (want) {
        EXPECT_EQ(got->text(), *want) << c;
      } else {
        EXPECT_EQ(got.error(), want.error()) << c;
      }
    }
  }
  auto from_bytes = args::text_member("vesko_korvel_chunk", bytes(), "data");
  ASSERT_FALSE(from_bytes.has_value());
  EXPECT_EQ(from_bytes.error(), args::text("vesko_korvel_chunk", bytes(), "data").error());
}

}  // namespace
