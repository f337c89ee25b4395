// sanitize_installer_name: a name that passes is a plain file name, and
// cleaning it again changes nothing.
#include "installer/download_slots.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto name = sanitize_installer_name(fuzz_text(data, size));
  if (!name) return 0;
  FUZZ_CHECK(!name->empty() && name->size() <= 128);
  FUZZ_CHECK(name->front() != '.' && name->back() != '.');
  for (char c : *name)
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_');
  FUZZ_CHECK(sanitize_installer_name(*name) == name);
  return 0;
}
