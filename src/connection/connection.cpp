/*
 * Brings up and steps the program's links in stages. Up to three candidate routes are tried side
 * by side; the first to pass the connection test becomes the broker link, and once that is ready a
 * session link is made over the same proxy. Callers drive this through process(), while a thread
 * of its own writes keepalives and steps the session link. State lives in infos_, which the links
 * share by raw pointer, and is guarded by one critical section that a thread may enter again.
 * reset_all() starts a new attempt and parks a live session link until its quit is done.
 */
#include "connection/connection.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/log_file.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/session_messages.hpp"
#include "connection/exceptions.hpp"
#include "connection/ssl.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <utility>
#include <vector>

// Expands to three arguments of the log calls. It has to be a macro so that __func__ and __LINE__
// are those of the place that logs.
#define CM_SOURCE "connection\\connection", __func__, __LINE__

namespace ds {

namespace {
// A missing object, an empty host or port 0 all count as no proxy.
bool names_a_proxy(const std::shared_ptr<proxy_settings>& p) { return p && !p->host.empty() && p->port != 0; }
} // namespace

connection_infos::connection_infos() { std::cout << "CTOR: connection_infos\n"; }
connection_infos::~connection_infos() { std::cout << "DTOR: ~connection_infos\n"; }
connection_callbacks::connection_callbacks() { std::cout << "CTOR: connection_callbacks\n"; }
connection_callbacks::~connection_callbacks() { std::cout << "DTOR: ~connection_callbacks\n"; }

// Each call takes the critical section, so it waits while another thread is inside a step that
// holds it.
connection& connection::instance() {
    static std::atomic<bool> lock_ready{false};
    if (!lock_ready.exchange(true) && !critical_section_initialised()) critical_section_init();
    critical_section_guard guard;
    static connection the_connection;
    return the_connection;
}

connection::connection()
    : log_source(L"connection"), callbacks_(std::make_unique<connection_callbacks>()),
      system_proxy_(&read_proxy_settings_from_registry) {
    ilog(L"CTOR called\n", CM_SOURCE);
    // OpenSSL starts before this object is complete, so its clean-up at exit runs after this
    // object's destructor has stopped the keepalive thread, never while that thread still
    // draws random padding
    ssl::library_startup();
    // Comes before the thread starts, because the thread's steps read infos_ and the links that
    // are set up here.
    reset_all();
    set_log_line_sender([](const std::wstring& text) { connection::instance().log_to_license_server(text); });
    try {
        thread_ = std::thread([this] { keepalive_loop(); });
    } catch (const std::exception&) {
        // The object stays usable without the thread: process() still steps the links for its
        // caller, but no keepalives are written.
        elog(L"connection::connection(): Could not start thread! --> reconnect will not work!!\n", CM_SOURCE);
    }
}

connection::~connection() {
    {
        critical_section_guard guard;
        running_ = false;
        ilog(L"DTOR: called\n", CM_SOURCE);
    }
    {
        // taken so the thread is either before its check or already waiting
        const std::lock_guard<std::mutex> lock(stop_mutex_);
    }
    stop_.notify_all();
    // The sender calls instance(), so it is taken out before the members it would use are dropped.
    set_log_line_sender(nullptr);
    // the lock is free again, so the thread can finish its step and see running
    if (thread_.joinable()) thread_.join();
    candidates_.reset();
    callbacks_.reset();
    last_session_link_.reset();
    session_link_.reset();
    broker_link_.reset();
    // Goes after the links, which were built with a raw pointer to it.
    infos_.reset();
}

void connection::keepalive_loop() {
    // nothing may leave a thread's function: it would end the process
    try {
        // asleep until the next step is due: an idle program is not woken in between
        std::unique_lock<std::mutex> lock(stop_mutex_);
        // wait_for returns the value of the condition: false when the time has run out, which
        // means a step is due, and true once running_ is cleared, which ends the loop.
        while (!stop_.wait_for(lock, std::chrono::milliseconds(keepalive_ms), [this] { return !running_; })) {
            // Released for the step so that the destructor can take stop_mutex_ while the step is
            // still busy or waiting for the critical section.
            lock.unlock();
            keepalive_step();
            lock.lock();
        }
    } catch (...) {
        // Kept for process(), which raises it on its caller's thread. The loop has ended by then,
        // so no further keepalives are written.
        thread_failure_.capture(std::current_exception());
    }
}

void connection::keepalive_step() {
    // The lock is held until the failure is stored: a reset on the GUI thread comes before the
    // step or after the failure is in, and then clears it. Never in between.
    critical_section_guard guard;
    thread_failure_.guard([this] {
        auto s = get_locked_crypto_ostream();
        // Null as long as no session link is up, so the thread does nothing during the connection
        // attempt.
        if (!s) return;
        ps::write_keepalive(**s);
        // The argument keeps the thread to the parked link and the session link: it neither steps
        // the broker link or the candidates nor raises the stored failure on itself.
        process(true);
    });
}

void connection::reset_all() {
    critical_section_guard guard;
    // process() compares this count before and after stepping a link, and so notices a reset made
    // from inside a callback.
    ++resets_;
    cancelled_ = false;
    // Only a session that was up is worth a proper quit; links in any earlier stage are simply
    // dropped below.
    if (session_link_ && infos_ && infos_->session_link_up) {
        ilog(L"\nAHA, WIR MÜSSEN DIE VERBINDUNG SICHERN!\n", CM_SOURCE);
        last_session_link_ = session_link_;
        // The parked link gets shared ownership of the old infos, since infos_ is about to be
        // replaced and the link would otherwise point at a freed object.
        last_session_link_->adopt(infos_);
        last_session_link_->quit();
        last_session_link_deadline_.restart(quit_wait_ms);
    }
    ilog(L"\n-------------- Reset all connections -----------------\n\n", CM_SOURCE);
    session_link_.reset();
    broker_link_.reset();
    broker_route_.clear();
    // Has to be replaced before the candidates are made, as each takes the raw pointer. Everything
    // known about the previous login is gone from here on; reset_keep_login() carries part of it
    // over.
    infos_ = std::make_shared<connection_infos>();
    attempt_timer_.restart(attempt_ms);
    // a failure of the links just dropped belongs to them
    thread_failure_.clear();

    candidates_ = std::make_unique<std::list<candidate>>();
    // The first route goes without a proxy and is there in every attempt, so the list is never
    // empty.
    candidates_->push_back({L"LC 1", std::make_shared<licensed_connection>(infos_.get(), callbacks_.get(), nullptr, L"LC 1")});
    std::shared_ptr<proxy_settings> system;
    try {
        system = system_proxy_ ? system_proxy_() : nullptr;
    } catch (const ds::exception& e) {
        // An unreadable proxy counts as none, and the attempt goes on with the other routes.
        wlog(L"The system's proxy cannot be read: " + e.message + L"\n", CM_SOURCE);
    }
    // only routes through a proxy that is there: one without a host or port would never get
    // anywhere, and would keep the failure of the others waiting for the whole attempt window
    if (!names_a_proxy(system)) system.reset();
    if (system) candidates_->push_back({L"LC 2", std::make_shared<licensed_connection>(infos_.get(), callbacks_.get(), system, L"LC 2")});
    std::shared_ptr<proxy_settings> own = config::instance().get_proxy_settings();
    // The configured proxy gets a route of its own only if it differs from the system's. If both
    // are the same there are LC 1 and LC 2; with a configured proxy alone there are LC 1 and LC 3.
    if (names_a_proxy(own) && (!system || *system != *own))
        candidates_->push_back({L"LC 3", std::make_shared<licensed_connection>(infos_.get(), callbacks_.get(), own, L"LC 3")});
}

// Starts a new attempt with the same login. The values are copied out first because reset_all()
// replaces infos_; what is not copied, such as flags, max_viewers and own_user_id, starts fresh.
void connection::reset_keep_login() {
    critical_section_guard guard;
    const client_type::type type = infos_->client_type;
    const std::string request = infos_->host_request_text;
    const std::uint32_t session = infos_->session_id;
    const std::wstring password = infos_->password;
    const std::wstring user = infos_->user_name;
    auto logo = infos_->logo;
    auto customization = infos_->customization;
    reset_all();
    infos_->customization = customization;
    infos_->logo = logo;
    // Goes through the setter, which also gives a host its user id 0 in the new infos.
    set_client_type(type);
    infos_->host_request_text = request;
    infos_->session_id = session;
    infos_->password = password;
    infos_->user_name = user;
}

// Steps the parked link until it is closed, late or failed, and drops it in each of these cases.
// last_session_link_ must be set on entry, and the caller holds the critical section.
void connection::process_last_session_link() {
    try {
        ilog(L"calling last_sessiond_connection->process()... ", CM_SOURCE);
        last_session_link_->process();
        ilog(L"done\n", CM_SOURCE);
        if (last_session_link_->is_closed()) {
            ilog(L"last_sessiond_connection is closed. resetting smart pointer", CM_SOURCE);
            last_session_link_.reset();
        } else if (last_session_link_deadline_.expired()) {
            // a server that never answers the quit would keep it (and its log lines) for ever
            wlog(L"last_sessiond_connection did not close within " + std::to_wstring(quit_wait_ms) +
                     L" ms. resetting smart pointer\n", CM_SOURCE);
            last_session_link_.reset();
        }
    } catch (const socket_disconnect&) {
        ilog(L"connection::process: disconnect on last_sessiond_connection catched!\n", CM_SOURCE);
        last_session_link_.reset();
    } catch (const ds::exception& e) {
        // the session it belonged to is over: nobody is to hear of its failure
        wlog(L"connection::process: failure on last_sessiond_connection (" + e.message + L"), dropped\n", CM_SOURCE);
        last_session_link_.reset();
    }
}

void connection::process(bool from_thread) {
    critical_section_guard guard;
    // Failures of the keepalive thread surface here, on the caller's side, and do so even while
    // the manager is inactive.
    if (!from_thread) thread_failure_.rethrow_once();
    // A controller may reset the manager from a callback inside these steps: what the links
    // point at stays alive until the step is over, and the step ends after such a reset.
    const auto infos_in_use = infos_;
    const std::uint64_t attempt = resets_;

    // Stepped before the active_ check, so an old session can finish its quit even when nothing
    // else is to run.
    if (last_session_link_) process_last_session_link();
    if (!active_) return;

    if (broker_link_) {
        if (!from_thread) {
            // The local copy keeps the link alive through its own process(), even if a callback
            // resets the manager and clears broker_link_.
            const auto broker = broker_link_;
            broker->process();
            // After a reset the members belong to a new attempt, so the rest of this step must not
            // act on them.
            if (attempt != resets_) return;
            // its link failed before the exchange was done: as when no route gets through
            if (broker->has_failed() && !infos_->broker_link_ready) {
                report_attempt({broker});
                return;
            }
        }
        if (session_link_) {
            const auto session = session_link_;
            session->process();
        } else if (infos_->broker_link_ready)
            session_link_ = std::make_shared<sessiond_connection>(infos_.get(), callbacks_.get(),
                                                                  broker_link_->get_proxy_settings(), L"SS");
        return;
    }
    // Reached only without a broker link, which means the routes are still being tried; that part
    // is left to the caller's thread.
    if (from_thread || !candidates_) return;
    bool all_failed = true;
    // The loop runs over a copy, since a callback may reset the manager and replace the list; the
    // copied pointers also keep each link alive while it is stepped.
    const std::vector<candidate> turn(candidates_->begin(), candidates_->end());
    for (const auto& c : turn) {
        c.link->process();
        if (attempt != resets_) return;
        // The flag is shared by all candidates. Checking it right after each step is what ties it
        // to the link that has just run.
        if (infos_->connection_test_succeeded) {
            ilog(c.name + L" got through to the broker\n", CM_SOURCE);
            broker_link_ = c.link;
            broker_route_ = c.name;
            // Drops the losing routes. broker_link_ holds the winner by now, so that one survives.
            candidates_.reset();
            return;
        }
    }
    // Counted over the whole list after all have been stepped: if LC 1 has failed while LC 2 is
    // still trying, the attempt goes on until the timer expires or the user cancels.
    for (auto& c : *candidates_) all_failed = all_failed && c.link->has_failed();
    if (attempt_timer_.expired() || all_failed || cancelled_) {
        std::vector<std::shared_ptr<licensed_connection>> links;
        for (auto& c : *candidates_) links.push_back(c.link);
        report_attempt(links);
    }
}

// Tells the login controller why no route got through. The reason comes from the proxy
// authentication seen on the links' tunnels; a link without a tunnel adds nothing to it.
void connection::report_attempt(const std::vector<std::shared_ptr<licensed_connection>>& links) {
    can_not_connect_type::type reason = can_not_connect_type::no_proxy_auth;
    for (auto& link : links) {
        const http* tunnel = link->link().get_tunnel();
        if (!tunnel) continue;
        // A later link overrides an earlier one: with Basic on LC 2 and NTLM on LC 3 the reason is
        // proxy_ntlm. An unlisted type leaves the reason as it was.
        switch (tunnel->auth_type()) {
        case http::auth_basic: reason = can_not_connect_type::proxy_basic; break;
        case http::auth_ntlm: reason = can_not_connect_type::proxy_ntlm; break;
        case http::auth_digest: reason = can_not_connect_type::proxy_digest; break;
        default: break;
        }
    }
    // installed by the login controller before any login; an empty slot raises out of the step
    callbacks_->can_not_connect_cb(reason, make_attempt_report(links));
}

// Reports on the candidates while they are being tried, afterwards on the broker link alone; with
// neither the text is empty.
std::wstring connection::make_attempt_report() {
    critical_section_guard guard;
    std::vector<std::shared_ptr<licensed_connection>> links;
    if (candidates_)
        for (auto& c : *candidates_) links.push_back(c.link);
    else if (broker_link_)
        links.push_back(broker_link_);
    return make_attempt_report(links);
}

std::wstring connection::make_attempt_report(const std::vector<std::shared_ptr<licensed_connection>>& links) {
    critical_section_guard guard;
    std::wstring report;
    int n = 1;
    for (auto& link : links) {
        report += L"==========================\n";
        report += L"VERSUCH " + std::to_wstring(n++) + L"\n==========================\n\n";
        report += link->get_report();
        // The timer and the cancel flag belong to the attempt as a whole, so these lines appear
        // under every link, including one that failed earlier for another reason.
        if (attempt_timer_.expired()) report += timestamp_prefix() + L"Der Timeout ist abgelaufen\n";
        if (cancelled_) report += timestamp_prefix() + L"Verbindungsaufbau wurde durch Anwender abgebrochen\n";
        report += L"\n\n\n";
    }
    return report;
}

// Callers have to check for null: there is no stream until the session link is up and has made
// one.
std::shared_ptr<locked_stream<crypto_ostream>> connection::get_locked_crypto_ostream() {
    critical_section_guard guard;
    if (!infos_ || !infos_->session_link_up || !session_link_ || !session_link_->get_crypto_ostream()) return nullptr;
    return std::make_shared<locked_stream<crypto_ostream>>(session_link_->get_crypto_ostream());
}

std::shared_ptr<locked_stream<crypto_istream>> connection::get_crypto_istream() {
    critical_section_guard guard;
    if (!infos_ || !infos_->session_link_up || !session_link_) return nullptr;
    // Fetched once and tested, so the wrapper below is never built around a null stream.
    std::shared_ptr<crypto_istream> s = session_link_->get_crypto_istream();
    if (!s) return nullptr;
    return std::make_shared<locked_stream<crypto_istream>>(std::move(s));
}

void connection::set_client_type(client_type::type type) {
    critical_section_guard guard;
    // A value outside the list leaves the name null; it is logged as unknown but still stored.
    const wchar_t* name = type == client_type::host             ? L"host"
                          : type == client_type::guest          ? L"guest"
                          : type == client_type::headless_guest ? L"headless guest"
                          : type == client_type::not_connected  ? L"not connected"
                                                                : nullptr;
    ilog(L"setting client_type to: " + (name ? std::wstring(name) : std::wstring(L"UNBEKANNT ")) + L"\n", CM_SOURCE);
    infos_->client_type = type;
    // The host has the fixed user id 0; for other types the id is left as it is.
    if (type == client_type::host) infos_->own_user_id = 0;
}

// The guard lasts until the end of the setter's body. The value goes into the current infos_ and
// is lost at the next reset_all() unless reset_keep_login() copies it.
#define CM_SET(field, value)                                                                                           \
    critical_section_guard guard;                                                                                      \
    infos_->field = value;

void connection::set_user_name(const std::wstring& name) { CM_SET(user_name, name) }
void connection::set_password(const std::wstring& password) { CM_SET(password, password) }
void connection::set_session_id(std::uint32_t id) { CM_SET(session_id, id) }
void connection::set_host_request_text(const std::string& text) { CM_SET(host_request_text, text) }
void connection::set_switched_view(bool on) { CM_SET(switched_view, on) }

#undef CM_SET
// The return value is built before the guard is released, so strings and shared pointers are
// copied under the lock.
#define CM_GET(expression)                                                                                             \
    critical_section_guard guard;                                                                                      \
    return expression;

client_type::type connection::get_client_type() { CM_GET(infos_->client_type) }
std::uint32_t connection::get_session_id() { CM_GET(infos_->session_id) }
std::uint32_t connection::get_own_user_id() { CM_GET(infos_->own_user_id) }
std::wstring connection::get_user_name() { CM_GET(infos_->user_name) }
std::uint32_t connection::get_flags() { CM_GET(infos_->flags) }
std::uint32_t connection::get_max_viewers() { CM_GET(infos_->max_viewers) }
std::shared_ptr<bitmap> connection::get_logo() { CM_GET(infos_->logo) }
std::shared_ptr<customization_texts> connection::get_customization_texts() { CM_GET(infos_->customization) }
bool connection::is_broker_link_ready() { CM_GET(infos_->broker_link_ready) }
bool connection::is_logo_received() { CM_GET(infos_->logo_received) }
bool connection::is_session_link_up() { CM_GET(infos_->session_link_up) }
bool connection::has_last_session_link() { CM_GET(last_session_link_ != nullptr) }
bool connection::has_broker_link() { CM_GET(broker_link_ != nullptr) }
// Empty until a candidate has won, and emptied again by each reset.
std::wstring connection::get_broker_route_name() { CM_GET(broker_route_) }
license_stream* connection::get_license_stream() { CM_GET(broker_link_ ? broker_link_->get_license_stream() : nullptr) }

#undef CM_GET

// Counts the session link alone; bytes waiting on the broker link or on a parked link are not
// included.
std::size_t connection::get_send_backlog() {
    critical_section_guard guard;
    return session_link_ ? session_link_->send_backlog() : 0;
}

// Collects what a caller needs to know to sleep until process() has work again: the sockets,
// whether input or output is pending, and the time to the next step.
connection::link_activity connection::get_link_activity() {
    critical_section_guard guard;
    link_activity a;
    const auto add = [&a](const ssl_connection& link) {
        const native_socket s = link.native_handle();
        // A link without a socket adds no entry here, but its pending input and output are still
        // counted below.
        if (s != invalid_native_socket) a.sockets.push_back({s, link.waits_to_write()});
        a.unread_input = a.unread_input || link.has_unread_input();
        a.unsent_output = a.unsent_output || link.send_backlog() > 0;
    };
    if (last_session_link_) {
        add(last_session_link_->link());
        a.next_step_ms = last_session_link_->next_step_ms();
    }
    // Only what process() steps: a link it leaves alone would end every wait for nothing with
    // its queued bytes (the broker link's log lines once the session link has reconnected) or
    // with a socket it never reads.
    if (!active_ || !broker_link_) return a;
    if (broker_link_->is_processed()) add(broker_link_->link());
    if (session_link_) {
        add(session_link_->link());
        // The earliest due time wins: with the parked link due in 200 ms and the session link in
        // 50 ms, the result is 50.
        a.next_step_ms = std::min(a.next_step_ms, session_link_->next_step_ms());
    } else if (infos_->broker_link_ready) {
        a.next_step_ms = 0; // the next step makes it
    }
    return a;
}

std::vector<std::wstring> connection::candidate_names() {
    critical_section_guard guard;
    std::vector<std::wstring> names;
    // The list is dropped once a route has won, so the result is empty from then until the next
    // reset.
    if (candidates_)
        for (auto& c : *candidates_) names.push_back(c.name);
    return names;
}

// Expects the setter's parameter to be called cb. callbacks_ is made once in the constructor and
// not replaced by reset_all(), so installed slots stay valid across attempts.
#define CM_SLOT(slot)                                                                                                  \
    critical_section_guard guard;                                                                                      \
    callbacks_->slot = std::move(cb);

void connection::set_connection_test_succeeded_cb(boost::function<void()> cb) { CM_SLOT(connection_test_succeeded_cb) }
void connection::set_licensed_connection_established_cb(boost::function<void()> cb) { CM_SLOT(licensed_connection_established_cb) }
void connection::set_sessiond_connection_authentificated_cb(boost::function<void()> cb) { CM_SLOT(sessiond_connection_authentificated_cb) }
void connection::set_update_available_cb(boost::function<void()> cb) { CM_SLOT(update_available_cb) }
void connection::set_can_not_connect_cb(boost::function<void(can_not_connect_type::type, const std::wstring&)> cb) {
    CM_SLOT(can_not_connect_cb)
}
void connection::set_sessiond_reconnect_done_cb(boost::function<void()> cb) { CM_SLOT(sessiond_reconnect_done_cb) }
void connection::set_sessiond_reconnect_start_cb(boost::function<void()> cb) { CM_SLOT(sessiond_reconnect_start_cb) }

#undef CM_SLOT

// While off, process() steps only a parked session link and leaves the other links as they are.
void connection::set_active(bool on) {
    critical_section_guard guard;
    active_ = on;
}

// Only sets a flag. The next process() call that steps the candidates reports the attempt as
// ended, and reset_all() clears the flag again.
void connection::cancel() {
    critical_section_guard guard;
    cancelled_ = true;
}

// Takes effect at the next reset_all(), where the routes are built. An empty source means no
// system proxy.
void connection::set_system_proxy_source(proxy_source source) {
    critical_section_guard guard;
    system_proxy_ = std::move(source);
}

// The constructor installs this as the sender for log lines. Without a broker link, as during an
// attempt or just after a reset, the line is not kept for later: a warning is logged in its place.
void connection::log_to_license_server(const std::wstring& text) {
    critical_section_guard guard;
    if (!broker_link_) {
        wlog(L"log_to_license_server failed (ptr is 0). Reconnect done?)\n", CM_SOURCE);
        return;
    }
    broker_link_->log(text);
}

} // namespace ds
