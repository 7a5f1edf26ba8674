#pragma once
// The link to the session server that carries the whole session: TLS, the token, the encrypted
// packet streams keyed from the broker's answer, hello, the connection request, then ready while
// the state machines talk through it. Reconnects by itself after a drop; quits in order.
#include "connection/connection_infos.hpp"
#include "connection/socket_stream.hpp"
#include "connection/ssl_connection.hpp"
#include "foundation/logging.hpp"
#include "foundation/timer.hpp"
#include "protocol/crypto_stream.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace ds {

// 0 false, 1 true, anything else ds::exception
bool convert_bool_type(std::uint8_t value);

class sessiond_connection : protected log_source {
public:
    enum state_type : std::int32_t {
        connect_socket = 0,
        apply_encryption = 1,
        send_hello_request = 2,
        recv_hello_reply = 3,
        send_reconnect_request = 4,
        recv_reconnect_reply = 5,
        send_connection_request = 6,
        recv_connection_reply = 7,
        ready = 8,
        send_quit_request = 9,
        recv_quit_reply = 10,
        closed = 11,
    };
    static constexpr std::uint64_t reconnect_window_ms = 30000;
    static constexpr std::uint64_t reconnect_delay_ms = 1000;

    sessiond_connection(connection_infos* infos, connection_callbacks* callbacks, std::shared_ptr<proxy_settings> proxy,
                        const std::wstring& name);
    ~sessiond_connection();
    sessiond_connection(const sessiond_connection&) = delete;
    sessiond_connection& operator=(const sessiond_connection&) = delete;

    void process();
    void quit();
    bool is_closed() const { return state_ == closed; }
    // a failure has been passed on: the link is closed and does nothing more
    bool has_failed() const { return failed_; }
    // Shared: a holder of a stream that a reconnect replaced keeps a stream that throws, never
    // one that points at a socket already gone.
    std::shared_ptr<crypto_istream> get_crypto_istream();
    const std::shared_ptr<crypto_ostream>& get_crypto_ostream() const { return ostream_; }
    state_type state() const { return state_; }
    // How soon its next step has work of its own, in ms: 0 when it can go on at once (a request
    // to send, a connect that stands), the rest of the delay before a reconnect attempt, or the
    // largest value while it waits for its socket.
    std::uint64_t next_step_ms() const;
    std::size_t send_backlog() const { return link_.send_backlog(); }
    const ssl_connection& link() const { return link_; }

    // The manager hands these over when it replaces its infos while this link quits, so that the
    // link never points at infos that are gone.
    void adopt(std::shared_ptr<connection_infos> infos) { own_infos_ = std::move(infos); }

private:
    void step();
    void act();
    void drop_streams();
    void close_after_failure();
    void reconnect();
    template <class E> void on_link_failure(const E& e, const std::wstring& log_text, const wchar_t* final_text);
    void receive_connection_reply();
    void receive_quit_reply();
    std::uint8_t read_single_byte();

    bool started_ = false;
    ssl_connection link_;
    // the link's bytes, under both packet streams
    std::unique_ptr<socket_stream> link_stream_;
    std::shared_ptr<crypto_ostream> ostream_;
    std::shared_ptr<crypto_istream> istream_;
    connection_infos* infos_;
    connection_callbacks* callbacks_;
    std::shared_ptr<connection_infos> own_infos_;
    state_type state_ = connect_socket;
    timer reconnect_window_{reconnect_window_ms};
    bool reconnect_enabled_ = false;
    timer step_delay_{0};
    // set by a link failure before the first ready: nothing to reconnect to, the window is waited out
    bool failed_before_ready_ = false;
    // the latest link failure since ready; passed on when the window runs out
    std::exception_ptr last_failure_;
    bool failed_ = false;
};

} // namespace ds
