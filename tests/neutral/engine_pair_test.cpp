// A host and a guest in one process, each with its own links over loopback TLS to the broker and
// the session server, the server peer handing on between them: the guest's frame is the host's
// source frame at every colour depth, pointers and input go both ways, links, clipboard text and
// files arrive, the view switches to the guest's screen and back, a cut inside a picture heals,
// and a kick ends the guest's session.
#include "engine/client.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "engine/host/host_state_machine.hpp"
#include "protocol/exceptions.hpp"
#include "support/frame_display.hpp"
#include "support/relay_server.hpp"
#include "support/session_fixture.hpp"
#include "support/standalone_link.hpp"
#include "support/stripe_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <typeinfo>

namespace {

using namespace zv_test;

std::vector<std::uint32_t> reduced_frame(const std::vector<std::uint32_t>& f, ds::color_depth::type d) {
    std::vector<std::uint32_t> out;
    out.reserve(f.size());
    for (std::uint32_t p : f) out.push_back(reduced(p, d));
    return out;
}

class EnginePair : public ::testing::Test {
protected:
    std::uint32_t W = 80, H = 48, P = 4;

    void SetUp() override { start(); }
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
        host_side.make_pointer_display = [this](std::uint32_t) {
            auto d = std::make_unique<recording_pointer_display>();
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
        guest_side.make_display = [this](ds::window*) {
            auto d = std::make_unique<frame_display>();
            guest_view = d.get();
            return d;
        };
        guest_client = std::make_unique<ds::client>(participant_screen, guest_side, [this] { guest_link->step(); });
    }

    void TearDown() override {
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
            } catch (const ds::proto::protocol_exception& e) {
                guest_failure = typeid(e).name();
            } catch (const ds::exception& e) {
                guest_failure = narrow(e.message);
            }
        }
    }
    bool run_until(const std::function<bool()>& done_when, std::chrono::milliseconds t = 20000ms) {
        return step_until([this] { turn(); }, done_when, t);
    }

    ds::host& host() { return *host_client->get_host(); }
    ds::guest& guest() { return *guest_client->get_guest(); }

    void both_in_session() {
        host_client->open_host();
        ASSERT_TRUE(run_until([&] { return host().machine().state_cast<const ds::hm::wait_for_full_image_request_state*>(); }))
            << session_peer.report() << broker_peer.report();
        guest_client->open_client(nullptr);
        guest().set_gui_callbacks(guest_callbacks());
        ASSERT_TRUE(run_until([&] { return guest().machine().state_cast<const ds::gm::idle_state*>() != nullptr; }))
            << session_peer.report() << broker_peer.report();
    }

    // the host's source swept once more; true once the guest shows it
    bool guest_shows_next_frame(ds::color_depth::type depth) {
        host_source->allow_sweeps(1);
        const std::uint32_t frame = host_source->frames_started();
        if (!run_until([&] { return host_source->frames_started() > frame && host_source->idle_answers > 1; })) return false;
        return run_until([&] { return guest_view->pixels() == reduced_frame(host_source->shown(), depth); });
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
        c.file_data_cb = [this](const zbk::raw_vector<unsigned char>& b) {
            if (b.empty()) file_done = true;
            file.insert(file.end(), b.begin(), b.end());
        };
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

    ds::host_platform host_side;
    std::shared_ptr<recording_input> host_input = std::make_shared<recording_input>();
    std::shared_ptr<recording_input> guest_input = std::make_shared<recording_input>();
    test_stripe_source* host_source = nullptr;
    test_stripe_source* guest_source = nullptr;
    recording_pointer_display* host_pointers = nullptr;
    frame_display* presenter_view = nullptr;
    frame_display* guest_view = nullptr;
    std::unique_ptr<ds::client> host_client, guest_client;
    std::shared_ptr<standalone_link> guest_link;
    std::string guest_failure;
    test_stripe_source::frame_function host_frames;
    std::vector<std::string> guest_seen;
    std::uint32_t last_item = 0;
    std::vector<unsigned char> file;
    bool file_done = false;
};

TEST_F(EnginePair, TheGuestSeesTheHostsPictureAtEveryDepthAndTheirPointersAndInputMeet) {
    both_in_session();
    for (const auto depth : {ds::color_depth::bits_16, ds::color_depth::bits_4, ds::color_depth::bits_8,
                             ds::color_depth::bits_12, ds::color_depth::bits_24}) {
        SCOPED_TRACE(depth);
        host().set_color_depth(depth);
        ASSERT_TRUE(guest_shows_next_frame(depth)) << guest_failure;
    }
    // the presenter's pointer reaches the guest
    host_input->cursor = ds::point{30, 20};
    ASSERT_TRUE(run_until([&] {
        for (const auto& l : guest_view->log)
            if (l == "mice 0") return true;
        return false;
    }));
    // without the right the guest's input goes nowhere; with it, it is replayed
    ds::mouse_action click;
    click.button = ds::mouse_action::L_BTN_DOWN;
    guest().send_mouse_action(click);
    for (int i = 0; i < 200; ++i) turn();
    EXPECT_TRUE(host_input->events.empty());
    host().allow_mouse(relay_server::guest_id, true);
    ASSERT_TRUE(run_until([&] { return guest().machine().mouse_allowed; }));
    guest_input->cursor = ds::point{12, 7};
    ASSERT_TRUE(run_until([&] { return !host_pointers->log.empty(); }));
    EXPECT_EQ(host_pointers->log.front(), "create 9 Gustav @12,7");
    guest().send_mouse_action(click);
    ASSERT_TRUE(run_until([&] { return !host_input->events.empty(); }));
    EXPECT_EQ(host_input->events.front(), mouse_event(ds::input_sink::left_down));
    EXPECT_EQ(guest_failure, "");
}

TEST_F(EnginePair, LinksClipboardTextAndFilesArrive) {
    both_in_session();
    host().linkpush(L"https://example.test/", 0);
    host().clipboard(L"Zwischenablage", 0);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("clipboard Zwischenablage"); })) << guest_failure;
    EXPECT_TRUE(guest_has_seen("link https://example.test/"));

    const auto path = std::filesystem::temp_directory_path() / ("zv_pair_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin");
    std::vector<unsigned char> content(70001);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 29 + 3);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    host().send_file(path.wstring(), 0);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("offered 2 " + path.filename().string() + " 70001"); })) << guest_failure;
    guest().fetch_file(last_item);
    ASSERT_TRUE(run_until([&] { return file_done; })) << guest_failure;
    EXPECT_EQ(file, content);
    std::filesystem::remove(path);
}

TEST_F(EnginePair, TheViewSwitchesToTheGuestsScreenAndBack) {
    both_in_session();
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16));
    int dummy_window = 0;
    host().set_temporary_guest_window(reinterpret_cast<ds::window*>(&dummy_window));
    host().start_switchview(relay_server::guest_id);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("switch view asked"); })) << guest_failure;
    guest().decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("presenting") && guest_client->get_host() && presenter_view; }))
        << guest_failure;
    ASSERT_TRUE(host().machine().state_cast<const ds::hm::switched_view_state*>());
    // the participant's screen, at the 12 bits asked for, on the presenter's side
    ASSERT_TRUE(run_until([&] { return guest_source && guest_source->full_image_requests > 0; })) << guest_failure;
    guest_source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] {
        return guest_source->frames_started() > 0 &&
               presenter_view->pixels() == reduced_frame(guest_source->shown(), ds::color_depth::bits_12);
    })) << guest_failure;
    // the guest ends it: both go back to the host's picture
    guest().end_switchview();
    ASSERT_TRUE(run_until([&] {
        return guest_has_seen("presenting ended") && !guest_client->get_host() && !host_client->get_guest() &&
               guest().machine().state_cast<const ds::gm::idle_state*>() != nullptr;
    })) << guest_failure;
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16)) << guest_failure;
    EXPECT_EQ(guest_failure, "");
}

TEST_F(EnginePair, ACutInsideAPictureHealsAndAKickEndsTheGuestsSession) {
    // noise in large stripes: each picture takes several packets
    W = 320, H = 240, P = 2;
    host_frames = [this](std::uint32_t n) {
        std::vector<std::uint32_t> f(std::size_t(W) * H);
        std::uint32_t x = 77 + n;
        for (auto& p : f) p = (x = x * 1664525u + 1013904223u) >> 8;
        return f;
    };
    both_in_session();
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16));
    const int full_images = guest_view->metrics_set;
    relay.cut_guest_in_an_image();
    host_source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] { return relay.guest_logins() == 2; })) << guest_failure << session_peer.report();
    // the server asks the host for a full image for the guest that came back
    ASSERT_TRUE(run_until([&] {
        return guest_view->metrics_set > full_images && guest().machine().state_cast<const ds::gm::idle_state*>() != nullptr;
    })) << guest_failure;
    // after the reconnect the guest takes the next full image and every frame after it
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16))
        << guest_failure << " frames " << host_source->frames_started() << " shown parts " << guest_view->parts_drawn.size()
        << " host image packets " << host().machine().image_packet_number << " guest expects "
        << guest().machine().expected_image_number;
    EXPECT_EQ(guest_failure, "");
    host().kick_user(relay_server::guest_id);
    ASSERT_TRUE(run_until([&] { return !guest_failure.empty(); }));
    EXPECT_EQ(guest_failure, typeid(ds::proto::guest_kicked).name());
}

} // namespace
