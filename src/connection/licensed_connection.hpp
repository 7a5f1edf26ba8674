#pragma once
// One attempt to reach the broker over one route (direct or through a proxy), and, once chosen,
// the whole broker exchange: hello, connect request, answer with keys and addresses, the guest's
// logo, then the session log's lines. Writes a short attempt report in German as it goes.
#include "connection/connection_infos.hpp"
#include "connection/socket_stream.hpp"
#include "connection/ssl_connection.hpp"
#include "foundation/logging.hpp"
#include "foundation/raw_vector.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/license_stream.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace ds {

bool operator==(const proxy_settings& a, const proxy_settings& b);
bool operator!=(const proxy_settings& a, const proxy_settings& b);

class licensed_connection : protected log_source {
public:
    enum state_type : std::int32_t {
        connect_socket = 0,
        send_hello_request = 1,
        recv_hello_reply = 2,
        send_connection_request = 3,
        recv_connection_reply = 4,
        recv_logo = 5,
        ready = 6,
        offline_again = 7,
    };

    licensed_connection(connection_infos* infos, connection_callbacks* callbacks, std::shared_ptr<proxy_settings> proxy,
                        const std::wstring& name);
    ~licensed_connection();
    licensed_connection(const licensed_connection&) = delete;
    licensed_connection& operator=(const licensed_connection&) = delete;

    void process();
    // whether process() still does anything: not once the session link reconnects, after a
    // failure, or offline again; what is queued on it then stays unsent
    bool is_processed() const { return !(infos_->reconnecting || state_ == offline_again || failed_ || passed_on_); }
    void log(const std::wstring& text);
    bool has_failed() const { return failed_; }
    std::wstring get_report() const { return report_; }
    std::shared_ptr<proxy_settings> get_proxy_settings() const { return link_.get_proxy_settings(); }
    license_stream* get_license_stream() const { return stream_.get(); }
    state_type state() const { return state_; }
    const ssl_connection& link() const { return link_; }

private:
    void add_report_line(const std::wstring& text);
    void on_link_failure(const std::wstring& report_line, const std::wstring& log_text);
    void step();
    void act();
    void receive_connection_reply();
    // Reads the broker's answer of this id into `a`. A refusal of the table is logged and raised,
    // any other answer but OK logs `invalid` and throws; an OK answer's servers, session and keys
    // are stored.
    template <class Answer, std::size_t N>
    void take_answer(std::uint8_t id, Answer& a, license_stream& (*read)(license_stream&, Answer&),
                     const proto::refusal (&refusals)[N], const wchar_t* invalid);
    void receive_host_answer();
    void receive_guest_answer();
    void receive_logo();
    void make_logo();
    void established();

    bool failed_ = false;
    // a failure left process() once: the object does nothing more, so it is not raised again
    bool passed_on_ = false;
    // the compressed logo went over the cap: the rest of it is read and dropped
    bool logo_too_large_ = false;
    std::wstring report_;
    ssl_connection link_;
    std::unique_ptr<socket_stream> link_stream_;
    std::unique_ptr<license_stream> stream_;
    connection_infos* infos_;
    connection_callbacks* callbacks_;
    state_type state_ = connect_socket;
    zbk::raw_vector<unsigned char> logo_data_;
};

} // namespace ds
