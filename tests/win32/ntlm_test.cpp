// NTLM through the real SSPI: the tokens secur32 makes, and a whole tunnel through a squid that
// offers NTLM (checked by Samba's ntlm_auth) and Basic at once. A Windows program cannot start
// the Linux squid, so ctest's fixture does (tests/support/proxy_peer.sh) and names its state
// folder in ZV_PROXY_FIXTURE_DIR.
#include "connection/http.hpp"
#include "support/tunnel_support.hpp"
#include "windows/sspi.hpp"
#include "connection/exceptions.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using zv_test::narrow;

// Wine's NTLM runs Samba's ntlm_auth (Debian package winbind); Z: is the Linux root
bool wine_without_ntlm_auth() {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return false;
    return GetFileAttributesW(L"Z:\\usr\\bin\\ntlm_auth") == INVALID_FILE_ATTRIBUTES;
}
constexpr const char* no_ntlm_auth = "Wine's NTLM needs Samba's ntlm_auth (Debian package winbind), which is not installed";

// the squid of the ctest fixture, or 0
std::uint16_t fixture_squid_port() {
    const char* dir = std::getenv("ZV_PROXY_FIXTURE_DIR");
    if (!dir || !*dir) return 0;
    std::string path = dir;
    if (!path.empty() && path[0] == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    std::uint16_t port = 0;
    std::ifstream(path + "\\port") >> port;
    return port;
}

const std::vector<unsigned char> signature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

bool is_message(const std::vector<unsigned char>& token, unsigned char type) {
    return token.size() >= 12 && std::equal(signature.begin(), signature.end(), token.begin()) && token[8] == type &&
           token[9] == 0 && token[10] == 0 && token[11] == 0;
}

struct Sspi : ::testing::Test {
    std::ostringstream log;
    void SetUp() override {
        if (wine_without_ntlm_auth()) GTEST_SKIP() << no_ntlm_auth;
        logger::instance().set_sink(&log);
    }
    void TearDown() override {
        logger::instance().set_sink(&std::cout);
        if (HasFailure()) std::cout << "---- log\n" << log.str();
    }
};

TEST_F(Sspi, TypeOneTokenComesFromTheNtlmPackage) {
    for (const wchar_t* user : {L"DOM\\zvuser", L"zvuser", L""}) {
        SCOPED_TRACE(narrow(user));
        ds::sspi_ntlm_context ntlm({user, L"zv-secret"}, L"t");
        ASSERT_TRUE(ntlm.loaded());
        const auto token = ntlm.type1_token();
        EXPECT_TRUE(is_message(token, 1)) << token.size() << " bytes";
        // the buffer was sized by the package, not guessed
        EXPECT_GE(ntlm.max_token(), token.size());
        EXPECT_GT(ntlm.max_token(), 0u);
    }
}

TEST_F(Sspi, BrokenChallengeFailsAsHttpException) {
    ds::sspi_ntlm_context ntlm({L"zvuser", L"zv-secret"}, L"t");
    ntlm.type1_token();
    EXPECT_THROW(ntlm.type3_token({'x', 'y', 'z'}), ds::http_exception);
}

TEST_F(Sspi, TypeThreeBeforeTypeOneIsALogicError) {
    ds::sspi_ntlm_context ntlm({L"zvuser", L"zv-secret"}, L"t");
    EXPECT_THROW(ntlm.type3_token({}), ds::http_exception);
}

TEST_F(Sspi, PasswordThatCannotBeNarrowedFailsOnlyNtlm) {
    ds::sspi_ntlm_context ntlm({L"zvuser", std::wstring(L"pw\x20AC")}, L"t");
    try {
        ntlm.type1_token();
        ADD_FAILURE() << "a password SSPI cannot take as ANSI";
    } catch (const ds::http_exception& e) {
        EXPECT_EQ(e.message, L"fehler 2");
    }
}

struct SquidNtlm : Sspi {
    std::uint16_t port = 0;
    void SetUp() override {
        Sspi::SetUp();
        if (IsSkipped()) return;
        port = fixture_squid_port();
        if (!port) GTEST_SKIP() << "no squid: ctest's fixture starts it (ZV_PROXY_FIXTURE_DIR)";
    }
};

TEST_F(SquidNtlm, TunnelAuthenticatesThroughSspiAndCarriesTls) {
    zv_test::tls_echo target;
    const auto r = zv_test::run_tunnel(port, target.port(), {L"ZVDOMAIN\\zvuser", L"zv-secret"});
    ASSERT_TRUE(r.ready) << r.failure << ": " << narrow(r.message) << "\n" << target.report();
    EXPECT_TRUE(r.echoed) << target.report();
    EXPECT_EQ(r.auth_type, 3);
    EXPECT_EQ(r.ntlm_state, 4);
    EXPECT_EQ(r.states, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(log.str().find("zv-secret"), std::string::npos);
}

// the fixture's squid checks NTLM through Samba against one account
TEST_F(SquidNtlm, WrongPasswordIsRefusedAfterTypeThree) {
    zv_test::tls_echo target;
    const auto r = zv_test::run_tunnel(port, target.port(), {L"ZVDOMAIN\\zvuser", L"not-the-password"});
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.failure, "http_exception");
    EXPECT_EQ(r.message, L"NTLM Authentifizerung ist gescheitert. Vermutlich stimmen Benutzername oder Passwort nicht");
    EXPECT_EQ(r.ntlm_state, 5);
}

// The logged-on user's own credentials: Windows may accept them; Wine's ntlm_auth has none to
// give and fails at the type-3 step. Either way only this route may fail, and as http_exception.
TEST_F(SquidNtlm, EmptyUserTakesTheLoggedOnUserAndFailsNoWorse) {
    zv_test::tls_echo target;
    const auto r = zv_test::run_tunnel(port, target.port(), {L"", L""});
    if (!r.ready) {
        EXPECT_EQ(r.failure, "http_exception") << narrow(r.message);
        EXPECT_EQ(r.auth_type, 3);
    }
}

} // namespace
