// Every case of the web-platform-tests URL table (data/urltestdata.json)
// against the url module: failure, or each field of the URL API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "url_record.h"

namespace {

struct Case {
  size_t index;
  nlohmann::json data;
  friend void PrintTo(const Case& c, std::ostream* os) {
    *os << "#" << c.index << " " << c.data["input"].dump() << " base " << c.data["base"].dump();
  }
};

std::vector<Case> load_cases() {
  std::ifstream in(URL_TEST_DATA);
  auto all = nlohmann::json::parse(in, nullptr, false);
  std::vector<Case> cases;
  if (!all.is_array()) return cases;
  for (auto& item : all) {
    // Plain strings in the table are comments.
    if (item.is_object()) cases.push_back({cases.size(), std::move(item)});
  }
  return cases;
}

class UrlTable : public testing::TestWithParam<Case> {};

TEST(UrlTableData, IsThere) { EXPECT_GT(load_cases().size(), 800u) << URL_TEST_DATA; }

TEST_P(UrlTable, MatchesTheExpectedFields) {
  const nlohmann::json& c = GetParam().data;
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

INSTANTIATE_TEST_SUITE_P(Cases, UrlTable, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.param.index); });

}  // namespace
