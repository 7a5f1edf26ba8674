#pragma once
// The non-blocking, polled socket every link of the program runs on: a connection state, a
// receive ring and a send buffer. Nothing here waits on the network longer than a few ms.
#include "foundation/server_address.hpp"
#include "foundation/logging.hpp"
#include "foundation/raw_vector.hpp"
#include "connection/exceptions.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace ds {

// An operating-system socket without the platform's headers: SOCKET (UINT_PTR) on Windows.
#ifdef _WIN32
using native_socket = std::uintptr_t;
constexpr native_socket invalid_native_socket = ~std::uintptr_t(0);
#else
using native_socket = int;
constexpr native_socket invalid_native_socket = -1;
#endif

enum wait_direction : std::int32_t { wait_read = 0, wait_write = 1 };

// A socket that a wait watches: its bytes and its close always; with `write` also its connect and
// its room to send, which a link asks for only while its next step waits for them.
struct socket_watch {
    native_socket socket = invalid_native_socket;
    bool write = false;
};

// Whether s is ready in that direction, waiting at most 1.5 x ms. "Select error! ..." as
// ds::socket_exception on failure.
bool select_wait(native_socket s, std::int32_t direction, std::uint32_t ms);

// The receive ring: one byte always stays free, so at most size - 1 bytes are held. Positions
// never pass each other: every move is checked against what the ring holds.
class queue {
public:
    static constexpr std::uint32_t size = 0x40000;

    queue();
    queue(const queue&) = delete;
    queue& operator=(const queue&) = delete;

    // free bytes at the write position without wrapping
    std::uint32_t remaining_write() const;
    // held bytes at the read position without wrapping
    std::uint32_t readable() const;
    // held bytes in all
    std::uint32_t available() const;
    // free bytes in all
    std::uint32_t free_space() const { return size - 1 - available(); }

    unsigned char* write_pos();
    const unsigned char* read_pos() const { return data_.get() + read_; }
    std::uint32_t read_offset() const { return read_; }
    std::uint32_t write_offset() const { return write_; }

    // after n bytes were stored at write_pos (at most remaining_write)
    void advance_write(std::int64_t n);
    // n > 0 consumes held bytes; n < 0 gives back free bytes before the read position
    void advance_read(std::int64_t n);
    void reset() { read_ = write_ = 0; }

    unsigned char& at(std::uint32_t offset) { return data_[offset]; }

private:
    void advance(std::uint32_t& position, std::int64_t n);

    std::unique_ptr<unsigned char[]> data_;
    std::uint32_t read_ = 0;
    std::uint32_t write_ = 0;
};

class socket : protected log_source {
public:
    enum state_type : std::int32_t { offline = 0, connecting = 1, online = 2 };
    static constexpr std::size_t send_reserve = 10u << 20;
    // how long a peer's close waits for bytes the application does not take (a message cut short)
    static constexpr std::uint64_t close_grace_ms = 2000;

    // derived destructors close: a base destructor cannot reach their close
    virtual ~socket();
    virtual void create() = 0;
    virtual void start_connect(const std::string& host, std::uint16_t port) = 0;
    virtual bool connect_done() = 0;
    virtual bool wait(std::int32_t direction, std::uint32_t ms) = 0;
    // bytes taken, 0 when the link would block
    virtual std::uint32_t send(const void* data, std::uint32_t count) = 0;
    // bytes read, 0 when nothing is there; the peer's close raises ds::socket_disconnect
    virtual std::uint32_t recv(void* buffer, std::uint32_t size) = 0;
    virtual void close() = 0;

    socket(const socket&) = delete;
    socket& operator=(const socket&) = delete;

    void connect(const std::string& host, std::uint16_t port);
    void connect(const server_address& address) { connect(address.host, address.port); }
    void disconnect();
    // one polling step: connecting -> online, or transmit then receive
    void process();

    bool is_online() const { return state_ == online; }
    std::int32_t state() const { return state_; }

    void set_read_wait(std::uint32_t ms) { read_wait_ = ms; }
    void set_write_wait(std::uint32_t ms) { write_wait_ = ms; }

    queue& recv_queue() { return queue_; }
    // the operating-system socket a wait for its bytes can watch, or invalid_native_socket
    virtual native_socket native_handle() const { return invalid_native_socket; }
    // whether its next step waits for the socket to be writable (its connect under way) rather
    // than for bytes
    virtual bool waits_to_write() const { return state_ == connecting; }
    // received bytes the link's reader has not taken yet
    bool has_unread_input() const { return queue_.available() > 0; }
    const zbk::raw_vector<unsigned char>& send_buffer() const { return send_buffer_; }
    // The TLS layer may have to repeat a write from the same address, so growing past the
    // reserve is logged.
    void append_send(const void* data, std::uint32_t count);

    const std::wstring& name() const { return log_description(); }

protected:
    explicit socket(std::wstring name);

private:
    void transmit();
    void receive();
    // after a failed send: what the peer sent before it went, then its close held back as receive does
    void receive_before_close();

    std::uint32_t read_wait_ = 0;
    std::uint32_t write_wait_ = 0;
    std::int32_t state_ = offline;
    bool peer_closed_ = false; // closed by the peer while received bytes were still unread
    bool send_failed_ = false; // a send found the link gone; what came before is still read
    std::uint32_t held_at_close_ = 0;
    std::uint64_t closed_at_ = 0;
    std::wstring close_reason_;
    queue queue_;
    zbk::raw_vector<unsigned char> send_buffer_;
};

// A plain TCP link: the socket of tests and of links without TLS.
class tcp_socket : public socket {
public:
    explicit tcp_socket(const std::wstring& owner);
    ~tcp_socket() override;

    void create() override;
    void start_connect(const std::string& host, std::uint16_t port) override;
    bool connect_done() override;
    bool wait(std::int32_t direction, std::uint32_t ms) override;
    std::uint32_t send(const void* data, std::uint32_t count) override;
    std::uint32_t recv(void* buffer, std::uint32_t size) override;
    void close() override;

    native_socket handle() const { return handle_; }
    native_socket native_handle() const override { return handle_; }

private:
    native_socket handle_ = invalid_native_socket;
    std::string target_;
};

} // namespace ds
