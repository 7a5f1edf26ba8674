#pragma once
// What the engine's machines use of the session's connections: the state of the links, the
// session streams and the login data. The connection manager provides it; a fuzz target or a
// test can put streams of its own in its place.
#include "connection/connection.hpp"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace ds {

class session_access {
public:
    virtual bool is_broker_link_ready() = 0;
    virtual bool is_session_link_up() = 0;
    virtual bool is_logo_received() = 0;
    // the broker's packet stream (the web-guest answer comes there); null without a broker link
    virtual license_stream* broker_stream() = 0;
    // empty while the session link is down
    virtual std::shared_ptr<locked_stream<crypto_ostream>> sending() = 0;
    virtual std::shared_ptr<locked_stream<crypto_istream>> receiving() = 0;
    // bytes written and not yet taken by the network
    virtual std::size_t send_backlog() = 0;
    virtual client_type::type client_type() = 0;
    virtual std::uint32_t own_user_id() = 0;
    virtual std::wstring user_name() = 0;
    virtual std::uint32_t session_id() = 0;
    virtual std::uint32_t flags() = 0;
    virtual std::uint32_t max_viewers() = 0;
    virtual void set_switched_view(bool on) = 0;
    virtual void set_reconnect_done_callback(boost::function<void()> cb) = 0;
    virtual ~session_access() = default;
};

// the process-wide connection manager
std::shared_ptr<session_access> connection_session();

} // namespace ds
