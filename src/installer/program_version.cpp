#include "installer/program_version.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string program_version(std::string_view file_name) {
  size_t i = 0;
  while (i <= file_name.size()) {
    size_t end = i;
    while (end < file_name.size() && (is_digit(file_name[end]) || file_name[end] == '.')) ++end;
    std::string_view piece = file_name.substr(i, end - i);
    if (!piece.empty() && is_digit(piece.front()) && piece.find('.') != std::string_view::npos) {
      piece.remove_suffix(piece.size() - (piece.find_last_not_of('.') + 1));
      return std::string(piece);
    }
    i = end + 1;  // past the separating character
  }
  return {};
}
