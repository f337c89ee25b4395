// The four sign-in requests. Bodies are compact JSON with members in the
// byte order of their names.

#include <nlohmann/json.hpp>

#include "json_depth.h"
#include "shared_signin/net.h"

namespace signin {

namespace {

using json = nlohmann::json;

// The JSON library's own tree builder, stopped where the nesting would pass
// kMaxJsonDepth.
class DepthBoundedTree {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit DepthBoundedTree(json& out) : tree_(out, false) {}

  bool null() { return tree_.null(); }
  bool boolean(bool v) { return tree_.boolean(v); }
  bool number_integer(number_integer_t v) { return tree_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return tree_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& text) { return tree_.number_float(v, text); }
  bool string(string_t& v) { return tree_.string(v); }
  bool binary(binary_t& v) { return tree_.binary(v); }
  bool start_object(std::size_t n) { return ++depth_ <= kMaxJsonDepth && tree_.start_object(n); }
  bool key(string_t& k) { return tree_.key(k); }
  bool end_object() {
    --depth_;
    return tree_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxJsonDepth && tree_.start_array(n); }
  bool end_array() {
    --depth_;
    return tree_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return tree_.parse_error(at, token, e);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> tree_;
  int depth_ = 0;
};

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
  json value;
  DepthBoundedTree tree(value);
  if (!json::sax_parse(body, &tree, json::input_format_t::json, true, false)) return std::unexpected(NetError::BadReply);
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
