// url::parse: an address that parses serialises to a text that parses to
// the same address again.
#include "appshell/url.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = url::parse(fuzz_text(data, size));
  if (!first) return 0;
  std::string text = first->serialize();
  auto second = url::parse(text);
  FUZZ_CHECK(second);
  FUZZ_CHECK(second->serialize() == text);
  FUZZ_CHECK(second->origin() == first->origin());
  return 0;
}
