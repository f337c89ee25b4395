// The four sign-in requests. Bodies are compact JSON with members in the
// byte order of their names.

#include <nlohmann/json.hpp>

#include "shared_signin/net.h"

namespace signin {

namespace {

using json = nlohmann::json;

std::string json_string(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::string* string_member(const json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::expected<json, NetError> post_and_read(HttpClient& client, std::string_view path, std::string body,
                                            std::optional<std::string_view> bearer = std::nullopt) {
  auto reply = client.post_json(path, std::move(body), bearer);
  if (!reply) return std::unexpected(reply.error());
  return read_json_reply(client, *reply);
}

}  // namespace

std::expected<json, NetError> read_json_reply(HttpClient& client, HttpReply& reply) {
  long status = reply.status();
  if (status == 401 || status == 403) return std::unexpected(NetError::Refused);
  if (status < 200 || status > 299) return std::unexpected(NetError::Unavailable);
  auto body = reply.read_body(client.settings().request_timeout);
  if (!body) return std::unexpected(NetError::BadReply);
  return parse_json_reply(*body);
}

std::expected<json, NetError> parse_json_reply(std::string_view body) {
  // The parser would skip a byte-order mark; JSON text never starts with one.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(NetError::BadReply);
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(NetError::BadReply);
  return value;
}

std::expected<RefreshReply, NetError> read_refresh_reply(const json& value) {
  const std::string* token = string_member(value, "token");
  const std::string* refresh = string_member(value, "refreshToken");
  if (!token || !refresh) return std::unexpected(NetError::BadReply);
  return RefreshReply{*token, *refresh};
}

std::expected<std::string, NetError> read_ticket_reply(const json& value) {
  const std::string* ticket = string_member(value, "ticket");
  if (!ticket || ticket->size() < 16) return std::unexpected(NetError::BadReply);
  return *ticket;
}

std::expected<ClientSession, NetError> read_client_session_reply(const json& value) {
  const std::string* id = nullptr;
  if (value.is_object()) {
    auto user = value.find("user");
    if (user != value.end() && user->is_object()) id = string_member(*user, "id");
  }
  const std::string* token = string_member(value, "token");
  const std::string* refresh = string_member(value, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return std::unexpected(NetError::BadReply);
  return ClientSession{*id, *token, *refresh};
}

std::expected<RefreshReply, NetError> request_refresh(HttpClient& client, std::string_view refresh_token) {
  auto value = post_and_read(client, "/api/auth/refresh", "{\"refreshToken\":" + json_string(refresh_token) + "}");
  if (!value) return std::unexpected(value.error());
  return read_refresh_reply(*value);
}

void request_logout(HttpClient& client, std::string_view refresh_token) {
  // Whatever comes back is dropped unread, the body included.
  (void)client.post_json("/api/auth/logout",
                         "{\"everywhere\":true,\"refreshToken\":" + json_string(refresh_token) + "}");
}

std::expected<std::string, NetError> request_ticket(HttpClient& client, std::string_view access_token) {
  auto value = post_and_read(client, "/api/sso/ticket", "{\"panel\":\"wyla-desktop\"}", access_token);
  if (!value) return std::unexpected(value.error());
  return read_ticket_reply(*value);
}

std::expected<ClientSession, NetError> request_client_session(HttpClient& client, std::string_view ticket) {
  auto value = post_and_read(client, "/api/sso/client-session", "{\"ticket\":" + json_string(ticket) + "}");
  if (!value) return std::unexpected(value.error());
  return read_client_session_reply(*value);
}

}  // namespace signin
