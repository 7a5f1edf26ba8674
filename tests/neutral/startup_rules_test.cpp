// The start-up's and the main loop's rules that need no window: the command line, the login's
// values, and what a failure of a main-loop turn leads to.
#include "connection/exceptions.hpp"
#include "controller_common/session_failures.hpp"
#include "foundation/command_line.hpp"
#include "foundation/login_values.hpp"
#include "protocol/exceptions.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// One row: the argument text, whether the executable is the player, and the expected mode and
// path. Rows that are not recordings expect an empty path.
struct mode_case {
    const wchar_t* line;
    bool player_executable;
    const char* mode; // "normal", "player", "support", "autostart"
    const wchar_t* path;
};

// Turns the flags into one word for comparison. player is asked last, so a result that also has
// support or autostart set is named after that one.
std::string mode_name(const ds::command_line_mode& m) {
    if (m.support) return "support";
    if (m.autostart) return "autostart";
    if (m.player) return "player";
    return "normal";
}

TEST(CommandLine, PicksTheMode) {
    // The words and the extension must match exactly: a trailing blank or another case gives the
    // normal mode. Surrounding quotes do not matter. For a player executable any other text is
    // taken as the path, even an empty one or one with a different extension.
    const mode_case cases[] = {
        {L"autostart", false, "autostart", L""},
        {L"\"autostart\"", false, "autostart", L""},
        {L"autostart ", false, "normal", L""},
        {L"Autostart", false, "normal", L""},
        {L"tarvilo", false, "support", L""},
        {L"\"tarvilo\"", false, "support", L""},
        {L"Tarvilo", false, "normal", L""},
        {L"\"C:\\My Files\\a.zvtrec\"", false, "player", L"C:\\My Files\\a.zvtrec"},
        {L"C:\\T\u00E4\\\u65E5\u672C.zvtrec", false, "player", L"C:\\T\u00E4\\\u65E5\u672C.zvtrec"},
        {L"a.ZVTREC", false, "normal", L""},
        {L"a.ZVTREC", true, "player", L"a.ZVTREC"},
        {L"", true, "player", L""},
        {L"", false, "normal", L""},
        // a player executable does not turn the exact words into a recording
        {L"autostart", true, "autostart", L""},
    };
    for (const mode_case& c : cases) {
        // parse_command_line() removes the quotes from the string it is handed, so each case needs
        // its own modifiable copy, which is checked again below.
        std::wstring line = c.line;
        const ds::command_line_mode m = ds::parse_command_line(line, c.player_executable);
        EXPECT_EQ(mode_name(m), c.mode) << zv_test::narrow(c.line);
        EXPECT_EQ(m.path, c.path);
        EXPECT_EQ(line.find(L'"'), std::wstring::npos); // the quotes went from the caller's text too
    }
}

TEST(CommandLine, ArgumentsFollowTheProgramName) {
    // A quoted program name ends at its closing quote, even if no blank follows, and an unquoted
    // one at the first blank. Blanks and tabs before the arguments are skipped, but those behind
    // them stay, so "autostart " keeps its blank and is then not the exact word for the mode. An
    // unterminated quote swallows the whole line and leaves no arguments.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Zentrova.exe", L""},
        {L"Zentrova.exe autostart", L"autostart"},
        {L"Zentrova.exe   \t tarvilo", L"tarvilo"},
        {L"\"C:\\Program Files\\Zentrova\\Zentrova.exe\" \"C:\\T\u00E4\\\u65E5\u672C.zvtrec\"",
         L"\"C:\\T\u00E4\\\u65E5\u672C.zvtrec\""},
        {L"\"C:\\a b\\Zentrova.exe\"autostart", L"autostart"},
        {L"\"unterminated name", L""},
        {L"", L""},
        {L"C:\\Zentrova.exe autostart ", L"autostart "},
    };
    for (const auto& [full, rest] : cases) EXPECT_EQ(ds::command_line_arguments(full), rest);
}

TEST(LoginValues, SessionNumbers) {
    // Five or six digits from 0 to 9 and nothing else, neither blanks nor a line break at the end.
    for (const wchar_t* ok : {L"12345", L"123456", L"00000"}) EXPECT_TRUE(ds::is_valid_session_number(ok)) << ok;
    for (const wchar_t* bad : {L"1234", L"1234567", L"123 45", L"12a45", L"", L" 12345", L"12345\n",
                               L"\u0661\u0662\u0663\u0664\u0665"}) // Arabic-Indic digits are not digits here
        EXPECT_FALSE(ds::is_valid_session_number(bad));
    EXPECT_EQ(ds::session_number_of(L"123456"), 123456);
    // Leading zeros count towards the length but not the value: 00042 has five digits and gives
    // 42. A text that fails the check gives no number.
    EXPECT_EQ(ds::session_number_of(L"00042"), 42);
    EXPECT_FALSE(ds::session_number_of(L"1234"));
}

TEST(LoginValues, UserNames) {
    // a hand-edited settings file may hold a name of any length (the read caps it at 4095 units)
    const std::wstring long_name = L"A" + std::wstring(200000, L'b');
    // A name has at least three characters and starts with a letter or digit; blanks, dots,
    // commas, hyphens and underscores may follow. Of the letters beyond ASCII, the German umlauts
    // and the sharp s are accepted, even in front.
    for (const std::wstring& ok : {std::wstring(L"Ana"), std::wstring(L"J\u00FCrgen M."), std::wstring(L"a_b-1"),
                                   std::wstring(L"\u00DFtr"), std::wstring(L"007"), std::wstring(L"Anna, Berta"),
                                   std::wstring(L"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC"), std::wstring(L"zZ9"), long_name})
        EXPECT_TRUE(ds::is_valid_user_name(ok)) << zv_test::narrow(ok.substr(0, 40));
    // The explicit length 5 keeps the embedded null in the string, which would otherwise end at
    // "Ana". The long name with an exclamation mark differs from a valid one in its last character
    // alone, so a check that stops early would let it through.
    for (const std::wstring& bad :
         {std::wstring(L"Al"), std::wstring(L"-ab"), std::wstring(L"\u0141ukasz"), std::wstring(L" Ana"), std::wstring(),
          std::wstring(L"Ana\u00E9"), std::wstring(L"Ana!"), std::wstring(L".ab"), std::wstring(L"Ana\u00A0B"),
          std::wstring(L"An\u00C0"), std::wstring(L"Ana\n"), std::wstring(L"Ana\0b", 5), std::wstring(L"A@b"), long_name + L"!"})
        EXPECT_FALSE(ds::is_valid_user_name(bad)) << zv_test::narrow(bad.substr(0, 40));
}

using ds::cc::turn_failure;
using ds::cc::turn_outcome;

// The classifying functions take an exception_ptr, as a catch-all handler would have it, so the
// exception is really thrown and caught here. A thrower that returns normally gives null.
std::exception_ptr as_ptr(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// One row of the table: how to raise the failure and what the classification must say about it.
struct failure_case {
    const char* name;
    std::function<void()> raise;
    // Independent of what is shown and where it leads: guest_kicked and wrong_password agree in
    // box and outcomes but differ here.
    bool stops;
    turn_failure::showing shows;
    // The outcome depends on the role as well as the failure. In the rows below a guest's program
    // ends each time, while a host returns to the login except after session_ended and
    // version_too_low.
    turn_outcome host, guest;
    // Whether error_log is filled. The protocol's own answers leave it empty; socket, http and
    // standard exceptions fill it.
    bool logs;
};

TEST(TurnFailures, TheTable) {
    const failure_case cases[] = {
        {"disconnected", [] { throw ds::proto::disconnected(L"x"); }, true, turn_failure::error_box,
         turn_outcome::back_to_login, turn_outcome::program_ends, false},
        {"guest_kicked", [] { throw ds::proto::guest_kicked(); }, true, turn_failure::error_box,
         turn_outcome::back_to_login, turn_outcome::program_ends, false},
        {"guest_buffer_full", [] { throw ds::proto::guest_buffer_full(); }, true, turn_failure::error_box,
         turn_outcome::back_to_login, turn_outcome::program_ends, false},
        {"session_ended", [] { throw ds::proto::session_ended(); }, true, turn_failure::nothing,
         turn_outcome::program_ends, turn_outcome::program_ends, false},
        {"version_too_low", [] { throw ds::proto::version_too_low(); }, true, turn_failure::mandatory_update,
         turn_outcome::program_ends, turn_outcome::program_ends, false},
        {"wrong_password", [] { throw ds::proto::wrong_password(); }, false, turn_failure::error_box,
         turn_outcome::back_to_login, turn_outcome::program_ends, false},
        {"socket", [] { throw ds::socket_disconnect(L"gone"); }, false, turn_failure::error_box,
         turn_outcome::back_to_login, turn_outcome::program_ends, true},
        {"http", [] { throw ds::invalid_http_header(); }, false, turn_failure::error_box,
         turn_outcome::back_to_login, turn_outcome::program_ends, true},
        {"standard", [] { throw std::runtime_error("bad"); }, false, turn_failure::error_box,
         turn_outcome::back_to_login, turn_outcome::program_ends, true},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = ds::cc::classify_turn_failure(as_ptr(c.raise));
        // Stops this test if there is no classification, since the lines below dereference f.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->stops, c.stops);
        EXPECT_EQ(f->shows, c.shows);
        EXPECT_EQ(ds::cc::outcome_of(*f, ds::client_type::host), c.host);
        EXPECT_EQ(ds::cc::outcome_of(*f, ds::client_type::guest), c.guest);
        EXPECT_EQ(!f->error_log.empty(), c.logs);
        // Text is required just for the error box; for the other two ways of showing it is left
        // open here.
        if (c.shows == turn_failure::error_box) {
            EXPECT_FALSE(f->text.empty());
        }
    }
}

TEST(TurnFailures, TextsCarryTheReason) {
    const auto socket = ds::cc::classify_turn_failure(as_ptr([] { throw ds::socket_disconnect(L"tcp: gone"); }));
    EXPECT_NE(socket->text.find(L"Die Fehlermeldung lautete: tcp: gone"), std::wstring::npos);
    EXPECT_EQ(socket->error_log, L"Exiting from main_controller with socket::error: tcp: gone\n");
    // session_full stands for a protocol failure without a text of its own: it gets the general
    // introduction followed by the reason. rfind() with position 0 checks that the text begins
    // with it.
    const auto other = ds::cc::classify_turn_failure(as_ptr([] { throw ds::proto::session_full(); }));
    EXPECT_EQ(other->text.rfind(L"Es ist ein unerwarteter Fehler aufgetreten.\n\nDie Fehlermeldung lautete: ", 0), 0u);
    // For a standard exception the box shows what() alone, while the log adds where it was caught
    // and a line break.
    const auto standard = ds::cc::classify_turn_failure(as_ptr([] { throw std::runtime_error("bad"); }));
    EXPECT_EQ(standard->text, L"bad");
    EXPECT_EQ(standard->error_log, L"Exiting from main_controller with default exception: bad\n");
}

TEST(TurnFailures, TheProgramsOwnFailuresAreNotTheTurns) {
    // A plain ds::exception, a thrown value of another type and a null pointer give no
    // classification, so the caller has to deal with them itself.
    EXPECT_FALSE(ds::cc::classify_turn_failure(
        as_ptr([] { throw ds::exception(L"main_controller: There is no client_controller!"); })));
    EXPECT_FALSE(ds::cc::classify_turn_failure(as_ptr([] { throw 42; })));
    EXPECT_FALSE(ds::cc::classify_turn_failure(nullptr));
}

} // namespace

namespace {

// A user's action that fails is shown and the session goes on; only the session's own failures
// may end or reset it.
TEST(TurnFailures, UserActionsAreNotTheSessions) {
    struct action_case {
        const char* name;
        std::function<void()> raise;
        // True if the failure belongs to the session itself, false if it is merely to be shown.
        bool session;
        // Null means that the text is not compared for this row.
        const wchar_t* text;
    };
    // The same std::runtime_error that classify_turn_failure() treats as the end of a turn does
    // not count against the session here, because it came from a user's action. Something that is
    // no exception class at all, such as the 7, still gets a text, "random error".
    const action_case cases[] = {
        {"clipboard", [] { throw ds::exception(L"OpenClipboard() failed!"); }, false, L"OpenClipboard() failed!"},
        {"standard", [] { throw std::runtime_error("map::at"); }, false, L"map::at"},
        {"anything", [] { throw 7; }, false, L"random error"},
        {"refusal", [] { throw ds::proto::guest_kicked(); }, true, nullptr},
        {"disconnected", [] { throw ds::proto::disconnected(L"r"); }, true, nullptr},
        {"socket", [] { throw ds::socket_disconnect(L"gone"); }, true, L"gone"},
        {"http", [] { throw ds::invalid_http_header(); }, true, L"Invalid http header!"},
    };
    for (const action_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ds::cc::is_session_failure(as_ptr(c.raise)), c.session);
        if (c.text) {
            // Each call raises the exception afresh through as_ptr(), so the two checks do not
            // share an exception object.
            EXPECT_EQ(ds::cc::failure_text(as_ptr(c.raise)), c.text);
        }
    }
    // No exception is no session failure, so a caller may pass an empty pointer.
    EXPECT_FALSE(ds::cc::is_session_failure(nullptr));
}

} // namespace
