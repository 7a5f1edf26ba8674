/*
 * Turns a stored exception into decisions for the main loop by rethrowing it and letting the catch
 * handlers sort it by type. A failure that ends a turn goes through classify_turn_failure, and
 * outcome_of then combines the result with the client type to say where the loop goes. Failures
 * caught inside callbacks take another path: pass_or_keep rethrows those of the session and queues
 * the others, which take hands back oldest first.
 */
#include "controller_common/session_failures.hpp"

#include "connection/exceptions.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "protocol/exceptions.hpp"

namespace ds::cc {

namespace {
const wchar_t* const reason_prefix = L"Die Fehlermeldung lautete: ";

turn_failure stop_with(std::wstring text) {
    turn_failure f;
    f.stops = true;
    f.shows = turn_failure::error_box;
    f.text = std::move(text);
    return f;
}

turn_failure show(std::wstring text, std::wstring log = {}) {
    turn_failure f;
    f.shows = turn_failure::error_box;
    f.text = std::move(text);
    f.error_log = std::move(log);
    return f;
}
} // namespace

std::optional<turn_failure> classify_turn_failure(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    // Handlers are tried from top to bottom, so one for a base class must stay below those for its
    // derived classes or it would swallow them. ds::exception stands ahead of std::exception so
    // that the program's own exceptions come back unhandled instead of as an error box.
    try {
        std::rethrow_exception(failure);
    } catch (const proto::disconnected& e) {
        return stop_with(e.message);
    } catch (const proto::guest_kicked&) {
        return stop_with(texts::connect_error_text(10));
    } catch (const proto::guest_buffer_full&) {
        return stop_with(texts::connect_error_text(11));
    } catch (const proto::session_ended&) {
        // shows stays at nothing, so no box appears, and stops alone makes outcome_of answer
        // program_ends for either client type.
        turn_failure f;
        f.stops = true;
        return f;
    } catch (const proto::version_too_low&) {
        turn_failure f;
        f.stops = true;
        f.shows = turn_failure::mandatory_update;
        return f;
    } catch (const proto::protocol_exception& e) {
        return show(std::wstring(L"Es ist ein unerwarteter Fehler aufgetreten.\n\n") + reason_prefix + e.message);
    } catch (const socket_exception& e) {
        return show(std::wstring(L"Es ist ein Fehler aufgetreten: Die Internetverbindung zum Server "
                                 L"wurde unerwartet getrennt und konnte nicht wiederhergestellt werden.\n\n") +
                        reason_prefix + e.message,
                    L"Exiting from main_controller with socket::error: " + e.message + L"\n");
    } catch (const http_exception& e) {
        // the proxy's text keeps its own wording
        return show(std::wstring(L"Es ist ein Fehler aufgetreten: Die Internetverbindung zum Server "
                                 L"wurde unerwarter getrennt und konnte nicht wiederherstellt werden.\n\n") +
                        reason_prefix + e.message,
                    L"Exiting from main_controller with socket::error: " + e.message + L"\n");
    } catch (const ds::exception&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        const std::wstring text = to_wide(e.what());
        return show(text, L"Exiting from main_controller with default exception: " + text + L"\n");
    } catch (...) {
        return std::nullopt;
    }
}

// stops counts only when nothing is shown. After guest_kicked, for example, stops is true and
// shows is error_box: a guest gets program_ends, any other client type back_to_login.
turn_outcome outcome_of(const turn_failure& failure, client_type::type type) {
    const bool guest = type == client_type::guest;
    switch (failure.shows) {
    case turn_failure::mandatory_update:
        return turn_outcome::program_ends;
    case turn_failure::error_box:
        return guest ? turn_outcome::program_ends : turn_outcome::back_to_login;
    case turn_failure::nothing:
        break;
    }
    return failure.stops ? turn_outcome::program_ends : turn_outcome::goes_on;
}

bool is_session_failure(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const proto::protocol_exception&) {
        return true;
    } catch (const socket_exception&) {
        return true;
    } catch (const http_exception&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::wstring failure_text(const std::exception_ptr& failure) {
    if (!failure) return L"random error";
    try {
        std::rethrow_exception(failure);
    } catch (const ds::exception& e) {
        return e.message;
    } catch (const std::exception& e) {
        return to_wide(e.what());
    } catch (...) {
        return L"random error";
    }
}

void user_failures::pass_or_keep(const std::exception_ptr& failure) {
    // A null never enters the queue, so a null from take() can only mean that the queue is empty.
    if (!failure) return;
    // The rethrow leaves guard as well, so its caller sees the exception instead of a false
    // return, and nothing is queued.
    if (is_session_failure(failure)) std::rethrow_exception(failure);
    kept_.push_back(failure);
}

user_failures& kept_user_failures() {
    // Built on the first call and kept until the program exits, so callbacks may hold a reference
    // to it. The queue itself has no lock.
    static user_failures kept;
    return kept;
}

std::exception_ptr user_failures::take() {
    if (kept_.empty()) return nullptr;
    std::exception_ptr f = kept_.front();
    kept_.pop_front();
    return f;
}

} // namespace ds::cc
