// url::parse: an address that parses serialises to a text that parses to
// the same address again.
#include "appshell/url.h"
#include "fuzz_input.h"

namespace {

// WebKit keeps a drive letter "c|" after a host, "localhost" included, and
// writes it "c:" where the path begins with it: "file://localhost/c|" is
// "file:///c|", which reads back as "file:///c:". The one text that changes.
bool bar_drive_without_host(const url::Url& u) {
  const std::string& p = u.path;
  return u.scheme == "file" && u.host.empty() && p.size() >= 3 && p[2] == '|' &&
         ((p[1] | 0x20) >= 'a' && (p[1] | 0x20) <= 'z') && (p.size() == 3 || p[3] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = url::parse(fuzz_text(data, size));
  if (!first) return 0;
  std::string text = first->serialize();
  auto second = url::parse(text);
  FUZZ_CHECK(second);
  std::string expected = text;
  if (bar_drive_without_host(*first)) expected[std::string_view("file:///c").size()] = ':';
  FUZZ_CHECK(second->serialize() == expected);
  FUZZ_CHECK(second->origin() == first->origin());
  return 0;
}
