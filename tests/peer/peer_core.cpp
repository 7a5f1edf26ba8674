/*
 * Runs a test's server script on its own thread and gives it bounded reads and writes on accepted
 * connections. launch starts the script, accept_transport turns the next client into a plain or
 * TLS transport, and a link passes each call on with a deadline and the stop flag from the shared
 * context. A failed expectation is recorded in that context and thrown as script_abort, which the
 * wrapper in launch swallows. join and halt both return with the thread joined, so a new launch or
 * destruction can follow.
 */
#include "peer/peer_core.hpp"

#include <algorithm>

namespace peer {

void context::error(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    errors_.push_back(name_ + ": " + text);
}

std::vector<std::string> context::errors() const {
    // The copy is made under the lock, so a test can go through it while the script adds more.
    std::lock_guard<std::mutex> lock(m_);
    return errors_;
}

// ---- link ----

io link::try_read(std::uint8_t* p, std::size_t n, milliseconds timeout) {
    last_error_.clear();
    last_io_ = t_ ? t_->read_exact(p, n, ctx_->deadline(timeout), ctx_->stop, last_error_) : io::closed;
    return last_io_;
}

void link::read(std::uint8_t* p, std::size_t n, const std::string& what, milliseconds timeout) {
    // Without this check a link closed on this side would be reported as "closed by the other
    // side", because try_read answers io::closed for it.
    if (!t_) fail("waiting for " + what + " on a closed link");
    const io r = try_read(p, n, timeout);
    if (r != io::ok)
        fail("waiting for " + what + ": " + io_name(r) + (last_error_.empty() ? "" : " (" + last_error_ + ")"));
}

void link::write(const bytes& b, const std::string& what) {
    if (!t_) fail("sending " + what + " on a closed link");
    last_error_.clear();
    const io r = last_io_ =
        t_->write_all(b.data(), b.size(), ctx_->deadline(milliseconds(0)), ctx_->stop, last_error_);
    if (r != io::ok)
        fail("sending " + what + ": " + io_name(r) + (last_error_.empty() ? "" : " (" + last_error_ + ")"));
}

void link::send_raw(const bytes& b) { write(b, std::to_string(b.size()) + " raw bytes"); }

bytes link::expect_raw(std::size_t n, milliseconds timeout) {
    bytes b(n);
    read(b.data(), n, std::to_string(n) + " raw bytes", timeout);
    return b;
}

void link::close() {
    if (t_) t_->close(true);
    t_.reset();
}

void link::reset() {
    if (t_) t_->close(false);
    t_.reset();
}

bool link::wait_closed(milliseconds timeout) {
    if (!t_) return true;
    last_error_.clear();
    const io r = last_io_ = t_->wait_closed(ctx_->deadline(timeout), ctx_->stop, last_error_);
    if (r == io::closed) {
        t_.reset();
        return true;
    }
    // error records without throwing, so after a timeout the script goes on with the link still
    // open.
    error(std::string("waiting for the client to close: ") + io_name(r) +
          (last_error_.empty() ? "" : " (" + last_error_ + ")"));
    return false;
}

void link::idle(milliseconds duration) {
    const auto end = steady::now() + duration;
    while (!ctx_->stop && steady::now() < end) std::this_thread::sleep_for(milliseconds(10));
}

// ---- basic_peer ----

basic_peer::basic_peer(std::string name, const peer_options& options)
    : name_(name), ctx_(std::make_shared<context>(std::move(name), options.timeout)), identity_(options.tls) {}

basic_peer::~basic_peer() { halt(); }

void basic_peer::set_identity(std::shared_ptr<tls_identity> id) {
    std::lock_guard<std::mutex> lock(m_);
    identity_ = std::move(id);
}

std::shared_ptr<tls_identity> basic_peer::identity() const {
    std::lock_guard<std::mutex> lock(m_);
    return identity_;
}

void basic_peer::launch(std::function<void()> script) {
    // Assigning to a thread that is still joinable would terminate the program. halt also raises
    // stop, so the flag can only be cleared after it.
    halt();
    ctx_->stop = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        done_ = false;
    }
    thread_ = std::thread([this, script = std::move(script)] {
        try {
            script();
        } catch (const script_abort&) {
            // already recorded
        } catch (const std::exception& e) {
            ctx_->error(std::string("script threw: ") + e.what());
        } catch (...) {
            ctx_->error("script threw an unknown exception");
        }
        // done_ changes under the lock, so join cannot test it and then miss the notification.
        std::lock_guard<std::mutex> lock(m_);
        done_ = true;
        cv_.notify_all();
    });
}

bool basic_peer::join(milliseconds timeout) {
    bool in_time;
    {
        std::unique_lock<std::mutex> lock(m_);
        // done_ starts out true, so a join without a launch returns true at once.
        in_time = cv_.wait_for(lock, timeout, [this] { return done_; });
    }
    if (!in_time) {
        // Recorded before stop is raised, so this line comes ahead of the errors the stop itself
        // causes.
        ctx_->error("the script was still running after " + std::to_string(timeout.count()) + " ms; stopped");
        stop();
    }
    if (thread_.joinable()) thread_.join();
    return in_time;
}

void basic_peer::halt() {
    stop();
    if (thread_.joinable()) thread_.join();
}

std::string basic_peer::report() const {
    std::string s;
    for (const auto& e : errors()) s += e + "\n";
    return s;
}

std::unique_ptr<transport> basic_peer::accept_transport(milliseconds timeout, bool record) {
    tcp_socket s;
    const io r = listener_.accept(s, ctx_->deadline(timeout), ctx_->stop);
    if (r != io::ok) {
        // fail throws, so null is returned only when record is false.
        if (record) ctx_->fail(std::string("waiting for a connection: ") + io_name(r));
        return nullptr;
    }
    ++accepted_;
    // The local copy keeps the SSL_CTX alive through the handshake even if set_identity swaps the
    // identity meanwhile.
    const auto id = identity();
    if (!id) return transport::plain(std::move(s));
    std::string error;
    // a short wait only decides whether a client came; its handshake gets the full time
    const milliseconds handshake = std::max(timeout, ctx_->timeout());
    // With a timeout of 50 ms and a default of 5000 ms the handshake gets 5000 ms, counted from
    // here and not from the start of the accept.
    auto t = transport::tls_accept(std::move(s), id->context(), ctx_->deadline(handshake), ctx_->stop, error);
    if (!t && record) ctx_->fail("TLS accept: " + error);
    return t;
}

} // namespace peer
