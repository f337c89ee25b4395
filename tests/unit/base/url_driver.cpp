// Reads a JSON list of {"input", "base"} cases on standard input and writes
// what the url module makes of each, as a JSON list of records (see
// url_record.h), for the end-to-end test that holds them against WebKit.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "url_record.h"

int main() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto cases = nlohmann::json::parse(text, nullptr, false);
  if (!cases.is_array()) {
    std::cerr << "url_driver: standard input is not a JSON list\n";
    return 2;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : cases) {
    if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) {
      std::cerr << "url_driver: a case needs an input text\n";
      return 2;
    }
    std::optional<std::string> base;
    if (auto b = c.find("base"); b != c.end() && b->is_string()) base = b->get<std::string>();
    out.push_back(url_record(c["input"].get<std::string>(), base));
  }
  std::cout << out.dump() << "\n";
  return 0;
}
