/*
 * Adapts the process-wide connection object to the session_access interface, so that the engine's
 * machines reach the links, streams and login data without naming the connection class. The
 * adapter keeps no state: each call looks up connection::instance() afresh and forwards to it, so
 * what it returns is the manager's answer of that moment.
 */
#include "engine/session_access.hpp"

namespace ds {

namespace {
class manager_session : public session_access {
public:
    bool is_broker_link_ready() override { return m().is_broker_link_ready(); }
    bool is_session_link_up() override { return m().is_session_link_up(); }
    bool is_logo_received() override { return m().is_logo_received(); }
    license_stream* broker_stream() override { return m().get_license_stream(); }
    std::shared_ptr<locked_stream<crypto_ostream>> sending() override { return m().get_locked_crypto_ostream(); }
    std::shared_ptr<locked_stream<crypto_istream>> receiving() override { return m().get_crypto_istream(); }
    std::size_t send_backlog() override { return m().get_send_backlog(); }
    client_type::type client_type() override { return m().get_client_type(); }
    std::uint32_t own_user_id() override { return m().get_own_user_id(); }
    std::wstring user_name() override { return m().get_user_name(); }
    std::uint32_t session_id() override { return m().get_session_id(); }
    std::uint32_t flags() override { return m().get_flags(); }
    std::uint32_t max_viewers() override { return m().get_max_viewers(); }
    void set_switched_view(bool on) override { m().set_switched_view(on); }
    void set_reconnect_done_callback(boost::function<void()> cb) override { m().set_sessiond_reconnect_done_cb(std::move(cb)); }

private:
    static connection& m() { return connection::instance(); }
};
} // namespace

// Each call makes a new adapter, yet they all forward to the same connection::instance(), so
// separate results share the same links and streams. Dropping one closes nothing here.
std::shared_ptr<session_access> connection_session() { return std::make_shared<manager_session>(); }

} // namespace ds
