#pragma once
// What the main loop makes of a failure that one of its turns raised: whether the loop keeps
// running, what the user sees, and what is logged. The main controller acts on it; the table
// itself needs no window, so it is tested on its own.
#include "protocol/session_messages.hpp"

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

} // namespace ds::cc
