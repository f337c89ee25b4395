/*
 * Parses the base, if there is one, then the input against it, and turns the result into a JSON
 * record; a base that does not parse fails the case before the input is looked at.
 */
#include "url_record.h"

#include "appshell/url.h"

namespace {

// An empty query or fragment gives an empty search or hash, even where href keeps the bare ? or #.
nlohmann::json fields(const url::Url& u) {
  const std::string port = u.port ? std::to_string(*u.port) : "";
  return {
      {"href", u.serialize()},
      {"origin", u.origin()},
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"host", port.empty() ? u.host : u.host + ":" + port},
      {"hostname", u.host},
      {"port", port},
      {"pathname", u.pathname()},
      {"search", u.query && !u.query->empty() ? "?" + *u.query : ""},
      {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""},
  };
}

}  // namespace

nlohmann::json url_record(std::string_view input, const std::optional<std::string>& base) {
  std::expected<url::Url, std::string> parsed;
  if (base) {
    auto b = url::parse(*base);
    if (!b) return {{"failure", true}};
    parsed = url::parse(input, *b);
  } else {
    parsed = url::parse(input);
  }
  if (!parsed) return {{"failure", true}};
  return fields(*parsed);
}
