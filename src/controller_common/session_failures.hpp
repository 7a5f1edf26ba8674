#pragma once
// What the main loop makes of a failure that one of its turns raised: whether the loop keeps
// running, what the user sees, and what is logged. The main controller acts on it; the table
// itself needs no window, so it is tested on its own.
#include "protocol/session_messages.hpp"

#include <deque>
#include <exception>
#include <optional>
#include <string>

namespace ds::cc {

struct turn_failure {
    enum showing { nothing, error_box, mandatory_update };
    bool stops = false;     // running := false
    showing shows = nothing;
    std::wstring text;      // the error box's text
    std::wstring error_log; // an error-level line, or empty
};

// The turn's mapping; nothing for a failure the turn does not handle (a ds::exception of the
// program's own that is none of the session's), which ends the loop through run's handler.
std::optional<turn_failure> classify_turn_failure(const std::exception_ptr& failure);

// Where a handled failure leads, for the client type of the session.
enum class turn_outcome {
    goes_on,        // the loop runs on: nothing was shown or reset
    back_to_login,  // a host: the error box, then a reset and the login dialog
    program_ends,   // the loop ends (a guest's error or end, session_ended, the mandatory update)
};
turn_outcome outcome_of(const turn_failure& failure, client_type::type type);

// A failure of the session itself (a refusal, the transport, the proxy), as opposed to one of a
// user's action (a clipboard held by another program, a double click): only the former may end
// or reset the session.
bool is_session_failure(const std::exception_ptr& failure);
// the text the user is shown for any failure ("random error" for one that carries none)
std::wstring failure_text(const std::exception_ptr& failure);

// The failures of user actions that a controller's callbacks and windows raised, kept for the
// main loop, which shows them one after the other once the turn is done; the session goes on. A
// callback of the engine or the connection manager runs inside a turn, so what it raises would
// otherwise end the turn and, not being the session's, the program.
class user_failures {
public:
    // Runs f: a failure of the session passes on (the failure table takes it), any other is kept.
    // True when f returned normally.
    template <class F> bool guard(F&& f) {
        try {
            f();
            return true;
        } catch (...) {
            pass_or_keep(std::current_exception());
            return false;
        }
    }
    // rethrows a failure of the session, keeps any other
    void pass_or_keep(const std::exception_ptr& failure);
    bool empty() const { return kept_.empty(); }
    // the oldest kept failure, or null
    std::exception_ptr take();

private:
    std::deque<std::exception_ptr> kept_;
};

// the GUI thread's: every controller's callbacks keep their failures here for the main loop
user_failures& kept_user_failures();

} // namespace ds::cc
