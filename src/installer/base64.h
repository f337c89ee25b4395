// The base64 decoder of the download slots: standard alphabet, white space
// skipped, "=" ends the text, any other byte refused. A vector kernel takes
// runs of plain letters where the processor has one; every path gives the
// same bytes and the same errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// What `decode_base64_into` needs at `out` for a text of `text_size` bytes.
constexpr size_t base64_decoded_capacity(size_t text_size) { return text_size / 4 * 3 + 3; }

enum class Base64Path { Scalar, Ssse3, Avx2 };

// The fastest path this processor runs.
Base64Path best_base64_path();
bool base64_path_supported(Base64Path path);

// Decodes into `out` (at least base64_decoded_capacity(text.size()) bytes)
// and gives the number of bytes written, or "bad base64". On an error the
// contents of `out` are unspecified.
std::expected<size_t, std::string> decode_base64_into(std::string_view text, uint8_t* out);
std::expected<size_t, std::string> decode_base64_into(std::string_view text, uint8_t* out, Base64Path path);

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);
