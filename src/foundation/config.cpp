/*
 * Fills one settings object from the ini file when it is constructed and writes selected values
 * back. The constructor goes through the declarations in the settings namespace; the load
 * overloads put a default where the file has no value, while the network and proxy groups have
 * loaders of their own because their values need parsing or conversion. Setters for the user name
 * and the links write to the file at once, the proxy waits for save_proxy, and the warning
 * switches wait for the destructor. Passwords pass through protect_password on the way out and
 * unprotect_password on the way in.
 */
#include "foundation/config.hpp"

#include <algorithm>

#include "foundation/exception.hpp"
#include "foundation/ini.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"

namespace ds {

namespace {
// The stem and the number without a separator: "Link" and 3 give "Link3".
std::wstring indexed_key(const wchar_t* stem, int i) { return stem + std::to_wstring(i); }

// a warning switch reads as off unless the file holds a number other than 0
void load_warning(const flag_setting& s, bool& value) {
    std::int32_t stored = 0;
    ini_read_int(s.section, s.key, stored);
    value = stored != 0;
}

void write_switch(const flag_setting& s, bool value) { ini_write_int(s.section, s.key, value ? 1 : 0); }

// Logs the key but not the value. The caller must already have the default in place, as this
// changes nothing.
void warn_setting(const wchar_t* key) {
    logger::instance().warn_at(__FILE__, __func__, __LINE__)
        << "config: the value of " << key << " in the settings file cannot be used; the default stays\n";
}
} // namespace

// Reads two hex digits per byte; high holds the first digit of a pair, or -1 between bytes. Colons
// and blanks may stand only between whole bytes: "5e:0b" reads as 0x5E, 0x0B, while "5:e0" ends
// the parse with an empty result.
std::vector<unsigned char> parse_fingerprint(const std::wstring& text) {
    std::vector<unsigned char> bytes;
    int high = -1;
    for (wchar_t c : text) {
        if (c == L':' || c == L' ') {
            if (high >= 0) return {};
            continue;
        }
        int v;
        if (c >= L'0' && c <= L'9') v = c - L'0';
        else if (c >= L'a' && c <= L'f') v = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F') v = c - L'A' + 10;
        else return {};
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
            // Stops at the 33rd byte, so an overlong text does not grow the vector further.
            if (bytes.size() > 32) return {};
        }
    }
    if (high >= 0 || (bytes.size() != 20 && bytes.size() != 32)) return {};
    return bytes;
}

// Matches the whole text, so "1.2 " with a blank gives 0, which load_network takes as unusable.
std::int32_t parse_tls_version(const std::wstring& text) {
    if (text == L"1.0") return 0x0301;
    if (text == L"1.1") return 0x0302;
    if (text == L"1.2") return 0x0303;
    if (text == L"1.3") return 0x0304;
    return 0;
}

const std::wstring config::support_user_name = L"QX-Kunde";
const std::wstring config::autostart_session_number = L"92873";
const std::wstring config::autostart_user_name = L"Dummy-User";

// Built on the first call and destroyed at process exit, which is when the destructor writes the
// switches.
config& config::instance() {
    static config the_config;
    return the_config;
}

config::config() {
    load(settings::enable_non_ssl_ports, enable_non_ssl_ports_);
    load(settings::enable_reconnect, enable_reconnect_);
    load_network();
    load_proxy();
    ini_read_string_into(settings::username.section, settings::username.key, username_);
    load(settings::download_page, download_page_);
    const std::wstring stored = ini_read_string(settings::support_password.section, settings::support_password.key);
    // Only a stored password is in protected form. The default is already in the member and must
    // not go through unprotect_password.
    if (!stored.empty()) support_password_ = unprotect_password(stored);
    load(settings::enable_user_joined_dialog, enable_user_joined_dialog_);
    load(settings::min_grabber_delay, min_grabber_delay_);
    load(settings::max_grabber_parts, max_grabber_parts_);
    load(settings::max_mpp_size, max_mpp_size_);
    load(settings::enable_check_only, enable_check_only_);
    load(settings::enable_virtualbox_mouse_fix, enable_virtualbox_mouse_fix_);
    load(settings::disable_aero, disable_aero_);
    load(settings::host_mouse_delay, host_mouse_delay_);
    load(settings::guest_mouse_delay, guest_mouse_delay_);
    load(settings::blacklist, blacklist_);
    load(settings::links, links_);
    load_warning(settings::ignore_send_all_clipboard, ignore_send_all_clipboard_);
    load_warning(settings::ignore_send_all_file, ignore_send_all_file_);
    load_warning(settings::ignore_send_all_link, ignore_send_all_link_);
    load_warning(settings::ignore_open_multiple_windows, ignore_open_multiple_windows_);
    load_warning(settings::ignore_show_taskbar_windows8, ignore_show_taskbar_windows8_);
}

config::~config() {
    // runs at process exit: nothing may escape
    try {
        // An exception from one write skips the switches after it, which then keep their former
        // values in the file.
        write_switch(settings::ignore_send_all_clipboard, ignore_send_all_clipboard_);
        write_switch(settings::ignore_send_all_file, ignore_send_all_file_);
        write_switch(settings::ignore_send_all_link, ignore_send_all_link_);
        write_switch(settings::ignore_open_multiple_windows, ignore_open_multiple_windows_);
        write_switch(settings::ignore_show_taskbar_windows8, ignore_show_taskbar_windows8_);
    } catch (...) {
    }
}

void config::load(const number_setting& s, std::int32_t& value) {
    // Assigns the default explicitly, so the result does not depend on what value held before. A
    // number from the file is taken without a range check.
    if (!ini_read_int(s.section, s.key, value)) value = s.default_value;
}

void config::load(const flag_setting& s, bool& value) {
    std::int32_t stored = 0;
    value = ini_read_int(s.section, s.key, stored) ? stored != 0 : s.default_value;
}

// a missing or empty key leaves the default
void config::load(const text_setting& s, std::wstring& value) {
    const std::wstring stored = ini_read_string(s.section, s.key);
    value = stored.empty() ? std::wstring(s.default_value) : stored;
}

void config::load(const list_setting& s, std::vector<std::wstring>& list) {
    list.clear();
    for (int i = 0; i <= max_list_index; ++i) {
        // Gaps in the numbering close up: with only Program0 and Program3 filled, the list has two
        // entries, at positions 0 and 1.
        std::wstring value = ini_read_string(s.section, indexed_key(s.key_stem, i));
        if (!value.empty()) list.push_back(std::move(value));
    }
}

void config::load_proxy() {
    using namespace settings;
    // Collected in a local and moved into proxy_ at the end, so an exception on the way leaves
    // proxy_ as it was.
    proxy_config loaded;
    loaded.host = proxy_host.default_value;
    try {
        ini_read_narrow_string(proxy_host.section, proxy_host.key, loaded.host);
    } catch (const ds::exception&) {
        // a host the narrow conversion cannot carry is no usable proxy address
        logger::instance().warn_at(__FILE__, __func__, __LINE__) << "config: proxy host in the settings file cannot be used; ignored\n";
        loaded.host.clear();
    }
    std::int32_t port = 0;
    if (!ini_read_int(proxy_port.section, proxy_port.key, port)) port = proxy_port.default_value;
    // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
    loaded.port = static_cast<std::uint16_t>(port & 0xFFFF);
    (void)ini_read_string(proxy_domain.section, proxy_domain.key);
    loaded.credentials.first = proxy_user.default_value;
    ini_read_string_into(proxy_user.section, proxy_user.key, loaded.credentials.first);
    std::wstring stored = proxy_password.default_value;
    ini_read_string_into(proxy_password.section, proxy_password.key, stored);
    loaded.credentials.second = unprotect_password(stored);
    proxy_ = std::move(loaded);
}

void config::load_network() {
    using namespace settings;
    // The defaults go in first; below, each value from the file replaces its default only if it
    // can be used, so one bad entry does not affect the others.
    broker_address_ = server_address(broker_host.default_value, static_cast<std::uint16_t>(broker_port.default_value));
    broker_fingerprint_ = parse_fingerprint(broker_fingerprint.default_value);
    std::string host;
    try {
        ini_read_narrow_string(broker_host.section, broker_host.key, host);
    } catch (const ds::exception&) {
        // The failed read may have left part of a name; cleared, it counts as not set and the
        // default host stays.
        host.clear();
        warn_setting(broker_host.key);
    }
    if (!host.empty()) broker_address_.host = host;
    std::int32_t port = 0;
    if (ini_read_int(broker_port.section, broker_port.key, port)) {
        // The declared range is 1 to 65535, so the cast loses nothing; 0 or 70000 only logs a
        // warning.
        if (broker_port.holds(port)) broker_address_.port = static_cast<std::uint16_t>(port);
        else warn_setting(broker_port.key);
    }
    const std::wstring fingerprint = ini_read_string(broker_fingerprint.section, broker_fingerprint.key);
    if (!fingerprint.empty()) {
        auto f = parse_fingerprint(fingerprint);
        // parse_fingerprint also accepts 32 bytes, but the broker's value is a SHA-1, so only 20
        // will do here.
        if (f.size() == 20) broker_fingerprint_ = std::move(f);
        else warn_setting(broker_fingerprint.key);
    }
    const std::wstring pins = ini_read_string(session_server_fingerprints.section, session_server_fingerprints.key);
    if (!pins.empty()) {
        // Set before parsing and whatever its outcome: a text without one readable pin must not
        // look like a setting left empty.
        session_server_fingerprints_set_ = true;
        bool unreadable = false;
        session_server_fingerprints_ = parse_fingerprint_list(pins, unreadable);
        if (unreadable) warn_setting(session_server_fingerprints.key);
    }
    const std::wstring version = ini_read_string(tls_minimum_version.section, tls_minimum_version.key);
    if (!version.empty()) {
        const std::int32_t v = parse_tls_version(version);
        if (v) tls_minimum_version_ = v;
        else warn_setting(tls_minimum_version.key);
    }
}

std::vector<std::vector<unsigned char>> parse_fingerprint_list(const std::wstring& text, bool& unreadable) {
    std::vector<std::vector<unsigned char>> pins;
    unreadable = false;
    std::size_t begin = 0;
    // Uses <= so that the piece after the last comma is also visited, even when empty. With no
    // comma left, the piece ends at text.size() and begin moves past it, which ends the loop.
    while (begin <= text.size()) {
        const std::size_t comma = std::min(text.find(L',', begin), text.size());
        const std::wstring one = text.substr(begin, comma - begin);
        auto f = parse_fingerprint(one);
        // An empty result means a blank piece or a bad one, and only the bad one is reported.
        // "pin, ,pin" gives two pins and no warning; readable pins are kept even when another
        // piece is bad.
        if (!f.empty()) pins.push_back(std::move(f));
        else if (one.find_first_not_of(L' ') != std::wstring::npos) unreadable = true;
        begin = comma + 1;
    }
    return pins;
}

void config::set_username(const std::wstring& name) {
    username_ = name;
    ini_write_string(settings::username.section, settings::username.key, name);
}

void config::set_links(const std::vector<std::wstring>& links) {
    const list_setting& s = settings::links;
    // The whole list stays in memory, but only the first 11 links reach the file, so further ones
    // are gone after a restart.
    links_ = links;
    int i = 0;
    for (; i < static_cast<int>(links.size()) && i <= max_list_index; ++i)
        ini_write_string(s.section, indexed_key(s.key_stem, i), links[i]);
    // keys beyond the list would bring removed links back at the next start
    for (; i <= max_list_index; ++i) ini_delete_key(s.section, indexed_key(s.key_stem, i));
}

// Writes what proxy_ holds now, so set_proxy has to come first.
bool config::save_proxy() {
    using namespace settings;
    ini_write_narrow_string(proxy_host.section, proxy_host.key, proxy_.host);
    ini_write_int(proxy_port.section, proxy_port.key, proxy_.port);
    // Blanks any domain an earlier file held, in line with proxy_config::domain(), which is always
    // empty.
    ini_write_string(proxy_domain.section, proxy_domain.key, std::wstring());
    ini_write_string(proxy_user.section, proxy_user.key, proxy_.credentials.first);
    const std::wstring& password = proxy_.credentials.second;
    const std::wstring stored = protect_password(password);
    // never in clear: the password then stays in memory for this run only, and the caller says so
    ini_write_string(proxy_password.section, proxy_password.key, stored);
    // An empty stored text for a non-empty password means that protecting it failed; an empty
    // password counts as success.
    return password.empty() || !stored.empty();
}

// Each call builds a new object from the current proxy_, so a caller holding an earlier one has to
// ask again after set_proxy.
std::shared_ptr<proxy_settings> config::get_proxy_settings() const {
    auto settings = std::make_shared<proxy_settings>();
    settings->host = proxy_.host;
    settings->port = proxy_.port;
    settings->user = proxy_.credentials.first;
    settings->password = proxy_.credentials.second;
    return settings;
}

} // namespace ds
