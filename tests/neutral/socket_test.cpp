/*
 * Drives the client TCP socket, its receive ring and its stream view, partly alone and partly
 * against a real listener on 127.0.0.1. Client and listener share one thread, so the polling loops
 * alternate client.process() with a step of the peer, and neither end may block. Outgoing data
 * goes from the stream into the send buffer and leaves in process(); incoming data goes through
 * the ring and is taken out by the stream. Connection losses surface as exceptions from process(),
 * which the loops catch. The logger is redirected for each fixture, because several rules are
 * visible only in the log text.
 */
#include "connection/socket.hpp"
#include "connection/socket_platform.hpp"
#include "connection/socket_stream.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/timer.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
// Limits one polling loop, not a whole test. A loop ends at its first success, so a large value
// costs time only when something fails.
constexpr std::uint64_t patience_ms = 5000;

using zv_test::message_of;

// the peer: a non-blocking listener on 127.0.0.1 with a port of the system's choice
struct peer {
    // Both handles belong to this struct and are closed by its destructor; accepted stays invalid
    // until try_accept() gets a connection.
    ds::native_socket listening = ds::invalid_native_socket;
    ds::native_socket accepted = ds::invalid_native_socket;
    std::uint16_t port = 0;

    peer() {
        ds::net::startup();
        listening = ds::net::from_os(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (listening == ds::invalid_native_socket) throw std::runtime_error("socket");
        // The zeroed sin_port asks bind() for a free port. getsockname() then overwrites the same
        // structure with the port that was chosen, so it has to come after bind().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ds::net::socklen n = sizeof a;
        if (::bind(ds::net::os(listening), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(ds::net::os(listening), 4) != 0 ||
            ::getsockname(ds::net::os(listening), reinterpret_cast<sockaddr*>(&a), &n) != 0 ||
            !ds::net::set_non_blocking(listening))
            throw std::runtime_error("listen");
        // The port is stored in host byte order, the form client.connect() is given.
        port = ntohs(a.sin_port);
    }
    ~peer() {
        ds::net::close_socket(accepted);
        ds::net::close_socket(listening);
    }
    // Holds one connection at a time: while accepted is valid this returns true without looking at
    // the listener. A test that wants the next connection must call close_accepted() first. The
    // accepted socket is switched to non-blocking by itself, since not every platform lets it
    // inherit that from the listener.
    bool try_accept() {
        if (accepted != ds::invalid_native_socket) return true;
        accepted = ds::net::from_os(::accept(ds::net::os(listening), nullptr, nullptr));
        if (accepted != ds::invalid_native_socket) ds::net::set_non_blocking(accepted);
        return accepted != ds::invalid_native_socket;
    }
    // A full send buffer and an error both count as 0 bytes, so a caller can add the result to its
    // offset and try again on its next turn.
    std::size_t send_some(const unsigned char* p, std::size_t n) {
        const auto r = ::send(ds::net::os(accepted), reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    // Appends what is there now. No data, a close and an error all leave the vector unchanged, so
    // callers judge progress by its size.
    void receive_some(bytes& into) {
        char b[65536];
        const auto r = ::recv(ds::net::os(accepted), b, sizeof b, 0);
        if (r > 0) into.insert(into.end(), b, b + r);
    }
    void close_accepted() {
        ds::net::close_socket(accepted);
        // Marking the handle invalid lets try_accept() take another connection and keeps the
        // destructor from closing the same handle twice.
        accepted = ds::invalid_native_socket;
    }
    // a reset instead of a FIN, as a peer that aborts the link
    void reset_accepted() {
        // Linger switched on with a time of zero makes the close drop the connection with a reset.
        // The option must be set before the handle is closed.
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
        ::setsockopt(ds::net::os(accepted), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        close_accepted();
    }
};

// polls until done() or the patience runs out
template <class F> bool poll_until(F done) {
    // done() runs before the clock is looked at, so it is called at least once and once more after
    // the last sleep. An exception from it leaves the loop, which is why callers catch inside
    // their lambda when a throw is the awaited event.
    const std::uint64_t end = ds::now_ms() + patience_ms;
    while (!done()) {
        if (ds::now_ms() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The sink points into the fixture, so TearDown() must put std::cout back before log is destroyed.
// Members of derived fixtures are destroyed after TearDown(), so anything they log then goes to
// std::cout.
struct SocketLog : ::testing::Test {
    std::ostringstream log;
    void SetUp() override { logger::instance().set_sink(&log); }
    void TearDown() override { logger::instance().set_sink(&std::cout); }
};

// stream keeps a pointer to client and is therefore declared after it: it is built later and
// destroyed earlier.
struct Loopback : SocketLog {
    peer server;
    ds::tcp_socket client{L"test"};
    ds::socket_stream stream{&client};

    // Starting a connection only reaches the connecting state; process() completes it. The peer
    // must hold no old connection here, or try_accept() would report that one as the new one.
    void connect() {
        client.connect("127.0.0.1", server.port);
        ASSERT_EQ(client.state(), ds::socket::connecting);
        ASSERT_TRUE(poll_until([&] {
            client.process();
            return client.is_online() && server.try_accept();
        }));
    }
};

// The microseconds must stay below one million, so the product is split: 667 ms becomes 1000.5 ms,
// that is 1 s and 500 us, while 666 ms is 999 ms and still fits into the microseconds alone.
TEST(SelectTimeout, IsOneAndAHalfTimesTheWaitAndAValidTimeval) {
    const std::uint32_t ms[] = {0, 1, 10, 666, 667, 1000, 100000};
    const long sec[] = {0, 0, 0, 0, 1, 1, 150};
    const long usec[] = {0, 1500, 15000, 999000, 500, 500000, 0};
    for (int i = 0; i < 7; ++i) {
        const timeval tv = ds::net::select_timeout(ms[i]);
        EXPECT_EQ(static_cast<long>(tv.tv_sec), sec[i]) << ms[i];
        EXPECT_EQ(static_cast<long>(tv.tv_usec), usec[i]) << ms[i];
    }
}

// The ring has 262144 bytes and keeps one free, since equal read and write offsets mean empty.
// Hence 262143 is the most it can hold.
TEST_F(SocketLog, RingFillsToOneByteShortAndWrapsAtTheEnd) {
    ds::tcp_socket s(L"ring");
    ds::queue& q = s.recv_queue();
    EXPECT_EQ(*q.read_pos(), 0xFF);
    EXPECT_EQ(q.remaining_write(), 262143u);
    q.advance_write(262143);
    EXPECT_EQ(q.remaining_write(), 0u);
    EXPECT_EQ(q.available(), 262143u);
    EXPECT_EQ(message_of([&] { q.write_pos(); }), L"queue::write_pos(): remaining_write is 0!");
    EXPECT_THROW(q.advance_write(1), ds::exception);
    EXPECT_THROW(q.advance_read(-1), ds::exception) << "no free byte to give back";

    // remaining_write() counts only the unbroken stretch up to the end of the storage. With 200
    // written and 100 read it gives 262144 - 200, although bytes at the front are free too. Once
    // that stretch is used up the write offset wraps to 0, and 99 of the 100 bytes already read
    // can be filled.
    q.reset();
    q.advance_write(200);
    q.advance_read(100);
    EXPECT_EQ(q.remaining_write(), 262144u - 200);
    q.advance_write(262144 - 200);
    EXPECT_EQ(q.write_offset(), 0u);
    EXPECT_EQ(q.remaining_write(), 99u);
    EXPECT_EQ(q.available(), 262144u - 100);
    EXPECT_EQ(q.readable(), 262144u - 100);
    q.advance_write(99);
    EXPECT_EQ(q.available(), 262143u);
    EXPECT_THROW(q.advance_read(262144), ds::exception) << "never past the write position";
}

TEST_F(SocketLog, StreamReadsExactlyAndPutsBytesBack) {
    ds::tcp_socket s(L"ring");
    ds::socket_stream stream(&s);
    ds::queue& q = s.recv_queue();
    // six bytes across the end of the ring
    q.advance_write(262140);
    // Both offsets now stand four bytes before the end, so bytes 1 to 4 go there and 5 and 6 land
    // at the front.
    q.advance_read(262140);
    const unsigned char six[] = {1, 2, 3, 4, 5, 6};
    for (unsigned char b : six) {
        *q.write_pos() = b;
        q.advance_write(1);
    }
    EXPECT_EQ(stream.available(), 6u);
    unsigned char out[10] = {};
    EXPECT_EQ(message_of([&] { stream.read(out, 10); }),
              L"Not enough data in recv_queue! Can't do socket_stream::read()! Tried to read 10 but only 6 are "
              L"available! Note: This error means that the client excepted more data than it got.");
    // A read that asks for too much consumes nothing: the count and the read offset are as before,
    // and the data can still be read.
    EXPECT_EQ(stream.available(), 6u);
    EXPECT_EQ(q.read_offset(), 262140u);

    stream.read(out, 5);
    EXPECT_EQ(bytes(out, out + 5), (bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(q.read_offset(), 1u);
    // Bytes go back in reverse order of reading. The read offset steps from 1 to 0, then over the
    // edge to 262143 and 262142, so 3, 4, 5 and the unread 6 are available.
    stream.unget(5);
    stream.unget(4);
    stream.unget(3);
    EXPECT_EQ(q.read_offset(), 262142u);
    EXPECT_EQ(stream.available(), 4u);
    stream.read(out, 4);
    EXPECT_EQ(bytes(out, out + 4), (bytes{3, 4, 5, 6}));
    EXPECT_THROW(stream.read_byte(), ds::exception);
    EXPECT_THROW(stream.skip(1), ds::exception);

    ds::socket_stream unset;
    EXPECT_EQ(message_of([&] { unset.write(out, 1); }), L"socket_stream: socket not set!");
    EXPECT_EQ(message_of([&] { unset.read(out, 1); }), L"socket_stream: socket not set!");
    EXPECT_FALSE(unset.is_online());
    // A length of zero passes even without a socket; only a real transfer needs one.
    unset.write(out, 0);
    unset.read(out, 0);
}

TEST_F(SocketLog, SendBufferIsReservedAndGrowingIsLogged) {
    ds::tcp_socket s(L"buf");
    EXPECT_GE(s.send_buffer().capacity(), ds::socket::send_reserve);
    const void* storage = s.send_buffer().data();
    std::vector<unsigned char> block(1 << 20, 7);
    // Ten blocks of 1 MiB must fit into the reserve. The unchanged data pointer shows that nothing
    // was moved, and the single byte after them is what forces the growth and its log entry.
    for (int i = 0; i < 10; ++i) s.append_send(block.data(), static_cast<std::uint32_t>(block.size()));
    EXPECT_EQ(s.send_buffer().data(), storage);
    EXPECT_EQ(log.str().find("RESIZED"), std::string::npos);
    s.append_send(block.data(), 1);
    EXPECT_NE(log.str().find(" THIS MAY BE DANGEROUS IF THE BUFFER IS USED FOR SSL!!!\n NOW THE BUFFER HAS BEEN RESIZED!!!!!\n"),
              std::string::npos);
    EXPECT_EQ(s.send_buffer().size(), (10u << 20) + 1);
}

TEST_F(SocketLog, DisconnectWhenOfflineOnlyLogs) {
    ds::tcp_socket s(L"off");
    s.disconnect();
    EXPECT_EQ(log.str(), "off (tcp_sock): disconnect() called, but socket is already offline!\n");
    EXPECT_EQ(s.state(), ds::socket::offline);
    s.process(); // nothing to do offline
}

TEST_F(Loopback, FieldsTravelBothWays) {
    connect();
    EXPECT_NE(log.str().find("test (tcp_sock): void ds::socket::process(): Connection established\n"), std::string::npos);
    EXPECT_TRUE(stream.is_online());
    // 258 is 0x0102 and goes out high byte first as 0, 0, 1, 2. The string follows as a two-byte
    // length of 2 and two units with the low byte first, which makes 4 + 2 + 4 = 10 bytes.
    ds::put_wstring(ds::put_u32(stream, 258u), L"Hi");
    EXPECT_EQ(client.send_buffer().size(), 10u) << "nothing leaves before process()";
    bytes got;
    ASSERT_TRUE(poll_until([&] {
        client.process();
        server.receive_some(got);
        return got.size() >= 10;
    }));
    EXPECT_EQ(got, (bytes{0, 0, 1, 2, 0, 2, 'H', 0, 'i', 0}));
    EXPECT_TRUE(client.send_buffer().empty());

    // more than the ring holds, so it fills, wraps and drains while the stream reads
    bytes sent(700000);
    // i * 31 alone repeats every 256 bytes, and the ring size is a multiple of 256, so data
    // displaced by a whole ring would look right. The i / 977 term shifts the pattern and makes
    // such a slip visible.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 31 + i / 977);
    bytes received;
    std::size_t pushed = 0;
    ASSERT_TRUE(poll_until([&] {
        if (pushed < sent.size()) pushed += server.send_some(sent.data() + pushed, sent.size() - pushed);
        client.process();
        // Taking at most 50000 bytes a turn lets the peer get ahead so that the ring can fill. n
        // may be 0, which the stream accepts.
        const std::uint32_t n = std::min<std::uint32_t>(stream.available(), 50000);
        const std::size_t at = received.size();
        received.resize(at + n);
        stream.read(received.data() + at, n);
        return received.size() == sent.size();
    }));
    EXPECT_TRUE(received == sent);
}

TEST_F(Loopback, IdleWaitTimesOutAndPeerCloseIsNoticed) {
    connect();
    const std::uint64_t start = ds::now_ms();
    EXPECT_FALSE(client.wait(ds::wait_read, 20));
    const std::uint64_t waited = ds::now_ms() - start;
    EXPECT_GE(waited, 20u);
    EXPECT_LT(waited, patience_ms);
    EXPECT_TRUE(client.wait(ds::wait_write, 20));

    // Without a read wait, process() does not linger for data, so the polling loop below sets its
    // own pace.
    client.set_read_wait(0);
    client.process(); // nothing there: returns at once
    EXPECT_EQ(stream.available(), 0u);

    server.close_accepted();
    std::wstring message;
    ASSERT_TRUE(poll_until([&] {
        try {
            client.process();
        } catch (const ds::socket_disconnect& e) {
            message = e.message;
            return true;
        }
        return false;
    }));
    EXPECT_EQ(message, L"tcp: disconnected!");
}

TEST_F(Loopback, LastBytesBeforeThePeersCloseAreHandedOutFirst) {
    connect();
    const unsigned char reply[] = {0x00, 0x04, 0x03, 0x04}; // say, a refusal before the broker hangs up
    ASSERT_EQ(server.send_some(reply, sizeof reply), sizeof reply);
    server.close_accepted();
    // the bytes and the close arrive together; the close is reported only once they were read
    ASSERT_TRUE(poll_until([&] {
        client.process();
        return stream.available() == sizeof reply;
    }));
    EXPECT_TRUE(client.is_online());
    // Another step with the reply still unread must neither throw nor disturb the four bytes.
    client.process();
    unsigned char got[4];
    stream.read(got, 4);
    EXPECT_EQ(got[3], 0x04);
    // the FIN may still be on its way on a busy machine: the close comes, but not necessarily in this step
    bool reported = false;
    EXPECT_TRUE(poll_until([&] {
        try {
            client.process();
        } catch (const ds::socket_disconnect&) {
            reported = true;
        }
        return reported;
    }));
}

// The peer answers and goes away while the client is still sending: the send fails before the
// answer was read, and the answer must still come out before the close.
TEST_F(Loopback, AnswerInFrontOfAPeersCloseIsReadWhileTheClientStillSends) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "peer resets" : "peer closes");
        connect();
        bytes answer(3000);
        // Adding reset, 0 or 1, gives the two rounds different answers, so bytes left over from
        // the first cannot pass for the second.
        for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<unsigned char>(i * 7 + reset);
        ASSERT_EQ(server.send_some(answer.data(), answer.size()), answer.size());
        if (reset) server.reset_accepted();
        else server.close_accepted();
        // more than loopback takes at once, so that the send runs into the peer's reset
        const bytes pending(8u << 20, 0x5A);
        client.append_send(pending.data(), static_cast<std::uint32_t>(pending.size()));
        bytes got;
        std::wstring reported;
        EXPECT_TRUE(poll_until([&] {
            try {
                client.process();
            } catch (const ds::socket_disconnect& e) {
                reported = e.message;
            }
            // This also runs in the turn that caught the close, so whatever is in the ring by then
            // is still collected before the loop ends.
            const std::uint32_t n = stream.available();
            const std::size_t at = got.size();
            got.resize(at + n);
            stream.read(got.data() + at, n);
            return !reported.empty();
        }));
        EXPECT_EQ(got.size(), answer.size());
        EXPECT_TRUE(got == answer);
        client.disconnect();
    }
}

TEST_F(Loopback, RestThatIsNeverReadHoldsThePeersCloseBackOnlyForAWhile) {
    connect();
    const unsigned char half[] = {0x00, 0x40, 0x03, 0x01, 0x02}; // a packet the close cut short
    ASSERT_EQ(server.send_some(half, sizeof half), sizeof half);
    server.close_accepted();
    ASSERT_TRUE(poll_until([&] {
        client.process();
        return stream.available() == sizeof half;
    }));
    // while the application still takes bytes, the close waits
    stream.skip(1);
    // One byte was just taken and four remain, so this step must keep the link online. After that
    // nobody reads, and the loop expects the close to be reported within its patience despite the
    // rest.
    client.process();
    EXPECT_TRUE(client.is_online());
    bool reported = false;
    EXPECT_TRUE(poll_until([&] {
        try {
            client.process();
        } catch (const ds::socket_disconnect&) {
            reported = true;
        }
        return reported;
    }));
}

TEST_F(Loopback, ConnectWhileOnlineStartsOver) {
    connect();
    // These three bytes stay in the send buffer, as process() is not called; the new connect() has
    // to discard them so that they do not reach the next connection.
    stream.write("abc", 3);
    client.connect("127.0.0.1", server.port);
    EXPECT_NE(log.str().find("connect() called, but socket is not offline! Closing socket now!\n"), std::string::npos);
    EXPECT_EQ(client.state(), ds::socket::connecting);
    EXPECT_TRUE(client.send_buffer().empty());
    // Gives up the old connection, so that try_accept() in the loop really waits for the new one.
    server.close_accepted();
    EXPECT_TRUE(poll_until([&] {
        client.process();
        return client.is_online() && server.try_accept();
    }));
    client.disconnect();
    EXPECT_EQ(client.state(), ds::socket::offline);
}

TEST_F(SocketLog, RefusedConnectRaises) {
    std::uint16_t port;
    {
        // The listener lives just long enough to learn a port number; after this block it is
        // closed and a connect to that port is refused.
        peer gone;
        port = gone.port;
    }
    ds::tcp_socket s(L"refused");
    std::wstring message;
    try {
        s.connect("127.0.0.1", port);
        // The refusal may come from connect() itself or later from connect_done(), so both are
        // inside the try. The result is ignored because without an exception message stays empty
        // and the check below fails.
        poll_until([&] { return s.connect_done(); });
    } catch (const ds::socket_exception& e) {
        message = e.message;
    }
    EXPECT_EQ(message.rfind(L"connect() to 127.0.0.1:" + std::to_wstring(port) + L" failed: ", 0), 0u)
        << std::string(message.begin(), message.end());
    EXPECT_THROW(s.connect("no such host.invalid", 1), ds::socket_exception);
    EXPECT_EQ(s.state(), ds::socket::offline) << "a failed connect disconnects";
}

} // namespace
