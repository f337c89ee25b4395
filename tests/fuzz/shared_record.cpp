// parse_shared_record: a record read from any text writes out as a text
// that reads back as the same record.
#include "shared_signin/record.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = signin::parse_shared_record(fuzz_text(data, size));
  if (!record) return 0;
  auto again = signin::parse_shared_record(signin::to_json(*record));
  FUZZ_CHECK(again && *again == *record);
  return 0;
}
