// decode_base64: any text; a result never exceeds the reserved size.
#include "installer/download_slots.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz_text(data, size);
  auto bytes = decode_base64(text);
  if (bytes) FUZZ_CHECK(bytes->size() <= text.size() / 4 * 3 + 3);
  return 0;
}
