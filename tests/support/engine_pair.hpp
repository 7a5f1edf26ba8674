#pragma once
// A host and a guest in one process, each with its own links over loopback TLS to the broker peer
// and the relaying session-server peer: the host on the process-wide manager, the guest on a
// standalone link. Both test sources and both displays are the tests' own. For the engine pair's
// tests and the end-to-end benchmark.
#include "engine/client.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "engine/host/host_state_machine.hpp"
#include "protocol/exceptions.hpp"
#include "support/frame_display.hpp"
#include "support/relay_server.hpp"
#include "support/session_fixture.hpp"
#include "support/standalone_link.hpp"
#include "support/stripe_source.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#ifdef _WIN32
#include "windows/window.hpp"
#endif

namespace zv_test {

inline std::vector<std::uint32_t> reduced_frame(const std::vector<std::uint32_t>& f, ds::color_depth::type d) {
    std::vector<std::uint32_t> out;
    out.reserve(f.size());
    for (std::uint32_t p : f) out.push_back(reduced(p, d));
    return out;
}

class engine_pair {
public:
    std::uint32_t W = 80, H = 48, P = 4;

    ~engine_pair() { stop(); }
    void start() {
        prepare_manager(broker_peer.port());
        auto& m = ds::connection::instance();
        m.set_client_type(ds::client_type::host);
        m.set_password(L"geheim");
        m.set_user_name(L"Hanna");
        broker_peer.start([this](peer::broker_peer& b) {
            auto host = b.accept(20000ms);
            host.serve_hello();
            host.expect_broker(peer::broker_id::host_connect);
            host.send_broker(peer::broker_id::host_answer, peer::host_answer(answer));
            auto guest = b.accept(20000ms);
            guest.serve_hello();
            guest.expect_broker(peer::broker_id::guest_connect);
            guest.send_broker(peer::broker_id::guest_answer, peer::guest_answer(answer));
            guest.send_logo({}, 1000);
            while (!done) {
                host.try_broker(10ms);
                guest.try_broker(10ms);
                // links the clients closed answer at once: no spinning on them for the rest of the session
                if (host.last_io() != peer::io::timeout && guest.last_io() != peer::io::timeout)
                    std::this_thread::sleep_for(10ms);
            }
        });
        relay.start();

        host_side.make_grabber = [this](ds::color_depth::type d) {
            auto s = std::make_unique<test_stripe_source>(W, H, P, d);
            if (host_frames) s->set_frames(host_frames);
            host_source = s.get();
            return s;
        };
        host_side.input = host_input;
        host_side.recorder = [this] { return host_recorder; };
        host_side.make_pointer_display = [this](std::uint32_t own) {
            auto d = std::make_unique<recording_pointer_display>();
            if (host_pointer_windows) d->shown_on = host_pointer_windows(own);
            host_pointers = d.get();
            return d;
        };
        ds::guest_platform presenter_views;
        presenter_views.make_display = [this](ds::window*) {
            auto d = std::make_unique<frame_display>();
            presenter_view = d.get();
            return d;
        };
        host_client = std::make_unique<ds::client>(host_side, presenter_views);

        guest_link = std::make_shared<standalone_link>(ds::client_type::guest, 4711, L"Gustav");
        ds::host_platform participant_screen;
        participant_screen.session = guest_link;
        participant_screen.make_grabber = [this](ds::color_depth::type d) {
            auto s = std::make_unique<test_stripe_source>(W, H, P, d);
            s->set_frames([this](std::uint32_t n) { return synthetic_frame(W, H, 50 + n); });
            guest_source = s.get();
            return s;
        };
        ds::guest_platform guest_side;
        guest_side.session = guest_link;
        guest_side.input = guest_input;
        guest_side.make_display = [this](ds::window* parent) {
            auto d = std::make_unique<frame_display>();
            if (guest_screen) d->shown_on = guest_screen(parent);
            guest_view = d.get();
            return d;
        };
        guest_client = std::make_unique<ds::client>(participant_screen, guest_side, [this] { guest_link->step(); });
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        guest_client.reset();
        host_client.reset();
        guest_link.reset();
        release_manager();
        done = true;
        relay.stop();
        session_peer.stop();
        broker_peer.stop();
        session_peer.join(5000ms);
        broker_peer.join(5000ms);
    }

    // one turn of each program's main loop; a failure of the guest's session is kept
    void turn() {
        host_client->process();
        if (guest_failure.empty()) {
            try {
                guest_client->process();
#ifdef _WIN32
                ds::pump_window_messages();
#endif
            } catch (const ds::proto::protocol_exception& e) {
                guest_failure = typeid(e).name();
            } catch (const ds::exception& e) {
                guest_failure = narrow(e.message);
            }
        }
    }
    bool run_until(const std::function<bool()>& done_when, std::chrono::milliseconds t = 20000ms) {
        return step_until([this] { turn(); }, done_when, t, !busy_loop);
    }

    ds::host& host() { return *host_client->get_host(); }
    ds::guest& guest() { return *guest_client->get_guest(); }

    // the host admitted, then the guest, both at their first picture; false (with `report`) if not
    bool both_in_session() {
        host_client->open_host();
        if (!run_until([&] { return host().machine().state_cast<const ds::hm::wait_for_full_image_request_state*>(); }))
            return report = "host: " + session_peer.report() + broker_peer.report(), false;
        guest_client->open_client(guest_window);
        guest().set_gui_callbacks(guest_callbacks());
        if (!run_until([&] { return guest().machine().state_cast<const ds::gm::idle_state*>() != nullptr; }))
            return report = "guest: " + session_peer.report() + broker_peer.report(), false;
        return true;
    }

    // the host's source swept once more; true once the guest shows it
    // (`expected`: that frame as the guest should show it, when the caller has it at hand)
    bool guest_shows_next_frame(ds::color_depth::type depth, const std::vector<std::uint32_t>* expected_frame = nullptr) {
        host_source->allow_sweeps(1);
        const std::uint32_t frame = host_source->frames_started();
        const auto asked = std::chrono::steady_clock::now();
        if (!run_until([&] { return host_source->frames_started() > frame && host_source->idle_answers > 1; })) return false;
        const auto sent = std::chrono::steady_clock::now();
        last_host_ms = std::chrono::duration<double, std::milli>(sent - asked).count();
        struct split {
            std::chrono::steady_clock::time_point from;
            double& ms;
            ~split() { ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count(); }
        } guest_time{sent, last_guest_ms};
        // compared again only when the guest drew something: a whole frame's compare costs more than a turn
        std::vector<std::uint32_t> own;
        if (!expected_frame) own = reduced_frame(host_source->shown(), depth), expected_frame = &own;
        const std::vector<std::uint32_t>& expected = *expected_frame;
        std::size_t drawn = guest_view->parts_drawn.size();
        if (guest_view->shows(expected)) return true;
        return run_until([&] {
            if (guest_view->parts_drawn.size() == drawn) return false;
            drawn = guest_view->parts_drawn.size();
            return guest_view->shows(expected);
        });
    }

    ds::guest_gui_callbacks guest_callbacks() {
        ds::guest_gui_callbacks c;
        c.mail_offered_cb = [this](ds::ps::mail_type::type k, const std::uint32_t& id, const std::wstring& text,
                                   const std::uint32_t& size, const std::uint32_t&) {
            guest_seen.push_back("offered " + std::to_string(k) + " " + narrow(text) + " " + std::to_string(size));
            last_item = id;
        };
        c.link_received_cb = [this](const std::wstring& t) { guest_seen.push_back("link " + narrow(t)); };
        c.clipboard_received_cb = [this](const std::wstring& t) { guest_seen.push_back("clipboard " + narrow(t)); };
        c.fetch_file_answer_cb = [](const ds::ps::fetch_file_answer::type&) {};
        c.file_data_cb = [this](const zbk::raw_vector<unsigned char>& b) { file.insert(file.end(), b.begin(), b.end()); };
        c.download_complete_cb = [this] { file_done = true; };
        c.switch_view_request_cb = [this](bool) { guest_seen.push_back("switch view asked"); };
        c.switched_view_started_cb = [this](const std::uint32_t&, bool) { guest_seen.push_back("presenting"); };
        c.switched_view_ended_cb = [this] { guest_seen.push_back("presenting ended"); };
        return c;
    }
    bool guest_has_seen(const std::string& s) const { return std::find(guest_seen.begin(), guest_seen.end(), s) != guest_seen.end(); }

    peer::broker_peer broker_peer{peer::peer_options{broker_identity(), 20000ms}};
    peer::session_peer session_peer{peer::session_options{test_keys(), peer::peer_options{session_identity(), 20000ms}}};
    peer::broker_answer answer = answer_for(session_peer.port());
    relay_server relay{session_peer};
    std::atomic<bool> done{false};
    bool stopped = false;
    // turns without a pause, as the program's loop runs during a session
    bool busy_loop = false;
    // the last guest_shows_next_frame: until the host had sent the sweep, then until the guest showed it
    double last_host_ms = 0, last_guest_ms = 0;
    std::string report;

    ds::host_platform host_side;
    // what the host records into, when a test records
    ds::session_recorder_link* host_recorder = nullptr;
    std::shared_ptr<recording_input> host_input = std::make_shared<recording_input>();
    std::shared_ptr<recording_input> guest_input = std::make_shared<recording_input>();
    test_stripe_source* host_source = nullptr;
    test_stripe_source* guest_source = nullptr;
    recording_pointer_display* host_pointers = nullptr;
    frame_display* presenter_view = nullptr;
    frame_display* guest_view = nullptr;
    // where the guest's picture is also shown, on its window (set before start)
    std::function<std::unique_ptr<ds::display_interfaces>(ds::window*)> guest_screen;
    ds::window* guest_window = nullptr;
    // the presenter's pointer windows, beside the record of them (set before start)
    std::function<std::unique_ptr<ds::host_mouse_display>(std::uint32_t own_user_id)> host_pointer_windows;
    std::unique_ptr<ds::client> host_client, guest_client;
    std::shared_ptr<standalone_link> guest_link;
    std::string guest_failure;
    test_stripe_source::frame_function host_frames;
    std::vector<std::string> guest_seen;
    std::uint32_t last_item = 0;
    std::vector<unsigned char> file;
    bool file_done = false;
};

} // namespace zv_test
