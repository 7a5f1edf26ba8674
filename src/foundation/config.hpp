#pragma once
// All configuration: one process-wide object holding every setting as {default, current}, filled
// from "Zentrova.ini" once when first used. Only the user name, the link list, the proxy (when the
// proxy dialog confirms it) and, at process exit, the five warning switches are written back.
#include "foundation/server_address.hpp"
#include "foundation/system_info.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ds {

// "ab:cd:ef..." or "abcdef...": 20 or 32 bytes, else empty
std::vector<unsigned char> parse_fingerprint(const std::wstring& text);
// "pin,pin,...": the readable pins; `unreadable` is set when a non-blank piece is no pin
std::vector<std::vector<unsigned char>> parse_fingerprint_list(const std::wstring& text, bool& unreadable);
// "1.0" ... "1.3" as 0x0301 ... 0x0304, else 0
std::int32_t parse_tls_version(const std::wstring& text);

struct proxy_config {
    std::string host;
    std::uint16_t port = 0;
    std::pair<std::wstring, std::wstring> credentials; // user, password

    server_address address() const { return server_address(host, port); }
    const std::wstring& user() const { return credentials.first; }
    const std::wstring& password() const { return credentials.second; }
    // no domain is stored: a user name may carry one ("domain\user")
    std::wstring domain() const { return std::wstring(); }
};

template <class T> struct setting {
    T default_value;
    T current;
    explicit setting(T d) : default_value(d), current(d) {}
};

class config {
public:
    static constexpr int max_list_index = 10;

    static config& instance();

    // Public so that tests can build one against a settings folder of their own.
    config();
    ~config(); // writes the five warning switches
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    bool get_enable_non_ssl_ports() const { return enable_non_ssl_ports_.current; }
    bool get_enable_reconnect() const { return enable_reconnect_.current; }
    void set_enable_reconnect(bool on) { enable_reconnect_.current = on; }

    // The broker and the certificates the links accept: values of the deployment, kept in the
    // settings so that a test (or another deployment) can point the client elsewhere.
    server_address get_broker_address() const { return broker_address_; }
    void set_broker_address(const server_address& a) { broker_address_ = a; }
    // SHA-1 of the broker's certificate (20 bytes)
    std::vector<unsigned char> get_broker_fingerprint() const { return broker_fingerprint_; }
    void set_broker_fingerprint(std::vector<unsigned char> f) { broker_fingerprint_ = std::move(f); }
    // Pins (SHA-1 or SHA-256) for the session server's certificate; unset: no check. Set but
    // unreadable: no pin, so every certificate is refused.
    bool has_session_server_fingerprints() const { return session_server_fingerprints_set_; }
    std::vector<std::vector<unsigned char>> get_session_server_fingerprints() const { return session_server_fingerprints_; }
    void set_session_server_fingerprints(std::vector<std::vector<unsigned char>> pins) {
        session_server_fingerprints_ = std::move(pins);
        session_server_fingerprints_set_ = true;
    }
    void clear_session_server_fingerprints() {
        session_server_fingerprints_.clear();
        session_server_fingerprints_set_ = false;
    }
    // the lowest TLS version accepted, as OpenSSL numbers it (0x0301 = TLS 1.0)
    std::int32_t get_tls_minimum_version() const { return tls_minimum_version_.current; }
    void set_tls_minimum_version(std::int32_t v) { tls_minimum_version_.current = v; }
    std::wstring get_username() const { return username_.current; }
    void set_username(const std::wstring& name);
    std::wstring get_support_password() const { return support_password_.current; }
    std::wstring support_password() const { return support_password_.current; }
    bool get_enable_user_joined_dialog() const { return enable_user_joined_dialog_.current; }
    void set_enable_user_joined_dialog(bool on) { enable_user_joined_dialog_.current = on; }
    std::int32_t get_min_grabber_delay() const { return min_grabber_delay_.current; }
    std::int32_t get_max_grabber_parts() const { return max_grabber_parts_.current; }
    std::int32_t get_max_mpp_size() const { return max_mpp_size_.current; }
    bool get_enable_check_only() const { return enable_check_only_.current; }
    bool get_enable_virtualbox_mouse_fix() const { return enable_virtualbox_mouse_fix_.current; }
    bool get_disable_aero() const { return disable_aero_.current; }
    void set_disable_aero(bool on) { disable_aero_.current = on; }
    std::int32_t get_host_mouse_delay() const { return host_mouse_delay_.current; }
    std::int32_t get_guest_mouse_delay() const { return guest_mouse_delay_.current; }

    std::vector<std::wstring> get_blacklist() const { return blacklist_; }
    std::vector<std::wstring> get_links() const { return links_; }
    void set_links(const std::vector<std::wstring>& links);

    bool get_ignore_send_all_link() const { return ignore_send_all_link_.current; }
    bool get_ignore_send_all_file() const { return ignore_send_all_file_.current; }
    bool get_ignore_send_all_clipboard() const { return ignore_send_all_clipboard_.current; }
    bool get_ignore_open_multiple_windows() const { return ignore_open_multiple_windows_.current; }
    bool get_ignore_show_taskbar_windows8() const { return ignore_show_taskbar_windows8_.current; }
    void set_ignore_send_all_link(bool on) { ignore_send_all_link_.current = on; }
    void set_ignore_send_all_file(bool on) { ignore_send_all_file_.current = on; }
    void set_ignore_send_all_clipboard(bool on) { ignore_send_all_clipboard_.current = on; }
    void set_ignore_open_multiple_windows(bool on) { ignore_open_multiple_windows_.current = on; }

    // the product's download page, opened by the update offer
    std::wstring get_download_page() const { return download_page_.current; }

    proxy_config get_proxy() const { return proxy_; }
    void set_proxy(const proxy_config& proxy) { proxy_ = proxy; }
    // false when the password could not be protected: it is then not stored (kept for this run)
    bool save_proxy();
    std::shared_ptr<proxy_settings> get_proxy_settings() const;

    bool get_player_mode() const { return player_mode_; }
    bool get_support_mode() const { return support_mode_; }
    bool get_autostart_mode() const { return autostart_mode_; }
    bool get_high_speed_mode() const { return high_speed_mode_; }
    void set_player_mode() { player_mode_ = true; }
    void set_support_mode() { support_mode_ = true; }
    void set_autostart_mode() { autostart_mode_ = true; }
    void set_high_speed_mode(bool on) { high_speed_mode_ = on; }

    static const std::wstring support_user_name;
    static const std::wstring autostart_session_number;
    static const std::wstring autostart_user_name;
    std::wstring get_support_user_name() const { return support_user_name; }
    std::wstring get_autostart_session_number() const { return autostart_session_number; }
    std::wstring get_autostart_user_name() const { return autostart_user_name; }

private:
    void load_int(const wchar_t* section, const wchar_t* key, setting<std::int32_t>& s);
    void load_switch(const wchar_t* section, const wchar_t* key, setting<bool>& s);
    void load_warning(const wchar_t* key, setting<bool>& s);
    void load_list(const wchar_t* section, const wchar_t* key_stem, std::vector<std::wstring>& list);
    void load_proxy();
    void load_network();

    setting<bool> enable_non_ssl_ports_{false};
    setting<bool> enable_reconnect_{true};
    server_address broker_address_;
    std::vector<unsigned char> broker_fingerprint_;
    std::vector<std::vector<unsigned char>> session_server_fingerprints_;
    bool session_server_fingerprints_set_ = false;
    setting<std::int32_t> tls_minimum_version_{0x0301};
    proxy_config proxy_;
    setting<std::wstring> username_{std::wstring()};
    setting<std::wstring> support_password_{L"tamboliquex"};
    setting<bool> enable_user_joined_dialog_{true};
    setting<std::wstring> download_page_{L"https://www.zentrova.example/download"};
    setting<std::int32_t> min_grabber_delay_{300};
    setting<std::int32_t> max_grabber_parts_{10};
    setting<std::int32_t> max_mpp_size_{20000};
    setting<bool> enable_check_only_{true};
    setting<bool> enable_virtualbox_mouse_fix_{false};
    setting<bool> disable_aero_{true};
    setting<std::int32_t> host_mouse_delay_{40};
    setting<std::int32_t> guest_mouse_delay_{150};
    std::vector<std::wstring> blacklist_;
    std::vector<std::wstring> links_;
    setting<bool> ignore_send_all_link_{false};
    setting<bool> ignore_send_all_file_{false};
    setting<bool> ignore_send_all_clipboard_{false};
    setting<bool> ignore_open_multiple_windows_{false};
    setting<bool> ignore_show_taskbar_windows8_{false};

    bool player_mode_ = false;
    bool support_mode_ = false;
    bool autostart_mode_ = false;
    bool high_speed_mode_ = false;
};

} // namespace ds
