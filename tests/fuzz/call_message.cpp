// parse_call_message: any text posted to the script bridge. The seeds carry
// this key, so the fuzzer gets past the key check.
#include "appshell/call_message.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view key = "0123456789abcdef0123456789abcdef";
  auto message = appshell::parse_call_message(fuzz_text(data, size), key);
  if (message) (void)appshell::origin_matches(message->origin, "https://app.vesko.io/app/sleep");
  return 0;
}
