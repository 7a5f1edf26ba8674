#pragma once
// What the session's connections have learned, and the slots through which the controllers hear
// of connection events. Both belong to the connection manager; the links hold pointers to them.
#include "protocol/broker_messages.hpp"
#include "protocol/session_messages.hpp"

#include <boost/function.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ds {

// the session logo: a GDI bitmap on Windows, the checked BMP data in the native build
class bitmap;
// from the bytes of a BMP file; raises ds::exception for data that is not one
std::shared_ptr<bitmap> make_bitmap_from_bmp(const std::uint8_t* data, std::size_t size);

struct customization_texts {
    std::wstring title;
    std::wstring text;
    std::wstring link;
    std::wstring mail;
};

namespace can_not_connect_type {
enum type : std::int32_t { no_proxy_auth = 0, proxy_basic = 1, proxy_ntlm = 2, proxy_digest = 3 };
}

struct connection_infos {
    connection_infos();
    ~connection_infos();
    connection_infos(const connection_infos&) = delete;
    connection_infos& operator=(const connection_infos&) = delete;

    bool connection_test_succeeded = false;
    bool broker_link_ready = false;
    bool logo_received = false;
    bool session_hello_received = false;
    bool session_link_up = false;
    bool reconnecting = false;
    std::array<std::string, 3> session_server_host;
    std::array<std::uint16_t, 3> session_server_port{};
    client_type::type client_type = client_type::not_connected;
    std::uint32_t own_user_id = 0;
    std::uint32_t session_id = 0;
    std::string host_request_text;
    std::wstring password;
    std::wstring user_name;
    std::uint32_t flags = 0;
    std::uint32_t max_viewers = 0;
    bool switched_view = false;
    std::uint32_t token = 0;
    ps::session_key session_key{};
    ps::session_key client_key{};
    std::shared_ptr<bitmap> logo;
    std::shared_ptr<customization_texts> customization;
};

struct connection_callbacks {
    connection_callbacks();
    ~connection_callbacks();
    connection_callbacks(const connection_callbacks&) = delete;
    connection_callbacks& operator=(const connection_callbacks&) = delete;

    boost::function<void()> connection_test_succeeded_cb;
    boost::function<void()> licensed_connection_established_cb;
    boost::function<void()> sessiond_connection_authentificated_cb;
    boost::function<void()> update_available_cb;
    boost::function<void(can_not_connect_type::type, const std::wstring&)> can_not_connect_cb;
    boost::function<void()> sessiond_reconnect_start_cb;
    boost::function<void()> sessiond_reconnect_done_cb;
};

} // namespace ds
