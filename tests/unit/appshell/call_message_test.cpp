/*
 * Checks how a call sent by a page is turned from JSON text into a name, an origin and a body, and
 * which texts are refused. The key is compared before the other members are judged, so a bad key
 * hides every later fault. Messages of kBulkCallBytes or more go through a second reader, which is
 * held to the first one's answers on the same text. The helpers between the two halves pad
 * messages to that size and bring both kinds of body to a form that can be compared.
 */
#include <gtest/gtest.h>

#include "appshell/bulk_call_message.h"
#include "appshell/call_message.h"

namespace appshell {
namespace {

// The same digits are spelled out inside many of the raw strings below, so both have to change
// together.
constexpr std::string_view kKey = "00112233445566778899aabbccddeeff";

TEST(CallMessage, ReadsNameAndJsonArguments) {
  auto m = parse_call_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"tts_speak","args":{"text":"hi"}})", kKey);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "tts_speak");
  // Checked first because std::get throws when the variant holds another type.
  ASSERT_TRUE(std::holds_alternative<Json>(m->body));
  EXPECT_EQ(std::get<Json>(m->body), Json({{"text", "hi"}}));
}

// A call without "args" gets an empty object rather than null, so the body can be treated as an
// object.
TEST(CallMessage, MissingArgumentsAreAnEmptyObject) {
  auto m = parse_call_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x"})", kKey);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<Json>(m->body), Json::object());
}

// "bytes" is base64. "AQID" stands for the six-bit values 0, 16, 8 and 3, which join to the bytes
// 1, 2 and 3.
TEST(CallMessage, ByteBodyIsDecoded) {
  auto m = parse_call_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","bytes":"AQID"})", kKey);
  ASSERT_TRUE(m);
  ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(m->body));
  EXPECT_EQ(std::get<std::vector<uint8_t>>(m->body), (std::vector<uint8_t>{1, 2, 3}));
}

// The match is exact: one digit changed, one digit added or upper case is enough to fail. The row
// with a null key also lacks "cmd", and the last two rows are not objects, yet each gives kBadKey.
TEST(CallMessage, RefusesWithoutTheRightKey) {
  // Whatever else the message holds, a wrong or missing key is refused first.
  const char* cases[] = {
      R"({"cmd":"x","args":{}})",
      R"({"key":"","cmd":"x"})",
      R"({"key":"00112233445566778899aabbccddeefe","cmd":"x"})",
      R"({"key":"00112233445566778899aabbccddeeff0","cmd":"x"})",
      R"({"key":"00112233445566778899AABBCCDDEEFF","cmd":"x"})",
      R"({"key":12,"cmd":"x"})",
      R"({"key":null})",
      R"(["00112233445566778899aabbccddeeff","x"])",
      "12",
  };
  for (const char* text : cases) {
    auto m = parse_call_message(text, kKey);
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error(), kBadKey) << text;
  }
}

// The columns can be counted by hand. In "not json" the parser starts on "null" and fails at the
// "o", column 2. The object before " trailing" ends at column 52; "tr" at 54 and 55 still fits
// "true", and the "a" at 56 does not. The lone surrogate fails at column 84, the closing quote
// where a second escape was due.
TEST(CallMessage, TextThatIsNotJsonSaysSo) {
  // The reason is the parser's: where it stopped and why, without an echo of
  // the input.
  struct Case {
    std::string text;
    // A part of the error to search for, not the whole text.
    std::string reason_holds;
  };
  const Case cases[] = {
      {"not json", "column 2: syntax error while parsing value - invalid literal"},
      {"", "column 1: syntax error while parsing value - unexpected end of input"},
      // What JSON.stringify writes for a lone high surrogate.
      {R"({"key":"00112233445566778899aabbccddeeff","cmd":"tts_speak","args":{"text":"a\ud83d"}})",
       "column 84: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF"},
      {R"({"key":"00112233445566778899aabbccddeeff","cmd":"x"} trailing)", "column 56"},
  };
  for (const auto& c : cases) {
    auto m = parse_call_message(c.text, kKey);
    ASSERT_FALSE(m) << c.text;
    // The error starts with kNotJson followed by the parser's own position. The two searches for
    // absent text below make sure that the parser's exception label and its copy of the input are
    // cut out.
    EXPECT_TRUE(m.error().starts_with(std::string(kNotJson) + "parse error at line 1, ")) << m.error();
    EXPECT_NE(m.error().find(c.reason_holds), std::string::npos) << m.error();
    EXPECT_EQ(m.error().find("last read"), std::string::npos) << m.error();
    EXPECT_EQ(m.error().find("json.exception"), std::string::npos) << m.error();
  }
}

TEST(CallMessage, NumberPastADoubleIsNotJsonForUs) {
  // Valid JSON syntax, but the parser throws a range error rather than a
  // parse error for it; the answer names the fault, never the number.
  for (const char* text : {"999999999999999999E999",
                                 R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","args":{"n":1e400}})"}) {
    auto m = parse_call_message(text, kKey);
    ASSERT_FALSE(m) << text;
    // Compared as a whole, so nothing of the number can be left in the text. 1e400 is valid syntax
    // but beyond the largest double, about 1.8e308.
    EXPECT_EQ(m.error(), std::string(kNotJson) + "number overflow") << text;
  }
}

// same_key() finds two empty texts equal, so an empty expected key needs its own refusal;
// otherwise a message with an empty key would pass.
TEST(CallMessage, EmptyExpectedKeyRefusesEverything) {
  EXPECT_FALSE(parse_call_message(R"({"key":"","cmd":"x"})", ""));
}

// With the right key the fault found is another one: no name, an empty or non-string name, bytes
// that are not a string, or base64 with a blank in it.
TEST(CallMessage, MalformedCallsWithTheKey) {
  const char* cases[] = {
      R"({"key":"00112233445566778899aabbccddeeff"})",
      R"({"key":"00112233445566778899aabbccddeeff","cmd":""})",
      R"({"key":"00112233445566778899aabbccddeeff","cmd":3})",
      R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","bytes":5})",
      R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","bytes":"AQ I"})",
  };
  for (const char* text : cases) {
    auto m = parse_call_message(text, kKey);
    ASSERT_FALSE(m) << text;
    EXPECT_NE(m.error(), kBadKey) << text;
  }
}

// The parser only hands the origin on as text; comparing it with an address is the work of
// origin_matches().
TEST(CallMessage, CarriesTheDocumentOrigin) {
  auto m = parse_call_message(
      R"({"key":"00112233445566778899aabbccddeeff","origin":"https://app.vesko.io","cmd":"x"})", kKey);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->origin, "https://app.vesko.io");
}

TEST(OriginMatches, DocumentMustBeTheOneTheAddressNames) {
  struct Case {
    const char* origin;
    const char* address;
    bool want;
  } cases[] = {
      {"https://app.vesko.io", "https://app.vesko.io/app/sleep?standalone=1", true},
      {"https://app.vesko.io", "HTTPS://App.Vesko.IO/x", true},
      {"https://app.vesko.io:8443", "https://app.vesko.io:8443/x", true},
      {"https://app.vesko.io", "https://app.vesko.io:443/x", true},
      {"veskoapp://localhost", "veskoapp://localhost/index.html", true},
      // WebKit writes the asset scheme's host in lower case in the origin.
      {"veskoapp://localhost", "veskoapp://LocalHost/index.html", true},
      {"veskoapp://LocalHost", "veskoapp://LocalHost/index.html", false},
      {"other://host", "other://host/", false},
      // A document still running while the webview already heads elsewhere.
      {"https://evil.test", "https://app.vesko.io/app/sleep", false},
      {"https://app.vesko.io", "https://app.vesko.io.evil.test/", false},
      {"http://app.vesko.io", "https://app.vesko.io/", false},
      {"https://app.vesko.io:8443", "https://app.vesko.io/", false},
      {"null", "about:blank", false},
      {"null", "data:text/html,x", false},
      {"", "https://app.vesko.io/", false},
      {"https://app.vesko.io", "", false},
  };
  for (auto& c : cases) EXPECT_EQ(origin_matches(c.origin, c.address), c.want) << c.origin << " " << c.address;
}

// A shared beginning is not enough: "abc" and "ab" differ.
TEST(SameKey, ComparesWholeTexts) {
  EXPECT_TRUE(same_key("abc", "abc"));
  EXPECT_FALSE(same_key("abc", "abd"));
  EXPECT_FALSE(same_key("abc", "ab"));
  EXPECT_FALSE(same_key("", "a"));
  EXPECT_TRUE(same_key("", ""));
}

}  // namespace
}  // namespace appshell

// ---- Large calls, read the bulk way ------------------------------------------

namespace appshell {
namespace {

// An object grows at the front: {"key":...} becomes {"pad":"ppp...","key":...}, which leaves the
// meaning of the call alone. Other texts get blanks at the end, so their first fault stays at the
// same column.
std::string padded_to_bulk(std::string text) {
  // A filler member in front, or blanks after what is not an object, take
  // a message over the bulk size.
  const std::string filler = "\"pad\":\"" + std::string(kBulkCallBytes, 'p') + "\",";
  // "{}" is left out because the filler ends in a comma, and a comma right before the closing
  // brace is not JSON.
  if (text.size() > 1 && text[0] == '{' && text[1] != '}') text.insert(1, filler);
  else text += std::string(kBulkCallBytes, ' ');
  return text;
}

// Passes the length of the text and the size of the buffer separately, so the 64 extra zero bytes
// count as readable room and not as part of the message. The buffer is gone when this returns,
// while the tests go on reading the result.
Result<CallMessage> bulk(const std::string& text) {
  std::string buffer = text + std::string(64, '\0');  // room for the reader to look past the end
  return parse_bulk_call_message(buffer.data(), text.size(), buffer.size(), kKey);
}

// Gives the arguments as a tree whichever way the reader kept them. A byte body must be ruled out
// before the call, since std::get would throw on it. Arguments that cannot be read become the text
// "unreadable", which then fails the comparison.
Json tree_of(const CallBody& body) {
  if (const auto* j = std::get_if<Json>(&body)) return *j;
  auto parsed = std::get<BulkArgs>(body).json();
  return parsed ? **parsed : Json("unreadable");
}

// The expected answers are not written down here: parse_call_message() gives them for the same
// padded text. Equal keys, wrong types, broken JSON and deep nesting therefore have to come out
// alike in both readers.
TEST(BulkCallMessage, ReadsWhatTheTreeReaderReads) {
  const std::string key = std::string(kKey);
  const std::string cases[] = {
      R"({"key":")" + key + R"(","cmd":"tts_speak","args":{"text":"hi","rate":1.5,"lang":null}})",
      R"({"key":")" + key + R"(","origin":"https://app.vesko.io","cmd":"x","args":[1,{"a":"b"}]})",
      R"({"key":")" + key + R"(","cmd":"x"})",
      R"({"key":")" + key + R"(","cmd":"x","args":"text"})",
      R"({"key":")" + key + R"(","cmd":"x","bytes":"AQID"})",
      R"({"key":")" + key + R"(","cmd":"x","bytes":"AQ I"})",
      R"({"key":")" + key + R"(","cmd":"x","bytes":5})",
      R"({"key":")" + key + R"(","cmd":"first","cmd":"last"})",
      R"({"key":")" + key + R"(","cmd":""})",
      R"({"key":")" + key + R"(","cmd":3})",
      R"({"key":")" + key + R"("})",
      R"({"key":"00112233445566778899aabbccddeefe","cmd":"x"})",
      R"({"key":12,"cmd":"x"})",
      R"({"cmd":"x","args":{}})",
      R"({"key":")" + key + R"(","cmd":"x","args":{}} trailing)",
      R"({"key":")" + key + R"(","cmd":"x","args":{)",
      R"(["a"])",
      "not json",
      // Past the fast reader's depth and a number past 64 bits: the tree
      // reader's answer counts.
      R"({"key":")" + key + R"(","cmd":"x","args":)" + std::string(1100, '[') + std::string(1100, ']') + "}",
      R"({"key":")" + key + R"(","cmd":"x","args":{"n":123456789012345678901234567890}})",
  };
  for (const std::string& c : cases) {
    const std::string text = padded_to_bulk(c);
    ASSERT_GE(text.size(), kBulkCallBytes) << c;
    auto want = parse_call_message(text, kKey);
    auto got = bulk(text);
    ASSERT_EQ(bool(got), bool(want)) << c;
    if (!want) {
      // Even the column in a parse error has to agree, which works because both readers get the
      // text with the same padding.
      EXPECT_EQ(got.error(), want.error()) << c;
      continue;
    }
    EXPECT_EQ(got->name, want->name) << c;
    EXPECT_EQ(got->origin, want->origin) << c;
    // Only the question "bytes or not" is compared here, because one reader may hold a tree where
    // the other holds BulkArgs.
    ASSERT_EQ(std::holds_alternative<std::vector<uint8_t>>(got->body),
              std::holds_alternative<std::vector<uint8_t>>(want->body)) << c;
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&want->body))
      EXPECT_EQ(std::get<std::vector<uint8_t>>(got->body), *bytes) << c;
    else
      EXPECT_EQ(tree_of(got->body), std::get<Json>(want->body)) << c;
  }
}

// The buffer size equals the text length here, so the reader is offered no spare room and must
// still succeed.
TEST(BulkCallMessage, TextNeedNotBePadded) {
  const std::string text = padded_to_bulk(R"({"key":")" + std::string(kKey) + R"(","cmd":"x","args":{"data":"QQ=="}})");
  auto m = parse_bulk_call_message(text.data(), text.size(), text.size(), kKey);
  ASSERT_TRUE(m) << m.error();
  auto data = std::get<BulkArgs>(m->body).string_member("data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->text(), "QQ==");
}

// string_member() yields a value only if the last member of that exact name is a string.
// {"data":"x","data":5} gives nothing, since the 5 wins and is not a string. An array that merely
// contains "data" gives nothing either.
TEST(BulkCallMessage, StringMemberWithoutATree) {
  // 3 << 20 is 3,145,728 characters.
  const std::string big(3 << 20, 'A');
  struct Case {
    std::string args;
    std::optional<std::string> data;  // nothing: left to the tree's way
  } cases[] = {
      {R"({"data":")" + big + R"("})", big},
      {R"({"other":1,"data":")" + big + R"(","more":[1,2]})", big},
      {R"({"data":"QQ\u003d\u003d\n"})", std::string("QQ==\n")},  // escapes are undone
      {R"({"data":"first","data":"last"})", std::string("last")},  // the last of equal keys, as the tree
      {R"({"data":5})", std::nullopt},
      {R"({"data":null})", std::nullopt},
      {R"({"data":"x","data":5})", std::nullopt},
      {R"({"Data":"x"})", std::nullopt},
      {R"(["data"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"key":")" + std::string(kKey) + R"(","cmd":"x","args":)" + c.args + "}";
    auto m = bulk(padded_to_bulk(text));
    ASSERT_TRUE(m) << c.args.substr(0, 40);
    auto data = std::get<BulkArgs>(m->body).string_member("data");
    ASSERT_EQ(data.has_value(), c.data.has_value()) << c.args.substr(0, 40);
    if (c.data) {
      // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
      EXPECT_TRUE(data->text() == *c.data) << c.args.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace appshell
