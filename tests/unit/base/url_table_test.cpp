// The url module against the recorded cases: every case of the
// web-platform-tests URL table (data/urltestdata.json), with WebKit's reading
// where it differs from the table (data/url_table_overrides.json), and our own
// cases with the fields WebKit gives them (data/url_own_cases.json).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "url_record.h"

namespace {

using Key = std::pair<std::string, nlohmann::json>;

struct Case {
  std::string name;
  nlohmann::json data;  // input, base, and failure or the expected fields
  friend void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name << " " << c.data["input"].dump() << " base " << c.data["base"].dump();
  }
};

// The objects of a case file; its plain strings are comments.
std::vector<nlohmann::json> read_cases(const char* file) {
  std::ifstream in(std::string(URL_DATA_DIR) + "/" + file);
  auto all = nlohmann::json::parse(in, nullptr, false);
  std::vector<nlohmann::json> cases;
  if (!all.is_array()) return cases;
  for (auto& item : all) {
    if (item.is_object()) cases.push_back(std::move(item));
  }
  return cases;
}

Key key_of(const nlohmann::json& c) { return {c["input"].get<std::string>(), c["base"]}; }

std::vector<Case> table_cases() {
  std::map<Key, nlohmann::json> overrides;
  for (auto& c : read_cases("url_table_overrides.json")) overrides[key_of(c)] = std::move(c);
  std::vector<Case> cases;
  for (auto& c : read_cases("urltestdata.json")) {
    std::string name = "case" + std::to_string(cases.size());
    auto o = overrides.find(key_of(c));
    cases.push_back({std::move(name), o == overrides.end() ? std::move(c) : o->second});
  }
  return cases;
}

std::vector<Case> own_cases() {
  std::vector<Case> cases;
  for (auto& c : read_cases("url_own_cases.json")) cases.push_back({"own" + std::to_string(cases.size()), std::move(c)});
  return cases;
}

void expect_record(const nlohmann::json& c) {
  std::optional<std::string> base;
  if (c["base"].is_string()) base = c["base"].get<std::string>();
  nlohmann::json got = url_record(c["input"].get<std::string>(), base);

  if (c.value("failure", false)) {
    EXPECT_TRUE(got.contains("failure")) << "parsed as " << got.dump();
    return;
  }
  ASSERT_FALSE(got.contains("failure")) << "refused, expected " << c["href"];
  for (const char* field : kUrlRecordFields) {
    if (c.contains(field)) {
      EXPECT_EQ(got[field], c[field]) << field;
    }
  }
}

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class UrlTable : public testing::TestWithParam<Case> {};
class UrlOwnCases : public testing::TestWithParam<Case> {};

TEST(UrlTableData, IsThere) {
  EXPECT_GT(table_cases().size(), 800u) << URL_DATA_DIR;
  EXPECT_FALSE(own_cases().empty()) << URL_DATA_DIR;
}

// An override is WebKit's reading of a case of the table, with the reason.
TEST(UrlTableData, OverridesNameCasesOfTheTable) {
  std::map<Key, int> table;
  for (const auto& c : read_cases("urltestdata.json")) ++table[key_of(c)];
  for (const auto& o : read_cases("url_table_overrides.json")) {
    EXPECT_EQ(table[key_of(o)], 1) << o.dump();
    EXPECT_FALSE(o.value("why", std::string()).empty()) << o.dump();
  }
}

TEST_P(UrlTable, MatchesTheExpectedFields) { expect_record(GetParam().data); }
TEST_P(UrlOwnCases, MatchWhatWebKitGives) { expect_record(GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Cases, UrlTable, testing::ValuesIn(table_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Cases, UrlOwnCases, testing::ValuesIn(own_cases()), case_name);

}  // namespace
