// clean_window_label: always a usable label, and cleaning it again changes
// nothing.
#include "windows/window_commands.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string label = clean_window_label(std::string(fuzz_text(data, size)));
  FUZZ_CHECK(!label.empty() && label.size() <= 48);
  for (char c : label)
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  FUZZ_CHECK(clean_window_label(label) == label);
  return 0;
}
