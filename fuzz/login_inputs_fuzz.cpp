// What the start-up and the dialogs take from the user and from the settings file: the saved
// user name (checked against the login's pattern wherever a pattern can still run), the command
// line and the proxy port. Input: wide text (fuzz_text.hpp).
#include "foundation/command_line.hpp"
#include "foundation/login_values.hpp"
#include "fuzz_text.hpp"
#include "gui/rules/proxy_input.hpp"

#include <cstdint>
#include <regex>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = zv_fuzz::wide_text(data, size);

    // the login's pattern, as the dialog's text asks for it; std::regex recurses per character,
    // so only short names are held against it
    const bool valid = ds::is_valid_user_name(text);
    if (text.size() <= 256) {
        static const std::wregex pattern(L"[a-zA-Z\u00F6\u00E4\u00FC\u00D6\u00C4\u00DC\u00DF0-9]"
                                         L"[ a-zA-Z\u00F6\u00E4\u00FC\u00D6\u00C4\u00DC\u00DF0-9.,_\\-]{2,}");
        if (valid != std::regex_match(text, pattern)) __builtin_trap();
    }

    std::wstring line = text;
    const ds::command_line_mode mode = ds::parse_command_line(line, size > 0 && data[0] == 'P');
    if (line.find(L'"') != std::wstring::npos) __builtin_trap();
    if (int(mode.player) + int(mode.support) + int(mode.autostart) > 1) __builtin_trap();
    if (mode.player ? mode.path != line : !mode.path.empty()) __builtin_trap();
    const std::wstring rest = ds::command_line_arguments(text);
    if (rest.size() > text.size() || text.compare(text.size() - rest.size(), rest.size(), rest) != 0) __builtin_trap();

    if (const auto port = ds::gui::dialogs::parse_proxy_port(text)) {
        if (*port == 0 || text.size() > 5 || std::to_wstring(*port).size() > text.size()) __builtin_trap();
        for (wchar_t c : text)
            if (c < L'0' || c > L'9') __builtin_trap();
    }
    return 0;
}
