// The system proxy's "ProxyServer" value from the registry: host up to the first ':', port after
// it. The port reader takes an optional sign and digits up to 65535 (a minus negates modulo 65536)
// and leaves the value alone otherwise; the host throws only when it is not Latin-1.
#include "foundation/exception.hpp"
#include "foundation/system_info.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

bool expected_port(const std::wstring& text, std::uint16_t& value) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) i = 1;
    if (i == text.size()) return false;
    std::uint32_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        n = n * 10 + static_cast<std::uint32_t>(text[i] - L'0');
        if (n > 65535) return false;
    }
    value = static_cast<std::uint16_t>(negative ? 65536 - n : n);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::wstring text = zv_fuzz::wide_text(data, size);

    std::uint16_t got = 4242, want = 4242;
    if (ds::parse_u16(text, got) != expected_port(text, want) || got != want) __builtin_trap();

    const std::size_t colon = text.find(L':');
    const std::wstring host = text.substr(0, colon);
    bool latin1 = true;
    for (wchar_t c : host) latin1 = latin1 && static_cast<std::uint32_t>(c) <= 0xFF;
    std::uint16_t port = 80;
    const bool port_read = expected_port(colon == std::wstring::npos ? text : text.substr(colon + 1), port);
    std::wostringstream out;
    try {
        const auto [h, p] = ds::parse_proxy_server(text, out);
        if (!latin1 || h.size() != host.size() || p != port) __builtin_trap();
        for (std::size_t i = 0; i < h.size(); ++i)
            if (static_cast<unsigned char>(h[i]) != static_cast<std::uint32_t>(host[i])) __builtin_trap();
        const std::wstring progress = std::wstring(L"getting proxy port... ") +
            (port_read ? L"" : L"\n***unable to transform port string from registry to number. Set to 80 **** \n") +
            L"done getting proxy port\n";
        if (out.str() != progress) __builtin_trap();
    } catch (const ds::exception&) {
        if (latin1) __builtin_trap();
    }
    return 0;
}
