// The certificate pins and the TLS floor of the settings file's [network] section, which anyone
// who can write the file controls. A pin is accepted exactly when it is 20 or 32 bytes of hex,
// with ':' or ' ' only between whole bytes, and then holds those bytes.
#include "foundation/config.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

int hex_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// the rule written out plainly, to hold the parser against
std::vector<unsigned char> expected_pin(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    std::size_t digits = 0;
    int high = 0;
    for (wchar_t c : text) {
        if (c == L':' || c == L' ') {
            if (digits % 2) return {};
            continue;
        }
        const int v = hex_value(c);
        if (v < 0) return {};
        if (++digits % 2) high = v;
        else bytes.push_back(static_cast<unsigned char>(high << 4 | v));
    }
    if (digits % 2 || (bytes.size() != 20 && bytes.size() != 32)) return {};
    return bytes;
}

void check_pin(const std::wstring& text) {
    const std::vector<unsigned char> pin = ds::parse_fingerprint(text);
    if (pin != expected_pin(text)) __builtin_trap();
    if (pin.empty()) return;
    // written back as the README shows it, it reads the same
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring again;
    for (unsigned char b : pin) {
        if (!again.empty()) again += L':';
        again += digits[b >> 4];
        again += digits[b & 15];
    }
    if (ds::parse_fingerprint(again) != pin) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::wstring text = zv_fuzz::wide_text(data, size);

    check_pin(text);
    // session_server_fingerprints: one pin per comma-separated piece, the unreadable ones named
    std::vector<std::vector<unsigned char>> expected;
    bool expected_unreadable = false;
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t comma = std::min(text.find(L',', begin), text.size());
        const std::wstring piece = text.substr(begin, comma - begin);
        check_pin(piece);
        auto pin = expected_pin(piece);
        if (!pin.empty()) expected.push_back(std::move(pin));
        else if (piece.find_first_not_of(L' ') != std::wstring::npos) expected_unreadable = true;
        begin = comma + 1;
    }
    bool unreadable = false;
    if (ds::parse_fingerprint_list(text, unreadable) != expected || unreadable != expected_unreadable) __builtin_trap();

    const std::int32_t v = ds::parse_tls_version(text);
    const bool known = text.size() == 3 && text[0] == L'1' && text[1] == L'.' && text[2] >= L'0' && text[2] <= L'3';
    if (known != (v != 0)) __builtin_trap();
    if (known && v != 0x0301 + (text[2] - L'0')) __builtin_trap();
    return 0;
}
