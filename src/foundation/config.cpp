#include "foundation/config.hpp"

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
} // namespace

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
    load_proxy();
    ini_read_string_into(main_section, L"Username", username_.current);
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

void config::save_proxy() {
    ini_write_narrow_string(proxy, L"ip", proxy_.host);
    ini_write_int(proxy, L"port", proxy_.port);
    ini_write_string(proxy, L"domain", std::wstring());
    ini_write_string(proxy, L"username", proxy_.credentials.first);
    ini_write_string(proxy, L"password", protect_password(proxy_.credentials.second));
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
