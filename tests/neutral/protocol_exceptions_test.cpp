/*
 * Checks that thrown refusals carry the expected type, id and text, and that catchers can pick
 * exceptions by family. One static table pairs a throwing function with what its exception must
 * show; two fixture tests run through it, first against English literals, then against the text
 * tables built for German and French. Those text tables outlive a single test, so the fixture
 * builds the English ones again in TearDown. The last test needs no table and throws transport and
 * HTTP exceptions directly.
 */
#include "protocol/exceptions.hpp"

#include "foundation/texts.hpp"
#include "connection/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <vector>

namespace {

struct refusal {
    std::function<void()> raise;
    // A reference, because std::type_info cannot be copied; the objects typeid yields live until
    // the program ends.
    const std::type_info& type;
    // Ids are not unique: 8 belongs to both session_unavailable and wrong_password, and four rows
    // carry 0, so the type has to be compared as well.
    std::int32_t id;
    int entry; // of the protocol_error texts, or -1 for a fixed text
    const wchar_t* english;
};

template <class T> std::function<void()> thrower() {
    // T is constructed when the function is called, not when the table is built, so its message
    // can follow the language set just before the call.
    return [] { throw T(); };
}

const std::vector<refusal>& refusals() {
    using namespace ds::proto;
    static const std::vector<refusal> table = {
        {thrower<no_session_server_available>(), typeid(no_session_server_available), 0, 2,
         L"The sessionserver is temporary unavailable."},
        {thrower<session_unavailable>(), typeid(session_unavailable), 8, 3, L"The entered sessionnumber is invalid."},
        {thrower<session_full>(), typeid(session_full), 1, 4, L"The maximum Number of participants is reached."},
        {thrower<session_closed>(), typeid(session_closed), 9, 5, L"The session is locked"},
        {thrower<wrong_password>(), typeid(wrong_password), 8, 6, L"The entered password in invalid!"},
        {thrower<no_brute_force>(), typeid(no_brute_force), 2, 7,
         L"You entered too many wrong values. Yout entries are blocked doe to security reasons for 15 seconds."},
        {thrower<invalid_certificate>(), typeid(invalid_certificate), 0, 8,
         L"Unable to authorize the Server. The connection will not be established doe to security reasons."},
        {thrower<version_too_low>(), typeid(version_too_low), 0, 9, L"Your version of Zentrova is not up to date."},
        {thrower<guest_kicked>(), typeid(guest_kicked), 4, 11, L"Guest kicked"},
        {thrower<guest_buffer_full>(), typeid(guest_buffer_full), 5, 12, L"Guest buffer full"},
        {thrower<session_ended>(), typeid(session_ended), 3, 13, L"Session ended"},
        {thrower<headless_client_kicked>(), typeid(headless_client_kicked), 6, -1, L"Webusers no longer allowed"},
        {thrower<headless_client_not_allowed>(), typeid(headless_client_not_allowed), 7, -1,
         L"Headless client not allowed"},
        {[] { throw disconnected(L"tcp: disconnected!"); }, typeid(disconnected), 0, 10,
         L"The connection has been closed: tcp: disconnected!"},
    };
    return table;
}

struct Refusals : ::testing::Test {
    void TearDown() override { ds::texts::build_all_for(ds::texts::english); }
};

TEST_F(Refusals, IdsTypesAndEnglishTexts) {
    ds::texts::build_all_for(ds::texts::english);
    for (const auto& r : refusals()) {
        try {
            r.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const ds::proto::protocol_exception& e) {
            // Through the reference typeid gives the type actually thrown, so a base class thrown
            // in its place would not pass.
            EXPECT_EQ(typeid(e), r.type) << r.type.name();
            EXPECT_EQ(e.error_id(), r.id) << r.type.name();
            EXPECT_EQ(e.message, r.english) << r.type.name();
        }
    }
}

TEST_F(Refusals, TextsFollowTheLanguageOfTheTables) {
    for (int language : {ds::texts::german, ds::texts::french}) {
        ds::texts::build_all_for(language);
        for (const auto& r : refusals()) {
            try {
                r.raise();
            } catch (const ds::exception& e) {
                // Rows with entry -1 keep this value: their text stays English in both languages.
                std::wstring expected = r.english;
                // Entry 10 is only the leading part; the detail given to disconnected's
                // constructor follows it untranslated.
                if (r.entry == 10) expected = ds::texts::protocol_error_text(10) + L"tcp: disconnected!";
                else if (r.entry >= 0) expected = ds::texts::protocol_error_text(r.entry);
                EXPECT_EQ(e.message, expected) << r.type.name();
                if (r.entry >= 0) {
                    // Comparing with the table alone would also pass if the build had left English
                    // in it.
                    EXPECT_NE(e.message, r.english) << r.type.name() << " is translated";
                }
            }
        }
    }
}

TEST(TransportExceptions, FamiliesAndFixedTexts) {
    // catchers select by type: each is caught by its own family and by ds::exception
    auto caught_as_socket = [](const std::function<void()>& f) {
        // Handlers are tried in order, so ds::exception has to come after the socket family or it
        // would catch that too.
        try {
            f();
        } catch (const ds::socket_exception& e) {
            return e.message;
        } catch (const ds::exception&) {
            return std::wstring(L"(other family)");
        }
        return std::wstring(L"(nothing)");
    };
    EXPECT_EQ(caught_as_socket([] { throw ds::socket_disconnect(L"ssl: disconnected!"); }), L"ssl: disconnected!");
    EXPECT_EQ(caught_as_socket([] { throw ds::socket_BIO_cant_connect(L"BIO_do_connect() failed!"); }),
              L"BIO_do_connect() failed!");
    EXPECT_EQ(caught_as_socket([] { throw ds::invalid_http_header(); }), L"(other family)");
    EXPECT_EQ(caught_as_socket([] { throw ds::proto::session_ended(); }), L"(other family)");
    try {
        // If the type were outside http_exception, it would escape the handler and gtest would
        // report the test as failed.
        throw ds::unhandled_http_header();
    } catch (const ds::http_exception& e) {
        EXPECT_EQ(e.message, L"Unexpected HTTP response!");
    }
    try {
        throw ds::invalid_http_header();
    } catch (const ds::http_exception& e) {
        EXPECT_EQ(e.message, L"Invalid http header!");
    }
    const ds::proto::protocol_exception plain(L"x");
    EXPECT_EQ(plain.error_id(), 0);
    const ds::proto::protocol_exception copy = ds::proto::protocol_exception(L"y", 42);
    EXPECT_EQ(copy.error_id(), 42);
    EXPECT_EQ(copy.message, L"y");
}

} // namespace
