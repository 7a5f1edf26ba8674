// The TLS socket against real servers on loopback: Debian's `openssl s_server` natively, the
// in-tree TLS peer in both flavours (a Windows test under Wine cannot start a Linux program).
// Both servers echo what the client sends; the s_server echo is relayed by the test through the
// program's standard input and output.
#include "connection/socket_platform.hpp"
#include "connection/socket_stream.hpp"
#include "connection/ssl_socket.hpp"
#include "foundation/timer.hpp"
#include "peer/peer_socket.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp() so that
// the server runs with the test's own environment.
extern char** environ;
#endif

namespace {

using bytes = std::vector<unsigned char>;
using ds::ssl::certificate_check;
using ds::ssl::tls_version;
// The bound on a single wait, 20 seconds. Loops that poll give up after it, so a link that hangs
// fails the test instead of blocking the run.
constexpr std::uint64_t patience_ms = 20000;

using zv_test::narrow;

// Test data in which a lost or moved block shows. The first term alone repeats every 256 bytes, so
// the second adds one more every 2048: with seed 1, byte 0 is 1 and byte 2048 is 2. The whole
// repeats after 512 KiB. Different seeds keep the data of different tests apart.
bytes pattern(std::size_t n, unsigned seed) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + (i >> 11) + seed);
    return b;
}

// The key is generated on the first call and kept until the program ends, so later calls cost
// nothing and the reference may be handed to a server's thread.
const peer::tls_identity& first_identity() {
    static const auto id = peer::tls_identity::generate("first.test");
    return *id;
}
const peer::tls_identity& second_identity() {
    static const auto id = peer::tls_identity::generate("second.test");
    return *id;
}
// a peer context that speaks nothing newer than TLS 1.0
const peer::tls_identity& tls10_identity() {
    // The version cap is set before the identity is first returned. It applies to the shared
    // context, hence to every server that uses this identity, which is why it is not set on
    // first_identity().
    static const auto id = [] {
        auto made = peer::tls_identity::generate("tls10.test");
        SSL_CTX_set_max_proto_version(made->context(), TLS1_VERSION);
        return made;
    }();
    return *id;
}

// a self-signed certificate on a 768-bit RSA key, which no default security level accepts
std::shared_ptr<peer::tls_identity> weak_identity(bool tls10_only) {
    // Each call makes a new identity, so the cap below touches no other server. The caller holds
    // the pointer and must keep it until the server's thread has ended.
    auto id = peer::tls_identity::generate("weak.test", 768);
    if (tls10_only) SSL_CTX_set_max_proto_version(id->context(), TLS1_VERSION);
    return id;
}

// ---- the servers

class echo_server {
public:
    // Tests own the servers through pointers to this base, and the derived destructors stop a
    // thread or a process.
    virtual ~echo_server() = default;
    virtual std::uint16_t port() const = 0;
    // one step on the test's thread
    virtual void pump() {}
    // the server ends the link: its kind says how
    virtual void hang_up() = 0;
    // waits, bounded, until the server's side has ended; the bytes that reached it
    virtual std::size_t finish() = 0;
    // Diagnostic text for a failed check; its content depends on the kind of server.
    virtual std::string report() = 0;
};

// One value for each way a link may end: a bare FIN, a close_notify, or a reset. The parameterized
// tests run once for each of them.
enum class server_kind { s_server, peer_close_notify, peer_reset };
// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
const char* kind_name(server_kind k) {
    return k == server_kind::s_server ? "s_server_fin" : k == server_kind::peer_close_notify ? "peer_close_notify" : "peer_reset";
}
void PrintTo(server_kind k, std::ostream* os) { *os << kind_name(k); }

// The in-tree peer on its own thread: accepts one TLS link, echoes `expect` bytes, then counts
// whatever else arrives until the client closes or the test hangs up.
class peer_echo : public echo_server {
public:
    // send_first: written to the client right after the handshake
    peer_echo(const peer::tls_identity& id, bool graceful, std::size_t expect, bool plain_first = false,
              bytes send_first = {})
        : graceful_(graceful), expect_(expect), plain_first_(plain_first), send_first_(std::move(send_first)) {
        // The thread starts in the constructor's body, when all members are built, and the
        // destructor joins it before they are destroyed. The identity is captured by reference and
        // must therefore outlive this object.
        thread_ = std::thread([this, &id] {
            try {
                run(id);
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole program, so it
                // becomes a line of the report.
                note(std::string("peer: ") + e.what());
            } catch (...) {
                note("peer: unknown exception");
            }
            // Set on every way out of run(), its early returns and exceptions included, so a test
            // that polls done() is not left waiting after a failed handshake.
            done_ = true;
        });
    }
    ~peer_echo() override {
        // run() tests this flag in its last loop and passes it to the peer's waiting calls. The
        // thread may already have been joined by finish(), hence the check.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The listener exists before the thread does, so the port is known as soon as the object is
    // built.
    std::uint16_t port() const override { return listener_.port(); }
    void hang_up() override { hang_up_ = true; }
    // the link is closed (or never came) and the thread is about to end
    bool done() const { return done_; }
    std::size_t finish() override {
        // Joining does not ask the thread to stop. A test therefore closes its client or hangs up
        // first; otherwise this waits until the thread's own deadlines run out. After the join the
        // count can no longer change.
        if (thread_.joinable()) thread_.join();
        return received_;
    }
    std::string report() override {
        std::lock_guard<std::mutex> lock(m_);
        return notes_;
    }
    // the plain text received before TLS started
    std::string plain_text() {
        std::lock_guard<std::mutex> lock(m_);
        return plain_;
    }

    static constexpr const char* proxy_answer = "HTTP/1.0 200 Connection established\r\n\r\n";

private:
    void note(const std::string& s) {
        std::lock_guard<std::mutex> lock(m_);
        notes_ += s + "\n";
    }
    // Counted from the moment of the call, so each accept, read or write gets the full 20 seconds,
    // not a share of one common limit.
    peer::steady::time_point deadline() const { return peer::steady::now() + peer::milliseconds(patience_ms); }

    // a proxy's part: the request in plain text up to its blank line, then the answer
    bool plain_phase(peer::tcp_socket& s) {
        std::string got;
        const auto end = deadline();
        const auto h = static_cast<ds::native_socket>(s.handle());
        while (got.find("\r\n\r\n") == std::string::npos) {
            if (stop_ || peer::steady::now() > end) return false;
            // Waiting in steps of 20 ms lets the loop notice stop_ and its deadline even when the
            // client sends nothing.
            if (!ds::select_wait(h, ds::wait_read, 20)) continue;
            char b[256];
            // The read may take more than the request's last line. That loses nothing of the
            // handshake, because the client starts TLS only after it has read the answer.
            const auto n = ::recv(ds::net::os(h), b, sizeof b, 0);
            if (n <= 0) return false;
            got.append(b, static_cast<std::size_t>(n));
        }
        {
            // Stored before the answer is sent: a client that has the answer in hand can rely on
            // plain_text() being complete.
            std::lock_guard<std::mutex> lock(m_);
            plain_ = got;
        }
        const std::string answer = proxy_answer;
        return ::send(ds::net::os(h), answer.data(), static_cast<int>(answer.size()), 0) ==
               static_cast<int>(answer.size());
    }

    // The life of one link: accept, the optional plain request, the handshake, the optional first
    // message, the echo, then counting until somebody closes. A step that fails leaves a note and
    // returns, so report() tells how far the link came.
    void run(const peer::tls_identity& id) {
        peer::tcp_socket s;
        if (listener_.accept(s, deadline(), stop_) != peer::io::ok) return note("peer: nobody connected");
        if (plain_first_ && !plain_phase(s)) return note("peer: no plain request");
        std::string error;
        auto t = peer::transport::tls_accept(std::move(s), id.context(), deadline(), stop_, error);
        if (!t) return note("peer: handshake failed: " + error);
        if (!send_first_.empty() &&
            t->write_all(send_first_.data(), send_first_.size(), deadline(), stop_, error) != peer::io::ok)
            return note("peer: write: " + error);
        std::vector<std::uint8_t> buffer(16384);
        // With an expected size of 0 this loop is skipped and nothing is echoed. Whatever arrives
        // is then only counted below, which is how tests prove that no data reached the server.
        while (received_ < expect_) {
            // read_exact() waits for the full count, so the last round must ask only for what is
            // left. For 5000 expected bytes that is one read of 5000; for 4 MiB it is 256 reads of
            // 16384.
            const std::size_t n = std::min(buffer.size(), expect_ - received_);
            const peer::io r = t->read_exact(buffer.data(), n, deadline(), stop_, error);
            if (r != peer::io::ok) return note(std::string("peer: echo read: ") + peer::io_name(r) + " " + error);
            received_ += n;
            if (t->write_all(buffer.data(), n, deadline(), stop_, error) != peer::io::ok)
                return note("peer: echo write: " + error);
        }
        const auto end = deadline();
        while (!hang_up_ && !stop_ && peer::steady::now() < end) {
            std::uint8_t b;
            // A single byte with a limit of 20 ms: a timeout only means silence and leads back to
            // the flags, a byte is counted as surplus, and any other result ends the link without
            // the close below.
            const peer::io r = t->read_exact(&b, 1, peer::steady::now() + peer::milliseconds(20), stop_, error);
            if (r == peer::io::ok) ++received_;
            else if (r != peer::io::timeout) return; // the client closed
        }
        t->close(graceful_);
    }

    bool graceful_;
    std::size_t expect_;
    bool plain_first_;
    bytes send_first_;
    peer::listener listener_;
    // Shared between the test's thread and the server's. Flags and the count are atomic; the two
    // strings further down are guarded by m_.
    std::atomic<bool> stop_{false}, hang_up_{false}, done_{false};
    std::atomic<std::size_t> received_{0};
    std::mutex m_;
    std::string notes_, plain_;
    std::thread thread_;
};

#ifndef _WIN32

// Looks for an executable file named openssl in each directory of PATH. An unset PATH counts as
// empty and gives false; empty entries are skipped.
bool openssl_on_path() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/openssl").c_str(), X_OK) == 0) return true;
    return false;
}

// `openssl s_server` for one connection, bounded by `timeout`, its data relayed back: what it
// prints (the client's bytes) is written to its input (bytes to the client). Hanging up kills
// it, so its link ends with a FIN and no close_notify.
class s_server : public echo_server {
public:
    s_server(const peer::tls_identity& id, const std::vector<std::string>& extra) {
        // mkdtemp() writes the generated name over the X characters, so it needs a writable array
        // and not a string literal.
        char dir[] = "/tmp/zv-tls-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the server is started to read it.
        std::ofstream(dir_ + "/cert.pem") << id.certificate_pem();
        std::ofstream(dir_ + "/key.pem") << id.key_pem();
        {
            // The inner block ends the probe's life, so that s_server can bind the same port.
            peer::listener probe; // a port that was free a moment ago
            port_ = probe.port();
        }
        // `timeout` ends the server after 60 seconds and kills it 5 seconds later if it is still
        // there, even when the test itself has died. -quiet keeps session messages out of the
        // standard output, which must carry nothing but the client's bytes. -naccept 1 makes the
        // program exit after one connection, and finish() recognizes that by the end of its
        // output.
        std::vector<std::string> args = {"timeout", "-k", "5", "60", "openssl", "s_server", "-accept",
                                         "127.0.0.1:" + std::to_string(port_), "-cert", dir_ + "/cert.pem",
                                         "-key", dir_ + "/key.pem", "-quiet", "-naccept", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here until the
        // spawn. The closing null marks the end of the list.
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);

        int in[2], out[2];
        // The flag makes exec close the original descriptors in any child. The copies that dup2
        // makes as 0 and 1 do not inherit it, so the server keeps exactly those two.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string err = dir_ + "/stderr.txt";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // no socket of the test may live on in the server
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const int r = ::posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ);
        // The parent closes its copies of the child's ends next. A pipe reports its end only when
        // no writer is left, so an out[1] still open here would keep pump() from ever seeing that
        // the server is gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (r != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawnp failed");
        }
        ::fcntl(in_, F_SETFL, O_NONBLOCK);
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~s_server() override {
        // The process goes first, then the pipes and its files. The directory comes last because
        // rmdir() removes only an empty one.
        stop();
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        for (const char* f : {"/cert.pem", "/key.pem", "/stderr.txt"}) std::remove((dir_ + f).c_str());
        ::rmdir(dir_.c_str());
    }
    std::uint16_t port() const override { return port_; }
    // Moves what is ready in both directions and returns; neither pipe blocks. Tests must call it
    // again and again while data flows, because nothing else empties the server's output or feeds
    // its input.
    void pump() override {
        unsigned char b[65536];
        for (;;) {
            const ssize_t n = out_ >= 0 ? ::read(out_, b, sizeof b) : -1;
            // Zero is the end of the output: the server has exited. The descriptor becomes -1,
            // which finish() waits for and which turns later reads into a plain exit from the
            // loop.
            if (n == 0) {
                ::close(out_);
                out_ = -1;
            }
            if (n <= 0) break;
            received_ += static_cast<std::size_t>(n);
            relay_.insert(relay_.end(), b, b + n);
        }
        while (!relay_.empty() && in_ >= 0) {
            const ssize_t n = ::write(in_, relay_.data(), relay_.size());
            if (n <= 0) break;
            // A full pipe takes only part of the data. The rest stays at the front of relay_ in
            // its order and is tried again on the next call.
            relay_.erase(relay_.begin(), relay_.begin() + n);
        }
    }
    void hang_up() override { stop(); }
    std::size_t finish() override {
        // Goes on relaying until the server closes its output, so bytes still in the pipe are
        // counted too. stop() then collects the process, or ends it if the wait ran out.
        const std::uint64_t end = ds::now_ms() + patience_ms;
        while (out_ >= 0 && ds::now_ms() < end) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop();
        return received_;
    }
    std::string report() override {
        // Read anew on each call, so it shows what the server has written so far. The file lasts
        // until the destructor removes it.
        std::ifstream f(dir_ + "/stderr.txt");
        std::stringstream s;
        s << f.rdbuf();
        return "s_server stderr: " + s.str();
    }

private:
    // SIGTERM to `timeout`, which passes it on; the whole group is killed should that not do
    void stop() {
        // hang_up(), finish() and the destructor may each come here, so a second call must do
        // nothing. Without this line kill() would get -1, which signals every process the user may
        // signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Up to 300 rounds of 10 ms, about 3 seconds, for an orderly end. A successful waitpid()
        // also removes the zombie.
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string dir_;
    std::uint16_t port_ = 0;
    // -1 while no child is left to wait for.
    pid_t pid_ = -1;
    // The test's ends of the two pipes: in_ leads to the server's input, out_ comes from its
    // output. -1 means closed.
    int in_ = -1, out_ = -1;
    // Bytes already read from the server's output and not yet accepted by its input.
    bytes relay_;
    std::size_t received_ = 0;
};

#endif

// ---- the client

struct SocketLog : ::testing::Test {
    std::ostringstream log;
    void SetUp() override { logger::instance().set_sink(&log); }
    void TearDown() override {
        // The logger holds a pointer to the fixture's stream, so it must be pointed elsewhere
        // before the fixture is destroyed. The collected text is printed only for a failed test.
        logger::instance().set_sink(&std::cout);
        if (HasFailure()) std::cout << "---- the client's log\n" << log.str();
    }
};

enum class outcome { online, refused_certificate, disconnected, timeout };
const char* outcome_name(outcome o);
void PrintTo(outcome o, std::ostream* os) { *os << outcome_name(o); }
const char* outcome_name(outcome o) {
    switch (o) {
    case outcome::online: return "online";
    case outcome::refused_certificate: return "refused certificate";
    case outcome::disconnected: return "disconnected";
    case outcome::timeout: return "timeout";
    }
    return "?";
}

// The socket is kept after a failure too, so that tests can check that a refused link stays
// refused. The result starts as timeout, which lets open_client() simply return when its time is
// up; the message is filled only for a refusal or a disconnect.
struct attempt {
    std::unique_ptr<ds::ssl::socket> socket;
    outcome result = outcome::timeout;
    std::wstring message;
};

// A direct link; connects again while the server is not listening yet (s_server starting).
attempt open_client(echo_server& server, const std::function<void(ds::ssl::socket&)>& configure = {},
                    tls_version minimum = ds::ssl::tls1_0) {
    // One deadline for all tries together, not one for each.
    const std::uint64_t end = ds::now_ms() + patience_ms;
    attempt a;
    for (;;) {
        // Every try needs a new socket, so the settings made by `configure` are applied again each
        // time. They must be in place before the first process(), which begins connecting.
        a.socket = std::make_unique<ds::ssl::socket>(ds::server_address("127.0.0.1", server.port()), true,
                                                     L"client", minimum);
        if (configure) configure(*a.socket);
        try {
            while (!a.socket->is_online()) {
                if (ds::now_ms() > end) return a;
                server.pump();
                // process() does a step of connecting or of the handshake and reports failure by
                // throwing. Only a failed connect leads to another try; a refused certificate and
                // a disconnect are final results.
                a.socket->process();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            a.result = outcome::online;
            return a;
        } catch (const ds::socket_BIO_cant_connect&) {
            if (ds::now_ms() > end) return a;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const ds::proto::invalid_certificate& e) {
            a.result = outcome::refused_certificate;
            a.message = e.message;
            return a;
        } catch (const ds::socket_disconnect& e) {
            a.result = outcome::disconnected;
            a.message = e.message;
            return a;
        }
    }
}

// sends `out` and reads as many bytes back, draining the ring as it fills
bytes echo(ds::ssl::socket& client, echo_server& server, const bytes& out) {
    ds::socket_stream stream(&client);
    // The whole message is queued at once, and process() sends it bit by bit. Sending and reading
    // share one loop because the server echoes while data is still going out: if nobody read, the
    // ring would fill and both sides would come to a halt.
    stream.write(out.data(), static_cast<std::uint32_t>(out.size()));
    bytes in;
    const std::uint64_t end = ds::now_ms() + patience_ms;
    while (in.size() < out.size() && ds::now_ms() < end) {
        server.pump();
        client.process();
        const std::uint32_t n = stream.available();
        const std::size_t at = in.size();
        // Grows by exactly what is available, so the read below fills the new space and no more.
        // On a timeout the result is shorter than the input, and the caller's comparison fails.
        in.resize(at + n);
        stream.read(in.data() + at, n);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return in;
}

struct TlsServer : SocketLog, ::testing::WithParamInterface<server_kind> {
    void SetUp() override {
        SocketLog::SetUp();
        if (GetParam() != server_kind::s_server) return;
#ifdef _WIN32
        GTEST_SKIP() << "openssl s_server is a Linux program, which a Windows test under Wine cannot start; "
                        "the in-tree peer covers the same cases";
#else
        ASSERT_TRUE(openssl_on_path()) << "openssl is not on PATH (scripts/setup-deps.sh installs it)";
#endif
    }

    std::unique_ptr<echo_server> make(const peer::tls_identity& id, std::size_t expect, bool tls10_only = false) {
        const server_kind kind = GetParam();
        // The expected size matters to the peer alone, which must know when to stop echoing;
        // s_server relays whatever comes. With tls10_only the given identity is replaced by the
        // one capped at TLS 1.0.
        if (kind != server_kind::s_server)
            return std::make_unique<peer_echo>(tls10_only ? tls10_identity() : id,
                                               kind == server_kind::peer_close_notify, expect);
#ifdef _WIN32
        return nullptr;
#else
        std::vector<std::string> extra;
        // Current OpenSSL releases allow TLS 1.0 only at security level 0, so the version option
        // alone would not give a working server.
        if (tls10_only) extra = {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"};
        return std::make_unique<s_server>(tls10_only ? tls10_identity() : id, extra);
#endif
    }
};

TEST_P(TlsServer, HandshakeEchoBothWaysAndPeerCloseIsNoticed) {
    const bytes message = pattern(5000, 1);
    auto server = make(first_identity(), message.size());
    ASSERT_TRUE(server);
    attempt a = open_client(*server);
    ASSERT_EQ(a.result, outcome::online) << narrow(a.message) << server->report();
    EXPECT_EQ(a.socket->protocol_version(), ds::ssl::tls1_3) << "the best version both offer";
    const auto f = a.socket->peer_fingerprints();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(bytes(f->sha256.begin(), f->sha256.end()), first_identity().sha256_fingerprint());
    EXPECT_EQ(bytes(f->sha1.begin(), f->sha1.end()), first_identity().sha1_fingerprint());
    // A SHA-1 digest of 20 bytes is passed as a bare pointer, without a length.
    const bytes sha1 = first_identity().sha1_fingerprint();
    EXPECT_TRUE(a.socket->check_certificate(sha1.data()));

    EXPECT_EQ(echo(*a.socket, *server, message), message) << server->report();

    server->hang_up();
    std::wstring noticed;
    const std::uint64_t end = ds::now_ms() + patience_ms;
    while (noticed.empty() && ds::now_ms() < end) {
        try {
            a.socket->process();
        } catch (const ds::socket_disconnect& e) {
            // The text doubles as the loop's flag, so an empty message is replaced by something
            // that is not empty.
            noticed = e.message.empty() ? L"(empty)" : e.message;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(noticed.empty()) << "the peer's close was not noticed";
    a.socket->disconnect();
    EXPECT_EQ(server->finish(), message.size());
}

TEST_P(TlsServer, LargeTransferBothWaysThroughTheRing) {
    // 4 MiB is sixteen times the ring's 256 KiB, so the ring must wrap and be emptied many times.
    const bytes data = pattern(4u << 20, 7);
    auto server = make(first_identity(), data.size());
    ASSERT_TRUE(server);
    attempt a = open_client(*server);
    ASSERT_EQ(a.result, outcome::online) << narrow(a.message) << server->report();
    // Remembered to check that the send buffer does not move during the transfer. By default
    // OpenSSL expects a repeated SSL_write() to get the same buffer address as the write it
    // repeats.
    const void* storage = a.socket->send_buffer().data();
    const bytes back = echo(*a.socket, *server, data);
    EXPECT_EQ(back.size(), data.size()) << server->report();
    EXPECT_TRUE(back == data);
    EXPECT_EQ(a.socket->send_buffer().data(), storage);
    EXPECT_EQ(log.str().find("WARN: SSL"), std::string::npos) << log.str();
    a.socket->disconnect();
    EXPECT_EQ(server->finish(), data.size());
}

TEST_P(TlsServer, PinnedCertificateIsCheckedBeforeAnyDataLeaves) {
    const auto& mine = first_identity();
    const auto& other = second_identity();
    struct row {
        const char* what;
        std::vector<bytes> pins;
        bool accepted;
    };
    const row rows[] = {
        {"its SHA-256", {mine.sha256_fingerprint()}, true},
        {"its SHA-1", {mine.sha1_fingerprint()}, true},
        {"one of two pins", {other.sha256_fingerprint(), mine.sha1_fingerprint()}, true},
        {"another certificate's SHA-256", {other.sha256_fingerprint()}, false},
        {"another certificate's SHA-1", {other.sha1_fingerprint()}, false},
        {"its SHA-256 with one byte changed", {mine.sha256_fingerprint()}, false},
    };
    const bytes hello = pattern(300, 3);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::vector<unsigned char>> pins(r.pins.begin(), r.pins.end());
        // The row is recognized by its label, so the word "changed" there has an effect. One
        // flipped bit in a single byte must be enough for a refusal.
        if (std::string(r.what).find("changed") != std::string::npos) pins[0][17] ^= 1;
        // For a refused pin the server expects nothing, so the peer would count, not echo, any
        // byte that slipped out.
        auto server = make(mine, r.accepted ? hello.size() : 0);
        ASSERT_TRUE(server);
        // queued before the handshake: it must wait for the check
        attempt a = open_client(*server, [&](ds::ssl::socket& s) {
            s.set_certificate_check(ds::ssl::pin_check(pins));
            s.append_send(hello.data(), static_cast<std::uint32_t>(hello.size()));
        });
        if (r.accepted) {
            ASSERT_EQ(a.result, outcome::online) << narrow(a.message) << server->report();
            ds::socket_stream stream(a.socket.get());
            const std::uint64_t end = ds::now_ms() + patience_ms;
            // echo() is not used here because it would queue the message a second time. This loop
            // only waits for the answer to what was queued before the handshake.
            while (stream.available() < hello.size() && ds::now_ms() < end) {
                server->pump();
                a.socket->process();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            bytes back(hello.size());
            // Stops the test before the next line asks for more than has arrived.
            ASSERT_EQ(stream.available(), hello.size());
            stream.read(back.data(), static_cast<std::uint32_t>(back.size()));
            EXPECT_EQ(back, hello);
        } else {
            ASSERT_EQ(a.result, outcome::refused_certificate) << outcome_name(a.result) << server->report();
            EXPECT_EQ(a.message, ds::proto::invalid_certificate().message);
            EXPECT_THROW(a.socket->process(), ds::proto::invalid_certificate) << "a refusal stays";
            EXPECT_FALSE(a.socket->is_online());
        }
        a.socket->disconnect();
        EXPECT_EQ(server->finish(), r.accepted ? hello.size() : 0u) << "bytes that reached the server";
    }
}

TEST_P(TlsServer, Tls10OnlyServerIsTakenByDefaultAndRefusedFromTls12) {
    struct row {
        const char* what;
        tls_version minimum;
        // True sets the minimum on a socket already built with TLS 1.0, false passes it to the
        // constructor; both ways must refuse.
        bool by_setter;
        bool accepted;
    };
    const row rows[] = {
        {"default minimum", ds::ssl::tls1_0, false, true},
        {"minimum TLS 1.2", ds::ssl::tls1_2, false, false},
        {"minimum raised to TLS 1.2 after construction", ds::ssl::tls1_2, true, false},
    };
    const bytes hello = pattern(100, 5);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto server = make(first_identity(), hello.size(), true);
        ASSERT_TRUE(server);
        attempt a = open_client(
            *server, [&](ds::ssl::socket& s) { if (r.by_setter) s.set_minimum_version(r.minimum); },
            r.by_setter ? ds::ssl::tls1_0 : r.minimum);
        if (r.accepted) {
            ASSERT_EQ(a.result, outcome::online) << narrow(a.message) << server->report();
            EXPECT_EQ(a.socket->protocol_version(), ds::ssl::tls1_0);
            EXPECT_EQ(echo(*a.socket, *server, hello), hello);
        } else {
            ASSERT_EQ(a.result, outcome::disconnected) << outcome_name(a.result);
            // rfind() with position 0 can match only at the start, so this tests the prefix. The
            // OpenSSL text after it is left open.
            EXPECT_EQ(a.message.rfind(L"SSL_do_handshake() failed with the following error: \"", 0), 0u)
                << narrow(a.message);
            EXPECT_FALSE(a.socket->is_online());
        }
        a.socket->disconnect();
        // Only an accepted link is waited for. After a refusal there is no byte count to check, so
        // the server is told to end.
        if (r.accepted) server->finish();
        else server->hang_up();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsServer,
                         ::testing::Values(server_kind::s_server, server_kind::peer_close_notify,
                                           server_kind::peer_reset),
                         [](const ::testing::TestParamInfo<server_kind>& i) { return std::string(kind_name(i.param)); });

TEST_F(SocketLog, SilentServerLeavesTheSocketConnecting) {
    // The system completes TCP connections for a listening socket before accept() is called. The
    // client therefore gets its link and sends its hello, but no TLS answer ever comes.
    peer::listener silent;
    ds::ssl::socket client(ds::server_address("127.0.0.1", silent.port()), true, L"client");
    const bytes hello = pattern(10, 1);
    client.append_send(hello.data(), static_cast<std::uint32_t>(hello.size()));
    // Declared outside the loop so that the accepted link stays open to the end; a close would
    // look like a disconnect to the client.
    peer::tcp_socket accepted;
    std::atomic<bool> stop{false};
    for (int i = 0; i < 300; ++i) {
        client.process();
        if (i == 10) {
            ASSERT_EQ(silent.accept(accepted, peer::steady::now() + peer::milliseconds(patience_ms), stop),
                      peer::io::ok);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(client.state(), ds::socket::connecting);
    EXPECT_FALSE(client.handshake_done());
    EXPECT_EQ(client.send_buffer().size(), hello.size()) << "nothing leaves before the handshake";
    client.disconnect();
    EXPECT_EQ(client.state(), ds::socket::offline);
}

// 16 records of 16 KiB against a ring that holds one byte less: the last byte stays decrypted
// inside OpenSSL, with nothing left on the socket to make it readable.
TEST_F(SocketLog, BytesHeldByOpenSslAreReadWithoutTheSocket) {
    const bytes block = pattern(ds::queue::size, 11);
    // An expected size of 0 with a first message: the server writes the block right after the
    // handshake and echoes nothing.
    peer_echo server(first_identity(), true, 0, false, block);
    attempt a = open_client(server);
    ASSERT_EQ(a.result, outcome::online) << narrow(a.message) << server.report();
    ds::socket_stream stream(a.socket.get());
    const std::uint64_t end = ds::now_ms() + patience_ms;
    while (stream.available() < ds::queue::size - 1 && ds::now_ms() < end) {
        a.socket->process();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(stream.available(), ds::queue::size - 1) << "the ring is full";
    bytes got(block.size());
    // Empties the ring and so makes room for the one byte still missing.
    stream.read(got.data(), ds::queue::size - 1);
    // The server sends nothing more, so a process() that waited for the socket to become readable
    // would turn here until the deadline.
    while (stream.available() == 0 && ds::now_ms() < end) {
        a.socket->process();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(stream.available(), 1u) << "the byte OpenSSL held";
    stream.read(&got.back(), 1);
    EXPECT_TRUE(got == block);
    a.socket->disconnect();
    EXPECT_EQ(server.finish(), 0u) << server.report();
}

// The server answers and goes away while the client still sends: the failed write comes before
// the answer was read, and the answer must still come out before the close.
TEST_F(SocketLog, AnswerInFrontOfAServersCloseIsReadWhileTheClientStillSends) {
    for (const bool graceful : {true, false}) {
        SCOPED_TRACE(graceful ? "close_notify" : "reset");
        const bytes answer = pattern(40000, graceful ? 21 : 22);
        peer_echo server(first_identity(), graceful, 0, false, answer);
        attempt a = open_client(server);
        ASSERT_EQ(a.result, outcome::online) << narrow(a.message) << server.report();
        server.hang_up();
        // The test lets the server finish before the client sends anything. Its 40000 bytes of
        // answer and its close are then already on their way when the large write begins.
        const std::uint64_t end = ds::now_ms() + patience_ms;
        while (!server.done() && ds::now_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(server.done()) << "the server did not close " << server.report();
        // more than loopback takes at once, so that the write runs into the server's reset
        const bytes pending(8u << 20, 0x5A);
        a.socket->append_send(pending.data(), static_cast<std::uint32_t>(pending.size()));
        ds::socket_stream stream(a.socket.get());
        bytes got;
        std::wstring reported;
        while (reported.empty() && ds::now_ms() < end) {
            try {
                a.socket->process();
            } catch (const ds::socket_disconnect& e) {
                reported = e.message.empty() ? L"(empty)" : e.message;
            }
            // Also done in the round that threw: the loop ends after it, and part of the answer
            // may have arrived together with the close.
            const std::uint32_t n = stream.available();
            const std::size_t at = got.size();
            got.resize(at + n);
            stream.read(got.data() + at, n);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(reported.empty()) << "the server's close was not noticed";
        EXPECT_EQ(got.size(), answer.size());
        EXPECT_TRUE(got == answer);
        a.socket->disconnect();
    }
}

// The lowered security level that lets TLS 1.0 be offered does not admit a weak TLS 1.3 server.
TEST_F(SocketLog, WeakServerKeyIsRefusedUnlessTheLinkIsLegacy) {
    const bytes hello = pattern(100, 13);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "TLS 1.0" : "TLS 1.3");
        // Declared before the server and so destroyed after it, when the server's thread, which
        // uses the identity by reference, has been joined.
        const auto id = weak_identity(legacy);
        // The refused link expects 0 bytes, and finish() below confirms that none came.
        peer_echo server(*id, true, legacy ? hello.size() : 0);
        attempt a = open_client(server);
        if (legacy) {
            ASSERT_EQ(a.result, outcome::online) << narrow(a.message) << server.report();
            EXPECT_EQ(a.socket->protocol_version(), ds::ssl::tls1_0);
            EXPECT_EQ(echo(*a.socket, server, hello), hello);
        } else {
            ASSERT_EQ(a.result, outcome::disconnected) << server.report();
            EXPECT_NE(a.message.find(L"link is weaker than security level"), std::wstring::npos) << narrow(a.message);
            EXPECT_THROW(a.socket->process(), ds::socket_disconnect) << "a refusal stays";
            EXPECT_FALSE(a.socket->is_online());
        }
        a.socket->disconnect();
        EXPECT_EQ(server.finish(), legacy ? hello.size() : 0u) << server.report();
    }
}

// A proxy's CONNECT in plain text first, then TLS over the same TCP connection, with the pin
// checked before the first encrypted byte.
TEST_F(SocketLog, PlainPhaseThenEncryption) {
    const bytes hello = pattern(2000, 9);
    const std::string request = "CONNECT target.test:443 HTTP/1.0\r\n\r\n";
    const std::string answer = peer_echo::proxy_answer;
    for (const bool pinned_right : {true, false}) {
        SCOPED_TRACE(pinned_right ? "right pin" : "wrong pin");
        peer_echo server(first_identity(), true, pinned_right ? hello.size() : 0, true);
        // False starts the socket without TLS, so it counts as online as soon as TCP is connected.
        ds::ssl::socket client(ds::server_address("127.0.0.1", server.port()), false, L"client");
        ds::socket_stream stream(&client);
        const std::uint64_t end = ds::now_ms() + patience_ms;
        while (!client.is_online() && ds::now_ms() < end) client.process();
        ASSERT_TRUE(client.is_online());
        stream.write(request.data(), static_cast<std::uint32_t>(request.size()));
        while (stream.available() < answer.size() && ds::now_ms() < end) {
            client.process();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string got(stream.available(), '\0');
        stream.read(&got[0], static_cast<std::uint32_t>(got.size()));
        EXPECT_EQ(got, answer);
        // The peer stores the request before it answers, so with the answer read no further wait
        // is needed.
        EXPECT_EQ(server.plain_text(), request) << server.report();

        // The check must be set before encryption starts, since the handshake that follows is what
        // it judges.
        client.set_certificate_check(ds::ssl::pin_check(
            {pinned_right ? first_identity().sha256_fingerprint() : second_identity().sha256_fingerprint()}));
        client.use_encryption();
        if (pinned_right) {
            // echo() puts its own stream on the same socket, so the encrypted phase uses the link
            // and buffers of the plain one.
            EXPECT_EQ(echo(client, server, hello), hello) << server.report();
            EXPECT_TRUE(client.handshake_done());
        } else {
            // Queued while the certificate is still unknown. The wrong pin must stop it, and the
            // count of 0 at the end shows that it did.
            stream.write(hello.data(), static_cast<std::uint32_t>(hello.size()));
            bool refused = false;
            while (!refused && ds::now_ms() < end) {
                try {
                    client.process();
                } catch (const ds::proto::invalid_certificate&) {
                    refused = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(refused);
        }
        client.disconnect();
        EXPECT_EQ(server.finish(), pinned_right ? hello.size() : 0u) << server.report();
    }
}

TEST_F(SocketLog, ConnectFailuresAndMisuse) {
    std::uint16_t closed_port;
    {
        // The listener lives only in this block. Its port is closed afterwards, so a connection to
        // it on loopback is refused.
        peer::listener gone;
        closed_port = gone.port();
    }
    // Names under .invalid are reserved and never resolve. So one round fails in the name lookup
    // and the other in the connection itself, and both must raise the same exception with the same
    // text.
    for (const std::string host : {"no-such-host.invalid", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ds::ssl::socket s(ds::server_address(host, closed_port), true, L"failing");
        bool raised = false;
        const std::uint64_t end = ds::now_ms() + patience_ms;
        while (!raised && ds::now_ms() < end) {
            try {
                s.process();
            } catch (const ds::socket_BIO_cant_connect& e) {
                raised = true;
                EXPECT_EQ(e.message, L"BIO_do_connect() failed!");
            }
        }
        EXPECT_TRUE(raised);
        EXPECT_FALSE(s.is_online());
    }

    // Without an address there is nothing to connect to, so the socket is offline from the start
    // and has no certificate to compare.
    ds::ssl::socket unopened(ds::server_address(), true, L"unopened");
    EXPECT_EQ(unopened.state(), ds::socket::offline);
    const unsigned char digest[20] = {};
    try {
        unopened.check_certificate(digest);
        ADD_FAILURE() << "no exception";
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"ssl::socket::check_certificate() called but socket is not open!");
    }
    // A pin of 16 bytes has neither of the two digest lengths, 32 and 20. It is refused when the
    // check is built, before any connection exists.
    EXPECT_THROW(ds::ssl::pin_check({bytes(16, 1)}), ds::exception) << "neither SHA-256 nor SHA-1";
}

} // namespace
