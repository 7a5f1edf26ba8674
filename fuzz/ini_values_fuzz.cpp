// Values of the settings file: integers, and passwords stored as "dpapi:" + Base64. The integer
// reader accepts exactly an optional sign and decimal digits within 32 bits; Base64 decodes only
// canonical text (so decoding then encoding gives the text back) and encoding always decodes.
#include "foundation/base64.hpp"
#include "foundation/ini.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool expected_int(const std::wstring& text, std::int32_t& value) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) i = 1;
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < L'0' || text[k] > L'9') return false;
    while (i + 1 < text.size() && text[i] == L'0') ++i;
    if (text.size() - i > 10) return false;
    std::int64_t n = 0;
    for (; i < text.size(); ++i) n = n * 10 + (text[i] - L'0');
    if (negative) n = -n;
    if (n < INT32_MIN || n > INT32_MAX) return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) return 0;
    const bool as_stored_password = data[0] & 1;
    ++data, --size;
    const std::wstring text = zv_fuzz::wide_text(data, size);

    std::int32_t got = 0x5A5A5A5A, want = 0x5A5A5A5A;
    const bool ok = ds::ini_parse_int(text, got);
    if (ok != expected_int(text, want) || got != want) __builtin_trap();

    // without a protection service nothing unprotects, so every stored value stays as it is
    const std::wstring stored = as_stored_password ? ds::protected_prefix + text : text;
    if (ds::unprotect_password(stored) != stored) __builtin_trap();

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = ds::base64_decode(bytes)) {
        if (ds::base64_encode(decoded->data(), decoded->size()) != bytes) __builtin_trap();
    }
    const std::string encoded = ds::base64_encode(data, size);
    if (encoded.size() != (size + 2) / 3 * 4) __builtin_trap();
    const auto back = ds::base64_decode(encoded);
    if (!back || back->size() != size || (size && std::memcmp(back->data(), data, size) != 0)) __builtin_trap();
    return 0;
}
