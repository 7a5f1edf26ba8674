#include "foundation/config.hpp"

#include <algorithm>

#include "foundation/exception.hpp"
#include "foundation/ini.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"

namespace ds {

namespace {
const wchar_t network[] = L"network";
const wchar_t proxy[] = L"proxy";
const wchar_t main_section[] = L"Main";
const wchar_t user_joined[] = L"User_Joined_Dialog";
const wchar_t grabber[] = L"Grabber";
const wchar_t mouse[] = L"Mouse";
const wchar_t blacklist[] = L"Blacklist";
const wchar_t link_section[] = L"LinkSection";
const wchar_t warnings[] = L"SendAllWarnings";

std::wstring indexed_key(const wchar_t* stem, int i) { return stem + std::to_wstring(i); }

// The deployment's broker: its address and the SHA-1 of its certificate.
const char default_broker_host[] = "192.0.2.10";
constexpr std::uint16_t default_broker_port = 443;
const wchar_t default_broker_fingerprint[] = L"5e:0b:13:9c:d4:27:a8:61:f2:3d:90:c7:48:1a:b6:e5:0f:72:cc:39";

void warn_setting(const wchar_t* key) {
    logger::instance().warn_at(__FILE__, __func__, __LINE__)
        << "config: the value of " << key << " in the settings file cannot be used; the default stays\n";
}
} // namespace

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
            if (bytes.size() > 32) return {};
        }
    }
    if (high >= 0 || (bytes.size() != 20 && bytes.size() != 32)) return {};
    return bytes;
}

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

config& config::instance() {
    static config the_config;
    return the_config;
}

config::config() {
    load_switch(network, L"enable_non_ssl_ports", enable_non_ssl_ports_);
    load_switch(network, L"enable_reconnect", enable_reconnect_);
    load_network();
    load_proxy();
    ini_read_string_into(main_section, L"Username", username_.current);
    // a missing key reads as empty: the built-in page stays then
    const std::wstring page = ini_read_string(main_section, L"download_page");
    if (!page.empty()) download_page_.current = page;
    std::wstring stored = ini_read_string(main_section, L"SupportPassword");
    if (!stored.empty()) support_password_.current = unprotect_password(stored);
    load_switch(user_joined, L"enable_user_joined_dialog", enable_user_joined_dialog_);
    load_int(grabber, L"min_grabber_delay", min_grabber_delay_);
    load_int(grabber, L"max_grabber_parts", max_grabber_parts_);
    load_int(grabber, L"max_mpp_size", max_mpp_size_);
    load_switch(grabber, L"enable_check_only", enable_check_only_);
    load_switch(grabber, L"enable_virtualbox_mouse_fix", enable_virtualbox_mouse_fix_);
    load_switch(grabber, L"disable_aero", disable_aero_);
    load_int(mouse, L"host_mouse_delay", host_mouse_delay_);
    load_int(mouse, L"guest_mouse_delay", guest_mouse_delay_);
    load_list(blacklist, L"Program", blacklist_);
    load_list(link_section, L"Link", links_);
    load_warning(L"IgnoreSendAllClipboard", ignore_send_all_clipboard_);
    load_warning(L"IgnoreSendAllFile", ignore_send_all_file_);
    load_warning(L"IgnoreSendAllLink", ignore_send_all_link_);
    load_warning(L"IgnoreOpenMultipleWindows", ignore_open_multiple_windows_);
    load_warning(L"IgnoreShowTaskbarWindows8", ignore_show_taskbar_windows8_);
}

config::~config() {
    // runs at process exit: nothing may escape
    try {
        ini_write_int(warnings, L"IgnoreSendAllClipboard", ignore_send_all_clipboard_.current ? 1 : 0);
        ini_write_int(warnings, L"IgnoreSendAllFile", ignore_send_all_file_.current ? 1 : 0);
        ini_write_int(warnings, L"IgnoreSendAllLink", ignore_send_all_link_.current ? 1 : 0);
        ini_write_int(warnings, L"IgnoreOpenMultipleWindows", ignore_open_multiple_windows_.current ? 1 : 0);
        ini_write_int(warnings, L"IgnoreShowTaskbarWindows8", ignore_show_taskbar_windows8_.current ? 1 : 0);
    } catch (...) {
    }
}

void config::load_int(const wchar_t* section, const wchar_t* key, setting<std::int32_t>& s) {
    if (!ini_read_int(section, key, s.current)) s.current = s.default_value;
}

void config::load_switch(const wchar_t* section, const wchar_t* key, setting<bool>& s) {
    std::int32_t value = 0;
    s.current = ini_read_int(section, key, value) ? value != 0 : s.default_value;
}

void config::load_warning(const wchar_t* key, setting<bool>& s) {
    std::int32_t value = 0;
    ini_read_int(warnings, key, value);
    s.current = value != 0;
}

void config::load_list(const wchar_t* section, const wchar_t* key_stem, std::vector<std::wstring>& list) {
    list.clear();
    for (int i = 0; i <= max_list_index; ++i) {
        std::wstring value = ini_read_string(section, indexed_key(key_stem, i));
        if (!value.empty()) list.push_back(std::move(value));
    }
}

void config::load_proxy() {
    proxy_config loaded;
    try {
        ini_read_narrow_string(proxy, L"ip", loaded.host);
    } catch (const ds::exception&) {
        // a host the narrow conversion cannot carry is no usable proxy address
        logger::instance().warn_at(__FILE__, __func__, __LINE__) << "config: proxy host in the settings file cannot be used; ignored\n";
        loaded.host.clear();
    }
    std::int32_t port = 0;
    ini_read_int(proxy, L"port", port);
    loaded.port = static_cast<std::uint16_t>(port & 0xFFFF);
    (void)ini_read_string(proxy, L"domain");
    ini_read_string_into(proxy, L"username", loaded.credentials.first);
    std::wstring stored;
    ini_read_string_into(proxy, L"password", stored);
    loaded.credentials.second = unprotect_password(stored);
    proxy_ = std::move(loaded);
}

void config::load_network() {
    broker_address_ = server_address(default_broker_host, default_broker_port);
    broker_fingerprint_ = parse_fingerprint(default_broker_fingerprint);
    std::string host;
    try {
        ini_read_narrow_string(network, L"broker_host", host);
    } catch (const ds::exception&) {
        host.clear();
        warn_setting(L"broker_host");
    }
    if (!host.empty()) broker_address_.host = host;
    std::int32_t port = 0;
    if (ini_read_int(network, L"broker_port", port)) {
        if (port > 0 && port <= 0xFFFF) broker_address_.port = static_cast<std::uint16_t>(port);
        else warn_setting(L"broker_port");
    }
    const std::wstring fingerprint = ini_read_string(network, L"broker_fingerprint");
    if (!fingerprint.empty()) {
        auto f = parse_fingerprint(fingerprint);
        if (f.size() == 20) broker_fingerprint_ = std::move(f);
        else warn_setting(L"broker_fingerprint");
    }
    const std::wstring pins = ini_read_string(network, L"session_server_fingerprints");
    if (!pins.empty()) {
        session_server_fingerprints_set_ = true;
        bool unreadable = false;
        session_server_fingerprints_ = parse_fingerprint_list(pins, unreadable);
        if (unreadable) warn_setting(L"session_server_fingerprints");
    }
    const std::wstring version = ini_read_string(network, L"tls_minimum_version");
    if (!version.empty()) {
        const std::int32_t v = parse_tls_version(version);
        if (v) tls_minimum_version_.current = v;
        else warn_setting(L"tls_minimum_version");
    }
}

std::vector<std::vector<unsigned char>> parse_fingerprint_list(const std::wstring& text, bool& unreadable) {
    std::vector<std::vector<unsigned char>> pins;
    unreadable = false;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t comma = std::min(text.find(L',', begin), text.size());
        const std::wstring one = text.substr(begin, comma - begin);
        auto f = parse_fingerprint(one);
        if (!f.empty()) pins.push_back(std::move(f));
        else if (one.find_first_not_of(L' ') != std::wstring::npos) unreadable = true;
        begin = comma + 1;
    }
    return pins;
}

void config::set_username(const std::wstring& name) {
    username_.current = name;
    ini_write_string(main_section, L"Username", name);
}

void config::set_links(const std::vector<std::wstring>& links) {
    links_ = links;
    int i = 0;
    for (; i < static_cast<int>(links.size()) && i <= max_list_index; ++i)
        ini_write_string(link_section, indexed_key(L"Link", i), links[i]);
    // keys beyond the list would bring removed links back at the next start
    for (; i <= max_list_index; ++i) ini_delete_key(link_section, indexed_key(L"Link", i));
}

bool config::save_proxy() {
    ini_write_narrow_string(proxy, L"ip", proxy_.host);
    ini_write_int(proxy, L"port", proxy_.port);
    ini_write_string(proxy, L"domain", std::wstring());
    ini_write_string(proxy, L"username", proxy_.credentials.first);
    const std::wstring& password = proxy_.credentials.second;
    const std::wstring stored = protect_password(password);
    // never in clear: the password then stays in memory for this run only, and the caller says so
    ini_write_string(proxy, L"password", stored);
    return password.empty() || !stored.empty();
}

std::shared_ptr<proxy_settings> config::get_proxy_settings() const {
    auto settings = std::make_shared<proxy_settings>();
    settings->host = proxy_.host;
    settings->port = proxy_.port;
    settings->user = proxy_.credentials.first;
    settings->password = proxy_.credentials.second;
    return settings;
}

} // namespace ds
