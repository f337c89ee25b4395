// The platform's reply bodies: read as JSON, then as each of the replies.
#include "shared_signin/net.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = signin::parse_json_reply(fuzz_text(data, size));
  if (!value) return 0;
  (void)signin::read_refresh_reply(*value);
  auto ticket = signin::read_ticket_reply(*value);
  if (ticket) FUZZ_CHECK(ticket->size() >= 16);
  auto session = signin::read_client_session_reply(*value);
  if (session) FUZZ_CHECK(!session->user_id.empty());
  return 0;
}
