// The platform's sign-in requests over HTTPS on the platform host. Every
// call blocks; nothing is retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace signin {

enum class NetError : uint8_t { Refused = 0, Unavailable = 1, BadReply = 2 };
// "refused", "unavailable", "bad-reply"
std::string_view net_error_text(NetError e);

// "https://" + platform host.
std::string platform_base_url();

// The longest reply body read. Real replies are a few hundred bytes; a
// longer one (or one announced as longer) is refused without reading on.
inline constexpr size_t kMaxReplyBytes = size_t{1} << 20;

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{4000};
  // Until the reply's status and headers; the body gets a fresh one.
  std::chrono::milliseconds request_timeout{8000};
  std::string user_agent = "VeskoDesktop-Signin/0.1.0";
};

class HttpReply;

// One client per sign-in operation; used by one thread at a time. It keeps
// connections alive between the requests of one operation.
class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const HttpSettings& settings() const { return settings_; }

  // POSTs `body` as application/json to base address + `path`. Returns once
  // the reply's status and headers have arrived. A bearer token unfit for a
  // header value fails as unavailable before anything is sent.
  std::expected<HttpReply, NetError> post_json(std::string_view path, std::string body,
                                               std::optional<std::string_view> bearer = std::nullopt);

  struct Impl;

 private:
  HttpSettings settings_;
  std::unique_ptr<Impl> impl_;
};

// A reply whose status and headers have arrived; its body is read on demand.
// Must not outlive its client.
class HttpReply {
 public:
  struct Transfer;
  explicit HttpReply(std::unique_ptr<Transfer> t);
  HttpReply(HttpReply&&) noexcept;
  HttpReply& operator=(HttpReply&&) noexcept;
  ~HttpReply();

  long status() const;
  // The whole body within `deadline` from now, or nothing when it failed,
  // ran out of time or is longer than kMaxReplyBytes.
  std::optional<std::string> read_body(std::chrono::milliseconds deadline);

 private:
  std::unique_ptr<Transfer> t_;
};

// The configured sign-in client; never fails.
HttpClient signin_http_client();

// Status 401/403: refused; other non-2xx: unavailable; a 2xx body that fails
// to arrive within the client's request time-out, is longer than
// kMaxReplyBytes or is not JSON: bad-reply.
std::expected<nlohmann::json, NetError> read_json_reply(HttpClient& client, HttpReply& reply);
// The body of a 2xx reply as JSON; bad-reply when it is not JSON or nests
// deeper than the readers allow.
std::expected<nlohmann::json, NetError> parse_json_reply(std::string_view body);

struct RefreshReply {
  std::string token;
  std::string refresh_token;
};
struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

// What the replies of the refresh, ticket and client-session requests must
// hold; bad-reply when a member is missing or unfit.
std::expected<RefreshReply, NetError> read_refresh_reply(const nlohmann::json& value);
std::expected<std::string, NetError> read_ticket_reply(const nlohmann::json& value);
std::expected<ClientSession, NetError> read_client_session_reply(const nlohmann::json& value);

std::expected<RefreshReply, NetError> request_refresh(HttpClient& client, std::string_view refresh_token);
// Sends the logout and drops whatever comes back.
void request_logout(HttpClient& client, std::string_view refresh_token);
std::expected<std::string, NetError> request_ticket(HttpClient& client, std::string_view access_token);
std::expected<ClientSession, NetError> request_client_session(HttpClient& client, std::string_view ticket);

}  // namespace signin
