#include <gtest/gtest.h>

#include "appshell/call_message.h"

namespace appshell {
namespace {

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff";

TEST(CallMessage, ReadsNameAndJsonArguments) {
  auto m = parse_call_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"tts_speak","args":{"text":"hi"}})", kKey);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "tts_speak");
  ASSERT_TRUE(std::holds_alternative<Json>(m->body));
  EXPECT_EQ(std::get<Json>(m->body), Json({{"text", "hi"}}));
}

TEST(CallMessage, MissingArgumentsAreAnEmptyObject) {
  auto m = parse_call_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x"})", kKey);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<Json>(m->body), Json::object());
}

TEST(CallMessage, ByteBodyIsDecoded) {
  auto m = parse_call_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","bytes":"AQID"})", kKey);
  ASSERT_TRUE(m);
  ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(m->body));
  EXPECT_EQ(std::get<std::vector<uint8_t>>(m->body), (std::vector<uint8_t>{1, 2, 3}));
}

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

TEST(CallMessage, TextThatIsNotJsonSaysSo) {
  // The reason is the parser's: where it stopped and why, without an echo of
  // the input.
  struct Case {
    std::string text;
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
    EXPECT_TRUE(m.error().starts_with(std::string(kNotJson) + "parse error at line 1, ")) << m.error();
    EXPECT_NE(m.error().find(c.reason_holds), std::string::npos) << m.error();
    EXPECT_EQ(m.error().find("last read"), std::string::npos) << m.error();
    EXPECT_EQ(m.error().find("json.exception"), std::string::npos) << m.error();
  }
}

TEST(CallMessage, EmptyExpectedKeyRefusesEverything) {
  EXPECT_FALSE(parse_call_message(R"({"key":"","cmd":"x"})", ""));
}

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

TEST(SameKey, ComparesWholeTexts) {
  EXPECT_TRUE(same_key("abc", "abc"));
  EXPECT_FALSE(same_key("abc", "abd"));
  EXPECT_FALSE(same_key("abc", "ab"));
  EXPECT_FALSE(same_key("", "a"));
  EXPECT_TRUE(same_key("", ""));
}

}  // namespace
}  // namespace appshell
