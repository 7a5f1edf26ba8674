#pragma once
// What the host's and the guest's machines have alike: events processed at once or queued
// behind the one being processed, a reaction's failure kept until the GUI thread raises it, the
// controller's callbacks called when set, the session link's packets read so that a malformed
// one is logged and dropped, the recorder, and the session's log. GUI thread only.
#include "engine/input_sink.hpp"
#include "engine/session_access.hpp"
#include "engine/session_reading.hpp"
#include "engine/session_recorder_link.hpp"
#include "foundation/exception.hpp"
#include "foundation/first_failure.hpp"
#include "foundation/log_file.hpp"
#include "foundation/transition_log.hpp"

#include <boost/statechart/event_base.hpp>
#include <boost/statechart/result.hpp>
#include <boost/statechart/state_machine.hpp>

#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace ds {

template <class Machine, class InitialState>
class session_machine : public boost::statechart::state_machine<Machine, InitialState> {
public:
    // Processes ev at once, or queues it behind the event being processed (a request that a
    // callback makes from inside a reaction).
    void submit(const boost::statechart::event_base& ev) {
        if (busy_) {
            this->post_event(ev);
            return;
        }
        busy_ = true;
        try {
            this->process_event(ev);
        } catch (...) {
            // the reactions keep their failures; this is a failure of the machine itself
            failure_.capture(std::current_exception());
        }
        busy_ = false;
        if (this->terminated()) failure_.capture(std::make_exception_ptr(ds::exception(ended_)));
    }
    // rethrows what a reaction kept, once
    void rethrow_failure() { failure_.rethrow_once(); }

    session_access& link() { return *link_; }

    // ---- for the states

    template <class State, class F> boost::statechart::result guarded(State& state, F&& reaction) {
        try {
            return reaction();
        } catch (...) {
            failure_.capture(std::current_exception());
            return state.discard_event();
        }
    }
    void keep_failure() { failure_.capture(std::current_exception()); }
    // a callback of the controller, when it is set
    template <class F, class... A> void notify(const F& callback, const char* name, A&&... args) const {
        if (callback) callback(std::forward<A>(args)...);
        else std::cerr << role_ << ": callback " << name << " is not set\n";
    }

    std::uint32_t own_user_id() { return link_->own_user_id(); }
    std::shared_ptr<locked_stream<crypto_ostream>> sending() { return session_reading::sending(*link_); }
    // a received packet: true when one is held
    bool packet_in(std::shared_ptr<locked_stream<crypto_istream>>& in) { return session_reading::packet_in(*link_, in); }
    // Runs the reading part of a packet's handling; a read that fails is a malformed packet:
    // logged, the packet released, false returned. Anything else (a refusal) passes.
    bool parse(crypto_istream& in, const wchar_t* what, const std::function<void()>& read) {
        return session_reading::parse(in, role_, what, read);
    }
    static void release(crypto_istream& in) { session_reading::release(in); }
    void log(const std::wstring& text) { session_log_.write(text); }
    session_recorder_link* recorder() { return recorder_ ? recorder_() : nullptr; }
    bool recording() {
        session_recorder_link* r = recorder();
        return r && r->is_recording();
    }

protected:
    // role: "host" or "guest", in the console's lines; ended: the failure of a machine that has
    // ended; link: the session's links, the connection manager's when none is given
    session_machine(const char* role, const wchar_t* failure_name, const wchar_t* ended, std::shared_ptr<session_access> link,
                    std::function<session_recorder_link*()> recorder, std::shared_ptr<input_sink> input)
        : input(std::move(input)), link_(link ? std::move(link) : connection_session()), recorder_(std::move(recorder)), role_(role), ended_(ended),
          failure_(failure_name) {}
    ~session_machine() = default;

public:
    std::shared_ptr<input_sink> input;

private:
    std::shared_ptr<session_access> link_;
    std::function<session_recorder_link*()> recorder_;
    log_file session_log_;
    const char* role_;
    const wchar_t* ended_;
    first_failure failure_;
    bool busy_ = false;
};

} // namespace ds
