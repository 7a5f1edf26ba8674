#pragma once
// Standard Base64 (RFC 4648, with padding).
#include <optional>
#include <string>
#include <vector>

namespace ds {

std::string base64_encode(const unsigned char* data, std::size_t size);
inline std::string base64_encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// Nothing for text that is not canonical Base64 (wrong length, foreign characters, bad padding).
std::optional<std::vector<unsigned char>> base64_decode(const std::string& text);

} // namespace ds
