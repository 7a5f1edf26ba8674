/*
 * Moves bytes between a non-blocking connection and two buffers, a send buffer and a receive ring.
 * connect() only starts the connection; repeated process() calls see it finished and then send and
 * receive what is possible without blocking for long. The base class holds the states and the
 * rules for a closing peer, while tcp_socket supplies the system calls behind wait(), send() and
 * recv(). Those two return 0 for "not now" and throw socket_disconnect when the peer is gone. That
 * type is handled apart from other errors, so that bytes received before a close can still be
 * read.
 */
#include "connection/socket.hpp"

#include "connection/socket_platform.hpp"
#include "foundation/strings.hpp"
#include "foundation/timer.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>
#include <system_error>

namespace ds {

namespace net {

// Has to be called right after the failing call, as a later system call may replace the value.
// Callers that still have to close a handle therefore save it first.
int last_error() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

// These codes mean "try again later" and not a failure. A non-blocking connect() reports its
// normal start this way, and on POSIX an interrupted call is counted here too.
bool would_block(int error) {
#ifdef _WIN32
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY;
#else
    return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS || error == EALREADY || error == EINTR;
#endif
}

// The choice made here decides the exception type in send() and recv(). Only socket_disconnect
// lets process() hand out the remaining input before the failure is passed on; other errors go up
// at once.
bool is_disconnect(int error) {
#ifdef _WIN32
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN || error == WSAENETRESET ||
           error == WSAENOTCONN;
#else
    return error == ECONNRESET || error == ECONNABORTED || error == EPIPE || error == ENETRESET || error == ENOTCONN;
#endif
}

// System messages may end in a line break, which is trimmed so that the number stays on the same
// line. If Windows has no text for the code, n is 0 and the result is just the number in brackets.
std::wstring error_text(int error) {
    std::wstring text;
#ifdef _WIN32
    wchar_t buffer[512] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(error), 0, buffer, 512, nullptr);
    text.assign(buffer, n);
#else
    text = to_wide(std::generic_category().message(error));
#endif
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text + L" (" + std::to_wstring(error) + L")";
}

void close_socket(native_socket s) {
    if (s == invalid_native_socket) return;
#ifdef _WIN32
    ::closesocket(os(s));
#else
    ::close(s);
#endif
}

bool set_non_blocking(native_socket s) {
#ifdef _WIN32
    u_long on = 1;
    return ::ioctlsocket(os(s), FIONBIO, &on) == 0;
#else
    // The present flags are read first and O_NONBLOCK is added to them, since F_SETFL replaces the
    // whole set.
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

timeval select_timeout(std::uint32_t ms) {
    const std::uint64_t us = std::uint64_t(ms) * 1500;
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(us / 1000000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(us % 1000000);
    return tv;
}

} // namespace net

// Any direction other than wait_read waits for writing. False means the time ran out or, on POSIX,
// a signal interrupted the wait; callers treat both as "not ready" and come back on a later step.
bool select_wait(native_socket s, std::int32_t direction, std::uint32_t ms) {
#ifndef _WIN32
    // an fd_set is a bit array of FD_SETSIZE bits: a larger descriptor would be written past it
    if (s < 0 || s >= FD_SETSIZE)
        throw socket_exception(L"Select error! socket " + std::to_wstring(s) + L" does not fit an fd_set");
#endif
    fd_set set;
    FD_ZERO(&set);
    FD_SET(net::os(s), &set);
    timeval timeout = net::select_timeout(ms);
    // POSIX wants the highest descriptor plus one as the first argument; Winsock ignores it.
    const int r = ::select(static_cast<int>(net::os(s)) + 1, direction == wait_read ? &set : nullptr,
                           direction == wait_read ? nullptr : &set, nullptr, &timeout);
    if (r < 0) {
        const int error = net::last_error();
#ifndef _WIN32
        if (error == EINTR) return false;
#endif
        throw socket_exception(L"Select error! " + net::error_text(error));
    }
    return r > 0 && FD_ISSET(net::os(s), &set);
}

// ---- queue

queue::queue() : data_(new unsigned char[size]) { std::memset(data_.get(), 0xFF, size); }

// Counts the free bytes in one piece from write_, not all free bytes. One byte stays unused,
// because equal positions mean an empty ring. With a size of 10, read_ 3 and write_ 8 give 2;
// after those are filled write_ is 0 and the result is 3 - 0 - 1 = 2. With read_ at 0 the spare
// byte is taken from the end instead.
std::uint32_t queue::remaining_write() const {
    if (write_ >= read_) return size - write_ - (read_ == 0 ? 1 : 0);
    return read_ - write_ - 1;
}

// The bytes that can be read in one piece, while available() also counts the part after the wrap.
// With a size of 10, read_ 8 and write_ 3, this gives 2 and available() gives 5.
std::uint32_t queue::readable() const { return write_ >= read_ ? write_ - read_ : size - read_; }

std::uint32_t queue::available() const { return write_ >= read_ ? write_ - read_ : size - read_ + write_; }

unsigned char* queue::write_pos() {
    if (remaining_write() == 0) throw ds::exception(L"queue::write_pos(): remaining_write is 0!");
    return data_.get() + write_;
}

// The limit is the single free piece that write_pos() points at, since the caller has filled
// memory from there without wrapping. Filling it up to the end of the ring brings the position
// back to 0.
void queue::advance_write(std::int64_t n) {
    if (n < 0 || n > remaining_write())
        throw ds::exception(to_wide((boost::format("queue::advance_write(): %1% bytes do not fit, only %2% are free!") %
                                     n % remaining_write()).str()));
    advance(write_, n);
}

// A negative n gives bytes back, so that a reader can return to input it has already taken. The
// limit on it keeps read_ from moving back past write_, which would make held bytes look like free
// room.
void queue::advance_read(std::int64_t n) {
    // a read position that passed the write position would turn stale bytes into input
    if (n > 0 && n > available())
        throw ds::exception(to_wide((boost::format("queue::advance_read(): cannot skip %1% bytes, only %2% are held!") %
                                     n % available()).str()));
    if (n < 0 && -n > free_space())
        throw ds::exception(to_wide((boost::format("queue::advance_read(): cannot give back %1% bytes, only %2% are free!") %
                                     -n % free_space()).str()));
    advance(read_, n);
}

// Steps may go either way. With a size of 10, position 8 plus 5 gives 13 and wraps to 3, while
// position 2 minus 5 gives -3 and becomes 7. Adding size once is enough as long as a step back is
// no longer than the ring.
void queue::advance(std::uint32_t& position, std::int64_t n) {
    if (n == 0) return;
    std::int64_t next = std::int64_t(position) + n;
    if (next == 0) std::wcerr << L"****************new pos is 0...\n";
    if (next < 0) {
        std::wcerr << L"debug: queue negative wrap around!\n";
        next += size;
    }
    position = static_cast<std::uint32_t>(next % size);
}

// ---- socket

socket::socket(std::wstring name) : log_source(std::move(name)) {
    net::startup();
    // Appending within this reserve does not move the buffer, so a TLS write that has to be
    // repeated finds its data at the same address.
    send_buffer_.reserve(send_reserve);
}

socket::~socket() = default;

// Returns while the connection is still being set up; process() has to be called until the state
// is online. A socket already in use is disconnected first, which discards its unsent and unread
// bytes.
void socket::connect(const std::string& host, std::uint16_t port) {
    if (state_ != offline) {
        elog(L"connect() called, but socket is not offline! Closing socket now!\n");
        disconnect();
    }
    try {
        create();
        start_connect(host, port);
        state_ = connecting;
    } catch (...) {
        // a half-made link must not stay behind; the state may still be offline here
        state_ = connecting;
        disconnect();
        throw;
    }
}

void socket::disconnect() {
    if (state_ == offline) {
        elog(L"disconnect() called, but socket is already offline!\n");
        return;
    }
    queue_.reset();
    send_buffer_.clear();
    peer_closed_ = false;
    send_failed_ = false;
    // The state is set before close() runs, so the socket already counts as offline if a derived
    // close() throws.
    state_ = offline;
    close();
}

void socket::process() {
    switch (state_) {
    case offline:
        return;
    case connecting:
        if (connect_done()) {
            ilog(L"void ds::socket::process(): Connection established\n");
            state_ = online;
        }
        return;
    case online:
        if (peer_closed_) {
            // The peer's last bytes are handed out first. A rest that stays unread (a message the
            // close cut short) holds the close back only for a while, not for good.
            const std::uint32_t held = queue_.available();
            // Suppose 100 bytes were held at the close. When the application has read 40 of them,
            // 60 is below the mark, so the mark becomes 60 and the grace time starts again. If the
            // 60 then stay untouched for close_grace_ms, the disconnect is thrown although they
            // are unread.
            if (held > 0 && (held < held_at_close_ || now_ms() - closed_at_ < close_grace_ms)) {
                if (held < held_at_close_) {
                    held_at_close_ = held;
                    closed_at_ = now_ms();
                }
                return;
            }
            peer_closed_ = false;
            throw socket_disconnect(close_reason_);
        }
        // After a failed send no further sending is tried on this connection; the flag is cleared
        // by disconnect(). From then on each online step just collects what the peer had sent.
        if (!send_failed_) {
            try {
                transmit();
            } catch (const socket_disconnect& e) {
                // The peer may have answered and gone while we were still sending: its answer is
                // in front of the close and is read first, as after a close that recv sees.
                send_failed_ = true;
                close_reason_ = e.message;
            }
        }
        if (send_failed_) receive_before_close();
        else receive();
        return;
    default:
        elog(L"Invalid socket state!");
        throw socket_exception(L"Invalid socket state!");
    }
}

void socket::append_send(const void* data, std::uint32_t count) {
    if (count == 0) return;
    if (send_buffer_.size() + count > send_buffer_.capacity()) {
        const std::wstring rule(60, L'=');
        elog(rule + L"\n THIS MAY BE DANGEROUS IF THE BUFFER IS USED FOR SSL!!!\n NOW THE BUFFER HAS BEEN RESIZED!!!!!\n" +
             rule + L"\n");
    }
    const auto* p = static_cast<const unsigned char*>(data);
    send_buffer_.insert(send_buffer_.end(), p, p + count);
}

void socket::transmit() {
    if (state_ != online) {
        elog(L"transmit() called but socket not online!");
        throw socket_exception(L"transmit() called but socket not online!");
    }
    // Starts at 1 so that a wait that fails at once is not taken for a link that accepted nothing;
    // only a send() result of 0 leads to the log line at the end.
    std::uint32_t taken = 1;
    while (!send_buffer_.empty()) {
        if (!wait(wait_write, write_wait_)) break;
        // always from the start of the buffer: a repeated TLS write sees the same address
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(send_buffer_.size(), UINT32_MAX));
        taken = send(send_buffer_.data(), n);
        // A count above n would make the erase below run past the end of the buffer. If 1000 bytes
        // are queued and 600 are taken, the other 400 move to the front and the loop tries again.
        if (taken > n) taken = n;
        send_buffer_.erase(send_buffer_.begin(), send_buffer_.begin() + taken);
        if (taken == 0) break;
    }
    if (taken == 0 && send_buffer_.size() > 60000)
        ilog(L"SOCKET: Can't transmit all data. Size of send buf is " + std::to_wstring(send_buffer_.size()) + L"\n");
}

void socket::receive() {
    if (state_ != online) {
        elog(L"receive() called but socket is not online!");
        throw socket_exception(L"receive() called but socket is not online!");
    }
    for (;;) {
        // The room is one piece up to the end of the ring or to the spare byte, so filling a
        // wrapped ring takes two rounds. A full ring ends the loop and leaves further bytes with
        // the link until the application has read some.
        const std::uint32_t room = queue_.remaining_write();
        if (room == 0) break;
        if (!wait(wait_read, read_wait_)) break;
        std::uint32_t n = 0;
        try {
            n = recv(queue_.write_pos(), room);
        } catch (const socket_disconnect& e) {
            // a reply the peer sent just before closing (a refusal, a quit reply) must still be read
            if (queue_.available() == 0) throw;
            peer_closed_ = true;
            close_reason_ = e.message;
            held_at_close_ = queue_.available();
            closed_at_ = now_ms();
            break;
        }
        if (n == 0) break;
        if (n > room) n = room;
        queue_.advance_write(n);
    }
}

void socket::receive_before_close() {
    // receive() replaces close_reason_ when it meets the close itself. The copy keeps the send
    // error, which came first, as the reason finally reported.
    const std::wstring reason = close_reason_;
    try {
        receive();
    } catch (const socket_disconnect&) {
        throw socket_disconnect(reason); // nothing was left to read
    }
    if (!peer_closed_) {
        // a full ring leaves bytes on the link: they are read once the application has taken some
        if (queue_.remaining_write() == 0) return;
        if (queue_.available() == 0) throw socket_disconnect(reason);
        // The send failed although recv has not reported a close. Marking the peer as closed moves
        // process() to its waiting branch, so the held bytes get the same grace time as after a
        // close that recv saw.
        peer_closed_ = true;
        held_at_close_ = queue_.available();
        closed_at_ = now_ms();
    }
    close_reason_ = reason;
}

// ---- tcp_socket

tcp_socket::tcp_socket(const std::wstring& owner) : socket(owner + L" (tcp_sock)") {}

// Closes the handle directly, since the base destructor can no longer reach close() of this class.
// An invalid handle is ignored.
tcp_socket::~tcp_socket() { net::close_socket(handle_); }

// the handle is made in start_connect, for the family of the resolved address
void tcp_socket::create() {}

void tcp_socket::start_connect(const std::string& host, std::uint16_t port) {
    // The old handle is closed and marked invalid before anything below can throw, so that the
    // destructor does not close the same number twice.
    net::close_socket(handle_);
    handle_ = invalid_native_socket;
    target_ = host + ":" + std::to_string(port);
    ilog(L"Open tcp socket to " + to_wide(target_) + L"\n");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is passed as a decimal port number, so no service name has to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw socket_exception(L"getaddrinfo() failed for " + to_wide(target_) + L"!");
    // Frees the address list on the normal path and on each throw below. Only the first entry is
    // tried.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, [](addrinfo* a) { ::freeaddrinfo(a); });

    const native_socket s = net::from_os(::socket(found->ai_family, found->ai_socktype, found->ai_protocol));
    if (s == invalid_native_socket) throw socket_exception(L"socket() failed: " + net::error_text(net::last_error()));
    if (!net::set_non_blocking(s)) {
        const int error = net::last_error();
        net::close_socket(s);
        throw socket_exception(L"switching to non-blocking failed: " + net::error_text(error));
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    // On a non-blocking socket this usually fails with an "in progress" code, which is accepted
    // here; connect_done() finds out later how the attempt ended.
    if (::connect(net::os(s), found->ai_addr, static_cast<net::socklen>(found->ai_addrlen)) != 0) {
        const int error = net::last_error();
        if (!net::would_block(error)) {
            net::close_socket(s);
            throw socket_exception(L"connect() to " + to_wide(target_) + L" failed: " + net::error_text(error));
        }
    }
    // The handle is stored only once nothing more can fail. Until then s is closed by the failing
    // branches themselves.
    handle_ = s;
}

bool tcp_socket::connect_done() {
    if (handle_ == invalid_native_socket) throw socket_exception(L"tcp_socket: no socket!");
#ifndef _WIN32
    if (handle_ >= FD_SETSIZE) throw socket_exception(L"tcp_socket: socket does not fit an fd_set!");
#endif
    // Winsock shows a refused connect in the exception set, BSD as writable with SO_ERROR set
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(net::os(handle_), &writable);
    FD_SET(net::os(handle_), &failed);
    timeval timeout = net::select_timeout(1);
    const int r = ::select(static_cast<int>(net::os(handle_)) + 1, nullptr, &writable, &failed, &timeout);
    if (r < 0) {
        const int error = net::last_error();
        if (net::would_block(error)) return false;
        throw socket_exception(L"Select error! " + net::error_text(error));
    }
    // Neither set reported anything, so the attempt is still running and process() asks again on
    // its next call.
    if (r == 0) return false;
    int error = 0;
    net::socklen length = sizeof error;
    // Being writable does not prove success, since a failed attempt can show up that way too.
    // SO_ERROR holds the real outcome, with 0 for an established connection.
    if (::getsockopt(net::os(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        error = net::last_error();
    if (error != 0 || FD_ISSET(net::os(handle_), &failed))
        throw socket_exception(L"connect() to " + to_wide(target_) + L" failed: " + net::error_text(error));
    return FD_ISSET(net::os(handle_), &writable) != 0;
}

bool tcp_socket::wait(std::int32_t direction, std::uint32_t ms) {
    if (handle_ == invalid_native_socket) throw socket_exception(L"tcp_socket: no socket!");
    return select_wait(handle_, direction, ms);
}

std::uint32_t tcp_socket::send(const void* data, std::uint32_t count) {
    if (handle_ == invalid_native_socket) throw socket_exception(L"tcp_socket: no socket!");
    // The length is limited to INT_MAX because Winsock takes it as an int. A larger buffer goes
    // out in several rounds, as transmit() continues with what was not taken.
    const int n = static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL; // a closed peer is an error, not a signal that ends the process
#else
    const int flags = 0;
#endif
    const auto r = ::send(net::os(handle_), static_cast<const char*>(data), n, flags);
    if (r >= 0) return static_cast<std::uint32_t>(r);
    const int error = net::last_error();
    if (net::would_block(error)) return 0;
    if (net::is_disconnect(error)) throw socket_disconnect(L"tcp: send failed: " + net::error_text(error));
    throw socket_exception(L"tcp: send failed: " + net::error_text(error));
}

std::uint32_t tcp_socket::recv(void* buffer, std::uint32_t size) {
    if (handle_ == invalid_native_socket) throw socket_exception(L"tcp_socket: no socket!");
    const int n = static_cast<int>(std::min<std::uint32_t>(size, INT_MAX));
    const auto r = ::recv(net::os(handle_), static_cast<char*>(buffer), n, 0);
    if (r > 0) return static_cast<std::uint32_t>(r);
    // On a TCP socket 0 bytes means that the peer has ended its side, provided that size was above
    // 0. receive() keeps to that by stopping when the ring has no room. "Nothing there yet"
    // arrives as an error code instead and becomes a return value of 0.
    if (r == 0) throw socket_disconnect(L"tcp: disconnected!");
    const int error = net::last_error();
    if (net::would_block(error)) return 0;
    if (net::is_disconnect(error)) throw socket_disconnect(L"tcp: receive failed: " + net::error_text(error));
    throw socket_exception(L"tcp: receive failed: " + net::error_text(error));
}

void tcp_socket::close() {
    if (handle_ != invalid_native_socket) ilog(L"Closing tcp socket to " + to_wide(target_) + L"\n");
    net::close_socket(handle_);
    // Marking the handle invalid makes a second close, or the destructor, do nothing, and later
    // calls to wait(), send() or recv() throw.
    handle_ = invalid_native_socket;
}

} // namespace ds
