/*
 * Reads a large call's arguments in two ways: a single string member straight from the fast
 * reader's document, or everything as a tree that is parsed once and then kept, a failure
 * included.
 */
#include "appshell/bulk_args.h"

#include "appshell/bulk_args_data.h"

namespace appshell {

std::optional<TextMember> BulkArgs::string_member(std::string_view key) const {
  simdjson::dom::object object;
  if (!data_ || data_->args.get_object().get(object)) return std::nullopt;
  // The tree keeps the last of equal keys; so does this.
  std::optional<std::string_view> found;
  for (auto field : object) {
    if (field.key != key) continue;
    std::string_view text;
    if (field.value.get_string().get(text)) return std::nullopt;
    found = text;
  }
  if (!found) return std::nullopt;
  // The view points into the reader's document, so it must not be used after the last holder of
  // data_ is gone.
  return TextMember{*found, std::nullopt};
}

std::expected<const nlohmann::json*, std::string> BulkArgs::json() const {
  if (!parsed_) {
    // With exceptions turned off, a failed parse comes back as a discarded value.
    nlohmann::json value = data_ ? nlohmann::json::parse(simdjson::to_string(data_->args), nullptr, false)
                                 : nlohmann::json::object();
    if (value.is_discarded())
      parsed_ = std::make_shared<std::expected<nlohmann::json, std::string>>(
          std::unexpected(std::string("the call's arguments are not valid JSON")));
    else
      parsed_ = std::make_shared<std::expected<nlohmann::json, std::string>>(std::move(value));
  }
  if (!*parsed_) return std::unexpected(parsed_->error());
  return &**parsed_;
}

}  // namespace appshell
