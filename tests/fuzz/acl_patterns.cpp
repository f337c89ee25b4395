// Permission patterns: the first line is a pattern, the rest a window label
// and a page address. A label glob always admits its own pattern text, and
// one without "*" admits nothing else.
#include "appshell/acl.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz_text(data, size);
  auto end = text.find('\n');
  std::string_view pattern = text.substr(0, end);
  std::string_view subject = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (auto glob = appshell::LabelGlob::compile(pattern)) {
    FUZZ_CHECK(glob->matches(pattern));
    if (pattern.find('*') == std::string_view::npos) FUZZ_CHECK(glob->matches(subject) == (subject == pattern));
  }
  if (auto address = appshell::UrlPattern::compile(pattern)) (void)address->matches(subject);
  return 0;
}
