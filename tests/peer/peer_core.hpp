#pragma once
// What the broker and session peers share: the script thread, the error record, the listener and
// the link base with its bounded blocking calls. A failed expectation records an error and throws
// script_abort, which ends the script on the peer's thread; nothing leaves that thread.
#include "peer/peer_socket.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peer {

// Ends the script after a recorded failure.
struct script_abort {};

struct peer_options {
    std::shared_ptr<tls_identity> tls; // empty: plain TCP
    milliseconds timeout{5000};        // the default bound of every blocking call
};

// Shared by a peer and its links, so that a link kept past its peer stays safe.
class context {
public:
    context(std::string name, milliseconds timeout) : name_(std::move(name)), timeout_(timeout) {}
    std::atomic<bool> stop{false};
    void error(const std::string& text);
    [[noreturn]] void fail(const std::string& text) {
        error(text);
        throw script_abort{};
    }
    std::vector<std::string> errors() const;
    steady::time_point deadline(milliseconds t) const { return steady::now() + (t.count() > 0 ? t : timeout_); }
    milliseconds timeout() const { return timeout_; }

private:
    std::string name_;
    milliseconds timeout_;
    mutable std::mutex m_;
    std::vector<std::string> errors_;
};

// One accepted connection. Blocking calls wait at most their timeout (0: the peer's default).
class link {
public:
    link(link&&) = default;
    link& operator=(link&&) = default;
    virtual ~link() = default;

    const std::string& name() const { return name_; }
    bool is_open() const { return t_ != nullptr; }
    bool is_tls() const { return t_ && t_->is_tls(); }

    void send_raw(const bytes& b);
    bytes expect_raw(std::size_t n, milliseconds timeout = milliseconds(0));
    // close_notify (TLS) and FIN
    void close();
    // a TCP reset, no close_notify: the link breaks rather than ends
    void reset();
    // true once the client has closed; what arrives meanwhile is discarded; a timeout is an error
    bool wait_closed(milliseconds timeout = milliseconds(0));
    // keeps the link open and silent (a server that stops answering); ends early on stop
    void idle(milliseconds duration);
    // how the last read or write ended: after an empty try_packet/try_broker, closed or timeout
    io last_io() const { return last_io_; }
    // for one wait over many links: the socket, and whether a read would give bytes taken already
    std::uint64_t socket() const { return t_ ? t_->handle() : tcp_socket::none; }
    bool buffered() const { return t_ && t_->buffered(); }

    // records an error under this link's name and goes on
    void error(const std::string& text) { ctx_->error(name_ + ": " + text); }
    [[noreturn]] void fail(const std::string& text) { ctx_->fail(name_ + ": " + text); }

protected:
    link(std::shared_ptr<context> ctx, std::unique_ptr<transport> t, std::string name)
        : ctx_(std::move(ctx)), t_(std::move(t)), name_(std::move(name)) {}
    // exactly n bytes, or a recorded failure
    void read(std::uint8_t* p, std::size_t n, const std::string& what, milliseconds timeout);
    // exactly n bytes; no record on timeout or close (the answer tells which)
    io try_read(std::uint8_t* p, std::size_t n, milliseconds timeout);
    void write(const bytes& b, const std::string& what);

    std::shared_ptr<context> ctx_;
    std::unique_ptr<transport> t_;
    std::string name_;
    std::string last_error_;
    io last_io_ = io::ok;
};

class basic_peer {
public:
    basic_peer(const basic_peer&) = delete;
    basic_peer& operator=(const basic_peer&) = delete;
    virtual ~basic_peer();

    std::uint16_t port() const { return listener_.port(); }
    // the listening socket, for one wait over it and the links
    std::uint64_t listening_socket() const { return listener_.handle(); }
    // the certificate for the next accepted links (empty: plain TCP)
    void set_identity(std::shared_ptr<tls_identity> id);
    std::shared_ptr<tls_identity> identity() const;

    // Waits for the script to end; past the timeout it records that, stops the script and still
    // returns with the thread gone. True when the script ended by itself in time.
    bool join(milliseconds timeout = milliseconds(10000));
    void stop() { ctx_->stop = true; }
    bool stopping() const { return ctx_->stop; }
    std::vector<std::string> errors() const { return ctx_->errors(); }
    std::string report() const; // the errors, one a line
    int accepted() const { return accepted_; }

protected:
    basic_peer(std::string name, const peer_options& options);
    void launch(std::function<void()> script);
    // Derived destructors call this first: the script may use their members.
    void halt();
    // null on failure; records it when record is set
    std::unique_ptr<transport> accept_transport(milliseconds timeout, bool record);

    std::string name_;
    std::shared_ptr<context> ctx_;

private:
    listener listener_;
    mutable std::mutex m_;
    std::shared_ptr<tls_identity> identity_;
    std::thread thread_;
    std::condition_variable cv_;
    bool done_ = true;
    std::atomic<int> accepted_{0};
};

} // namespace peer
