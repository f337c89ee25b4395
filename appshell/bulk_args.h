// A call's arguments as read by a fast reader, for calls too large to be
// worth a tree (a file chunk's base64 text): a command takes the member it
// needs from there, and a tree is built only when asked for.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace appshell {

// A text member's value: a view into the reader's document, or a copy.
struct TextMember {
  std::string_view borrowed;
  std::optional<std::string> unescaped;
  std::string_view text() const { return unescaped ? std::string_view(*unescaped) : borrowed; }
};

struct BulkArgsData;  // bulk_args_data.h

class BulkArgs {
 public:
  explicit BulkArgs(std::shared_ptr<const BulkArgsData> data) : data_(std::move(data)) {}

  // The value of the top-level member `key` when the arguments are an object
  // and that member is a string; nothing otherwise (a missing member, another
  // type), for the caller to take the tree's way and its error texts.
  std::optional<TextMember> string_member(std::string_view key) const;

  // The arguments as a tree, built on first use.
  std::expected<const nlohmann::json*, std::string> json() const;

 private:
  std::shared_ptr<const BulkArgsData> data_;
  mutable std::shared_ptr<std::expected<nlohmann::json, std::string>> parsed_;
};

// A call's arguments: a JSON value (normally an object), a raw byte body, or
// the fast reader's document.
using CallBody = std::variant<nlohmann::json, std::vector<uint8_t>, BulkArgs>;

}  // namespace appshell
