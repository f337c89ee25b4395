// Command argument decoding: the input as a call's JSON arguments (or as a
// raw body when it is not JSON), read under the key "k" as every type.
#include "shell/args.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = nlohmann::json::parse(fuzz_text(data, size), nullptr, false);
  args::Body body = json.is_discarded() ? args::Body(std::vector<uint8_t>(data, data + size)) : args::Body(json);
  (void)args::text("cmd", body, "k");
  (void)args::optional_text("cmd", body, "k");
  (void)args::number("cmd", body, "k");
  (void)args::optional_number("cmd", body, "k");
  (void)args::optional_f32("cmd", body, "k");
  (void)args::optional_u64("cmd", body, "k");
  if (!json.is_discarded()) (void)args::describe_value(json);
  return 0;
}
