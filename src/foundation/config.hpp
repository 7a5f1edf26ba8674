#pragma once
// All configuration: one process-wide object holding the current value of every setting, filled
// from "Zentrova.ini" once when first used. Only the user name, the link list, the proxy (when the
// proxy dialog confirms it) and, at process exit, the five warning switches are written back.
#include "foundation/server_address.hpp"
#include "foundation/system_info.hpp"

#include <cstdint>
#include <limits>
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

// A setting of "Zentrova.ini": its section and key, its value when the file holds none that can
// be used and, for a number, the range its users take from it. Each one is declared once, below;
// the loader and the users read it through its declaration.
template <class T> struct plain_setting {
    const wchar_t* section;
    const wchar_t* key;
    T default_value;
};
using flag_setting = plain_setting<bool>;             // 0 is off, any other number on
using text_setting = plain_setting<const wchar_t*>;
using host_setting = plain_setting<const char*>;      // a host name, kept narrow
struct number_setting {
    const wchar_t* section;
    const wchar_t* key;
    std::int32_t default_value;
    std::int32_t low = std::numeric_limits<std::int32_t>::min();
    std::int32_t high = std::numeric_limits<std::int32_t>::max();
    constexpr bool holds(std::int32_t v) const { return v >= low && v <= high; }
    constexpr std::int32_t bounded(std::int32_t v) const { return v < low ? low : v > high ? high : v; }
};
// the keys stem0 ... stem10; a blank key is no entry
struct list_setting {
    const wchar_t* section;
    const wchar_t* key_stem;
};

namespace settings {
namespace section {
inline constexpr wchar_t network[] = L"network";
inline constexpr wchar_t proxy[] = L"proxy";
inline constexpr wchar_t main[] = L"Main";
inline constexpr wchar_t user_joined[] = L"User_Joined_Dialog";
inline constexpr wchar_t grabber[] = L"Grabber";
inline constexpr wchar_t mouse[] = L"Mouse";
inline constexpr wchar_t blacklist[] = L"Blacklist";
inline constexpr wchar_t links[] = L"LinkSection";
inline constexpr wchar_t warnings[] = L"SendAllWarnings";
} // namespace section

inline constexpr flag_setting enable_non_ssl_ports{section::network, L"enable_non_ssl_ports", false};
inline constexpr flag_setting enable_reconnect{section::network, L"enable_reconnect", true};
// The deployment's broker, the SHA-1 of its certificate, the session server's pins (none: not
// checked) and the lowest TLS version the links accept.
inline constexpr host_setting broker_host{section::network, L"broker_host", "192.0.2.10"};
inline constexpr number_setting broker_port{section::network, L"broker_port", 443, 1, 0xFFFF};
inline constexpr text_setting broker_fingerprint{section::network, L"broker_fingerprint",
                                                 L"5e:0b:13:9c:d4:27:a8:61:f2:3d:90:c7:48:1a:b6:e5:0f:72:cc:39"};
inline constexpr text_setting session_server_fingerprints{section::network, L"session_server_fingerprints", L""};
inline constexpr text_setting tls_minimum_version{section::network, L"tls_minimum_version", L"1.0"};

// the proxy as the proxy dialog saves it; the port keeps its low 16 bits, the password is protected
inline constexpr host_setting proxy_host{section::proxy, L"ip", ""};
inline constexpr number_setting proxy_port{section::proxy, L"port", 0};
inline constexpr text_setting proxy_domain{section::proxy, L"domain", L""};
inline constexpr text_setting proxy_user{section::proxy, L"username", L""};
inline constexpr text_setting proxy_password{section::proxy, L"password", L""};

inline constexpr text_setting username{section::main, L"Username", L""};
inline constexpr text_setting download_page{section::main, L"download_page", L"https://www.zentrova.example/download"};
inline constexpr text_setting support_password{section::main, L"SupportPassword", L"tamboliquex"};
inline constexpr flag_setting enable_user_joined_dialog{section::user_joined, L"enable_user_joined_dialog", true};

inline constexpr number_setting min_grabber_delay{section::grabber, L"min_grabber_delay", 300, 0};
inline constexpr number_setting max_grabber_parts{section::grabber, L"max_grabber_parts", 10, 1};
// 0 (or less) closes every sweep at once
inline constexpr number_setting max_mpp_size{section::grabber, L"max_mpp_size", 20000, 0};
inline constexpr flag_setting enable_check_only{section::grabber, L"enable_check_only", true};
inline constexpr flag_setting enable_virtualbox_mouse_fix{section::grabber, L"enable_virtualbox_mouse_fix", false};
inline constexpr flag_setting disable_aero{section::grabber, L"disable_aero", true};
inline constexpr number_setting host_mouse_delay{section::mouse, L"host_mouse_delay", 40, 0};
inline constexpr number_setting guest_mouse_delay{section::mouse, L"guest_mouse_delay", 150};

inline constexpr list_setting blacklist{section::blacklist, L"Program"};
inline constexpr list_setting links{section::links, L"Link"};

// the "do not ask again" ticks of the send-to-all warnings, written back at exit
inline constexpr flag_setting ignore_send_all_clipboard{section::warnings, L"IgnoreSendAllClipboard", false};
inline constexpr flag_setting ignore_send_all_file{section::warnings, L"IgnoreSendAllFile", false};
inline constexpr flag_setting ignore_send_all_link{section::warnings, L"IgnoreSendAllLink", false};
inline constexpr flag_setting ignore_open_multiple_windows{section::warnings, L"IgnoreOpenMultipleWindows", false};
inline constexpr flag_setting ignore_show_taskbar_windows8{section::warnings, L"IgnoreShowTaskbarWindows8", false};
} // namespace settings

class config {
public:
    static constexpr int max_list_index = 10;

    static config& instance();

    // Public so that tests can build one against a settings folder of their own.
    config();
    ~config(); // writes the five warning switches
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    bool get_enable_non_ssl_ports() const { return enable_non_ssl_ports_; }
    bool get_enable_reconnect() const { return enable_reconnect_; }
    void set_enable_reconnect(bool on) { enable_reconnect_ = on; }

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
    std::int32_t get_tls_minimum_version() const { return tls_minimum_version_; }
    void set_tls_minimum_version(std::int32_t v) { tls_minimum_version_ = v; }
    std::wstring get_username() const { return username_; }
    void set_username(const std::wstring& name);
    std::wstring get_support_password() const { return support_password_; }
    std::wstring support_password() const { return support_password_; }
    bool get_enable_user_joined_dialog() const { return enable_user_joined_dialog_; }
    void set_enable_user_joined_dialog(bool on) { enable_user_joined_dialog_ = on; }
    // numbers as the file holds them: their users take them within the declaration's bounds
    std::int32_t get_min_grabber_delay() const { return min_grabber_delay_; }
    std::int32_t get_max_grabber_parts() const { return max_grabber_parts_; }
    std::int32_t get_max_mpp_size() const { return max_mpp_size_; }
    bool get_enable_check_only() const { return enable_check_only_; }
    bool get_enable_virtualbox_mouse_fix() const { return enable_virtualbox_mouse_fix_; }
    bool get_disable_aero() const { return disable_aero_; }
    void set_disable_aero(bool on) { disable_aero_ = on; }
    std::int32_t get_host_mouse_delay() const { return host_mouse_delay_; }
    std::int32_t get_guest_mouse_delay() const { return guest_mouse_delay_; }

    std::vector<std::wstring> get_blacklist() const { return blacklist_; }
    std::vector<std::wstring> get_links() const { return links_; }
    void set_links(const std::vector<std::wstring>& links);

    bool get_ignore_send_all_link() const { return ignore_send_all_link_; }
    bool get_ignore_send_all_file() const { return ignore_send_all_file_; }
    bool get_ignore_send_all_clipboard() const { return ignore_send_all_clipboard_; }
    bool get_ignore_open_multiple_windows() const { return ignore_open_multiple_windows_; }
    bool get_ignore_show_taskbar_windows8() const { return ignore_show_taskbar_windows8_; }
    void set_ignore_send_all_link(bool on) { ignore_send_all_link_ = on; }
    void set_ignore_send_all_file(bool on) { ignore_send_all_file_ = on; }
    void set_ignore_send_all_clipboard(bool on) { ignore_send_all_clipboard_ = on; }
    void set_ignore_open_multiple_windows(bool on) { ignore_open_multiple_windows_ = on; }

    // the product's download page, opened by the update offer
    std::wstring get_download_page() const { return download_page_; }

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
    void set_support_mode(bool on = true) { support_mode_ = on; }
    void set_autostart_mode() { autostart_mode_ = true; }
    void set_high_speed_mode(bool on) { high_speed_mode_ = on; }

    static const std::wstring support_user_name;
    static const std::wstring autostart_session_number;
    static const std::wstring autostart_user_name;
    std::wstring get_support_user_name() const { return support_user_name; }
    std::wstring get_autostart_session_number() const { return autostart_session_number; }
    std::wstring get_autostart_user_name() const { return autostart_user_name; }

private:
    static void load(const number_setting& s, std::int32_t& value);
    static void load(const flag_setting& s, bool& value);
    static void load(const text_setting& s, std::wstring& value);
    static void load(const list_setting& s, std::vector<std::wstring>& list);
    void load_proxy();
    void load_network();

    bool enable_non_ssl_ports_ = settings::enable_non_ssl_ports.default_value;
    bool enable_reconnect_ = settings::enable_reconnect.default_value;
    server_address broker_address_;
    std::vector<unsigned char> broker_fingerprint_;
    std::vector<std::vector<unsigned char>> session_server_fingerprints_;
    bool session_server_fingerprints_set_ = false;
    std::int32_t tls_minimum_version_ = parse_tls_version(settings::tls_minimum_version.default_value);
    proxy_config proxy_;
    std::wstring username_ = settings::username.default_value;
    std::wstring support_password_ = settings::support_password.default_value;
    bool enable_user_joined_dialog_ = settings::enable_user_joined_dialog.default_value;
    std::wstring download_page_ = settings::download_page.default_value;
    std::int32_t min_grabber_delay_ = settings::min_grabber_delay.default_value;
    std::int32_t max_grabber_parts_ = settings::max_grabber_parts.default_value;
    std::int32_t max_mpp_size_ = settings::max_mpp_size.default_value;
    bool enable_check_only_ = settings::enable_check_only.default_value;
    bool enable_virtualbox_mouse_fix_ = settings::enable_virtualbox_mouse_fix.default_value;
    bool disable_aero_ = settings::disable_aero.default_value;
    std::int32_t host_mouse_delay_ = settings::host_mouse_delay.default_value;
    std::int32_t guest_mouse_delay_ = settings::guest_mouse_delay.default_value;
    std::vector<std::wstring> blacklist_;
    std::vector<std::wstring> links_;
    bool ignore_send_all_link_ = settings::ignore_send_all_link.default_value;
    bool ignore_send_all_file_ = settings::ignore_send_all_file.default_value;
    bool ignore_send_all_clipboard_ = settings::ignore_send_all_clipboard.default_value;
    bool ignore_open_multiple_windows_ = settings::ignore_open_multiple_windows.default_value;
    bool ignore_show_taskbar_windows8_ = settings::ignore_show_taskbar_windows8.default_value;

    bool player_mode_ = false;
    bool support_mode_ = false;
    bool autostart_mode_ = false;
    bool high_speed_mode_ = false;
};

} // namespace ds
