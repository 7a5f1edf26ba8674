#pragma once
// The one place where the process's network state lives: the broker routes being tried, the
// chosen broker link, the session link (and the former one while it quits), and the keepalive
// thread that keeps the session alive while the GUI thread is busy.
#include "connection/connection_infos.hpp"
#include "connection/licensed_connection.hpp"
#include "connection/sessiond_connection.hpp"
#include "foundation/critical_section.hpp"
#include "foundation/first_failure.hpp"
#include "foundation/logging.hpp"
#include "foundation/timer.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ds {

// A session stream with the process-wide lock held for as long as the object lives: a whole
// packet is written (or read) without the keepalive thread cutting in.
// The stream is shared with its link: one that a reconnect replaced throws on use.
template <class Stream> class locked_stream {
public:
    explicit locked_stream(std::shared_ptr<Stream> s) : stream_(std::move(s)) {}
    locked_stream(const locked_stream&) = delete;
    locked_stream& operator=(const locked_stream&) = delete;
    Stream* get() const { return stream_.get(); }
    Stream* operator->() const { return stream_.get(); }
    Stream& operator*() const { return *stream_; }

private:
    critical_section_guard guard_;
    std::shared_ptr<Stream> stream_;
};

class connection : protected log_source {
public:
    static constexpr std::uint64_t attempt_ms = 12000;
    static constexpr std::uint64_t keepalive_ms = 1000;
    // how long a former session link may take to say goodbye before it is dropped
    static constexpr std::uint64_t quit_wait_ms = 10000;

    static connection& instance();
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // One step of every link. The GUI thread passes false; it also receives here what the
    // keepalive thread's steps raised (the first such failure, rethrown once).
    void process(bool from_thread = false);
    void reset_all();
    void reset_keep_login();

    // Empty unless the session link is up. Reading holds the lock too: the keepalive thread's
    // steps receive on the same socket.
    std::shared_ptr<locked_stream<crypto_ostream>> get_locked_crypto_ostream();
    std::shared_ptr<locked_stream<crypto_istream>> get_crypto_istream();

    void set_client_type(client_type::type type);
    void set_user_name(const std::wstring& name);
    void set_password(const std::wstring& password);
    void set_session_id(std::uint32_t id);
    void set_host_request_text(const std::string& text);
    void set_switched_view(bool on);

    client_type::type get_client_type();
    std::uint32_t get_session_id();
    std::uint32_t get_own_user_id();
    std::wstring get_user_name();
    std::uint32_t get_flags();
    std::uint32_t get_max_viewers();
    std::shared_ptr<bitmap> get_logo();
    std::shared_ptr<customization_texts> get_customization_texts();
    bool is_broker_link_ready();
    bool is_logo_received();
    bool is_session_link_up();
    bool has_last_session_link();
    license_stream* get_license_stream();
    // bytes written to the session link that the network has not yet taken (0 without a link)
    std::size_t get_send_backlog();
    // What a main loop that waits between its steps watches: the sockets of the links (for
    // writing too while a connect is under way), whether bytes they received still wait to be
    // read (then it must not wait), and how soon a link's step has work of its own.
    struct link_activity {
        std::vector<socket_watch> sockets;
        bool unread_input = false;
        bool unsent_output = false; // bytes wait for the network to take them
        // 0: a step can go on at once (a request to send, a connect that stands); else the time
        // to a reconnect attempt, or the largest value when only the sockets bring work
        std::uint64_t next_step_ms = std::numeric_limits<std::uint64_t>::max();
    };
    link_activity get_link_activity();

    void set_connection_test_succeeded_cb(boost::function<void()> cb);
    void set_licensed_connection_established_cb(boost::function<void()> cb);
    void set_sessiond_connection_authentificated_cb(boost::function<void()> cb);
    void set_update_available_cb(boost::function<void()> cb);
    void set_can_not_connect_cb(boost::function<void(can_not_connect_type::type, const std::wstring&)> cb);
    void set_sessiond_reconnect_done_cb(boost::function<void()> cb);
    void set_sessiond_reconnect_start_cb(boost::function<void()> cb);

    void set_active(bool on);
    void cancel();

    void log_to_license_server(const std::wstring& text);
    std::wstring make_attempt_report();
    std::wstring make_attempt_report(const std::vector<std::shared_ptr<licensed_connection>>& links);

    // Where the system's proxy comes from (the registry; tests put their own).
    using proxy_source = std::function<std::shared_ptr<proxy_settings>()>;
    void set_system_proxy_source(proxy_source source);
    // the names of the routes now being tried, in order ("LC 1", ...)
    std::vector<std::wstring> candidate_names();
    bool has_broker_link();
    // the route the broker link took ("LC 1" direct, "LC 2", "LC 3"), empty before one got through
    std::wstring get_broker_route_name();
    bool keepalive_running() const { return thread_.joinable(); }
    // a failure of the keepalive thread's steps waits for the GUI thread's next step
    bool keepalive_failure_pending() const { return thread_failure_.holds(); }

private:
    connection();
    void keepalive_loop();
    void keepalive_step();
    void process_last_session_link();
    // can_not_connect_cb with the reason and the report of these links
    void report_attempt(const std::vector<std::shared_ptr<licensed_connection>>& links);

    bool active_ = true;
    bool cancelled_ = false;
    std::shared_ptr<licensed_connection> broker_link_;
    std::wstring broker_route_;
    std::shared_ptr<sessiond_connection> session_link_;
    std::shared_ptr<sessiond_connection> last_session_link_;
    timer last_session_link_deadline_{quit_wait_ms};
    // shared: a quitting former link keeps its own infos after a reset replaces these
    std::shared_ptr<connection_infos> infos_;
    std::unique_ptr<connection_callbacks> callbacks_;
    struct candidate {
        std::wstring name;
        std::shared_ptr<licensed_connection> link;
    };
    std::unique_ptr<std::list<candidate>> candidates_;
    timer attempt_timer_{attempt_ms};
    std::uint64_t resets_ = 0;
    proxy_source system_proxy_;

    std::atomic<bool> running_{true};
    // the keepalive thread sleeps on it between steps; the destructor wakes it
    std::mutex stop_mutex_;
    std::condition_variable stop_;
    std::thread thread_;
    // what the keepalive thread's steps raised, for the GUI thread's next step
    first_failure thread_failure_{L"keepalive thread"};
};

} // namespace ds
