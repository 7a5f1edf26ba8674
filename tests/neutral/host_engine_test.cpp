// The host engine against the test peers: a host steered only through its GUI interface carries
// a session from the broker to idle, sends pictures made from a synthetic source, keeps its
// participants, replays their input, sends items and files, kicks, pauses, switches the view and
// re-sends its state after a reconnect. The server double records every packet the host sends.
#include "engine/host/host.hpp"
#include "engine/host/host_state_machine.hpp"
#include "recorder/session_recorder.hpp"
#include "support/helpers.hpp"
#include "support/image_assembler.hpp"
#include "support/live_server.hpp"
#include "support/session_fixture.hpp"
#include "support/stripe_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

using namespace zv_test;
using peer::bytes;
namespace ss = peer::ss;

// The broker: admits the host, then records the session log's lines until the client goes.
class recording_broker {
public:
    explicit recording_broker(peer::broker_peer& b, peer::broker_answer a) : peer_(b), answer_(std::move(a)) {}
    void start() {
        peer_.start([this](peer::broker_peer& b) {
            auto l = b.accept();
            l.serve_hello();
            l.expect_broker(peer::broker_id::host_connect);
            l.send_broker(peer::broker_id::host_answer, peer::host_answer(answer_));
            for (;;) {
                auto p = l.try_broker(20ms);
                if (!p) {
                    if (l.last_io() == peer::io::timeout) continue;
                    return;
                }
                if (p->id == peer::broker_id::log_line) {
                    std::lock_guard<std::mutex> lock(m_);
                    lines_.push_back(narrow(peer::parse_log_line(p->body)));
                }
            }
        });
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    bool has_line_with(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    peer::broker_peer& peer_;
    peer::broker_answer answer_;
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

struct events {
    std::vector<std::string> seen;
    std::vector<std::wstring> joined_names;
    std::vector<std::uint32_t> progress;
    std::vector<std::pair<std::wstring, std::wstring>> failures;
    std::vector<std::uint8_t> refusals;
    std::uint32_t session_id = 0;
    ds::color_depth::type depth = ds::color_depth::none;
};

class HostEngine : public ::testing::Test {
protected:
    std::uint32_t width = 96, height = 60, parts = 6;

    void SetUp() override {
        prepare_manager(broker_peer.port());
        auto& m = ds::connection::instance();
        m.set_client_type(ds::client_type::host);
        m.set_password(L"geheim");
        m.set_user_name(L"Hanna");
        server.start();
        broker.start();
    }

    void TearDown() override {
        host.reset();
        release_manager();
        server.stop();
        session_peer.stop();
        broker_peer.stop();
        session_peer.join(5000ms);
        broker_peer.join(5000ms);
    }

    ds::host_platform platform() {
        ds::host_platform p;
        p.make_grabber = [this](ds::color_depth::type depth) {
            auto s = std::make_unique<test_stripe_source>(width, height, parts, depth);
            if (frames) s->set_frames(frames);
            source = s.get();
            return s;
        };
        p.make_pointer_display = [this](std::uint32_t) {
            auto d = std::make_unique<recording_pointer_display>();
            pointers = d.get();
            return d;
        };
        p.input = input;
        p.recorder = [this] { return recorder; };
        return p;
    }

    void make_host(bool temporary = false) {
        host = temporary ? std::make_unique<ds::host>(ds::color_depth::bits_12, platform())
                         : std::make_unique<ds::host>([this] { ev.seen.push_back("start fn"); },
                                                      [this] { ev.seen.push_back("end fn"); }, platform());
        ds::host_gui_callbacks c;
        c.web_guests_changed = [this](bool on) { ev.seen.push_back(std::string("web guests ") + (on ? "1" : "0")); };
        c.user_joined = [this](const std::uint32_t& id, const std::wstring& name, const std::uint16_t&) {
            ev.joined_names.push_back(name);
            if (on_join) on_join(id);
        };
        c.user_left = [this](const std::uint32_t& id) { ev.seen.push_back("left " + std::to_string(id)); };
        c.user_status_changed = [this](const std::uint32_t& id, std::uint8_t s) {
            ev.seen.push_back("status " + std::to_string(id) + " " + std::to_string(s));
        };
        c.session_established = [this](const std::uint32_t& id, ds::color_depth::type d, const std::uint32_t&, const std::uint32_t&) {
            ev.seen.push_back("established");
            ev.session_id = id;
            ev.depth = d;
        };
        c.switch_view_refused = [this](ds::client_type::type by) { ev.seen.push_back("refused " + std::to_string(by)); };
        c.switch_view_active = [this](ds::init_switch_view_action::type a) { ev.seen.push_back("active " + std::to_string(a)); };
        c.switch_view_ended = [this](ds::client_type::type by) { ev.seen.push_back("ended " + std::to_string(by)); };
        c.file_send_accepted = [this](const std::uint32_t& id, const std::wstring&) { ev.seen.push_back("accepted " + std::to_string(id)); };
        c.file_send_refused = [this](std::uint8_t code) { ev.refusals.push_back(code); };
        c.file_progress = [this](const std::uint32_t& n) { ev.progress.push_back(n); };
        // the end of a whole file, noted as a step of 0 after the file's own
        c.file_sent = [this] { ev.progress.push_back(0); };
        c.file_send_failed = [this](const std::wstring& path, const std::wstring& why) { ev.failures.push_back({path, why}); };
        host->set_gui_callbacks(c);
    }

    // one main-loop turn: the host, then the manager
    void turn() {
        host->process();
        ds::connection::instance().process(false);
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15000ms) {
        return step_until([this] { turn(); }, done, timeout);
    }
    bool seen(const std::string& what) const { return std::find(ev.seen.begin(), ev.seen.end(), what) != ev.seen.end(); }

    template <class State> bool in() { return host->machine().state_cast<const State*>() != nullptr; }

    // up to the first full image: established, asked, answered
    void start_session() {
        make_host();
        ASSERT_TRUE(run_until([&] { return seen("established"); })) << session_peer.report() << broker_peer.report();
        ASSERT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
        server.send(ss::image_request, {0});
        ASSERT_TRUE(run_until([&] { return server.count(ss::image, 0) == 1; })) << session_peer.report();
        ASSERT_TRUE(run_until([&] { return in<ds::hm::idle_state>() || in<ds::hm::send_grab_state>(); }));
    }

    // noise in large stripes: it compresses badly, one stripe's mpp needs several packets
    void large_noisy_pictures(std::uint32_t seed) {
        width = 320, height = 240, parts = 2;
        noise.seed(seed);
        frames = [this](std::uint32_t) {
            std::vector<std::uint32_t> f(std::size_t(width) * height);
            for (auto& p : f) p = noise() & 0xFFFFFF;
            return f;
        };
    }

    // a sweep of the source, until everything of it is on the wire and at the server
    void sweep() {
        const std::uint32_t before = source->frames_started();
        source->allow_sweeps(1);
        ASSERT_TRUE(run_until([&] {
            return source->frames_started() > before && source->idle_answers > 2 && host->machine().coding.empty();
        }));
        const std::uint32_t sent = host->machine().image_packet_number;
        ASSERT_TRUE(run_until([&] { return assembled(sent); })) << session_peer.report();
    }
    // feeds what the server got to the assembler; true once image packet `number` - 1 is in
    bool assembled(std::uint32_t number) {
        const auto r = server.received();
        for (; fed < r.size(); ++fed)
            if (r[fed].p.head.type == ss::image) {
                EXPECT_TRUE(assembler.take(r[fed].p)) << assembler.error;
            }
        return assembler.next_number >= number && assembler.mpp.empty();
    }

    std::vector<received_packet> packets(std::uint8_t type, int sub = -1) const {
        std::vector<received_packet> out;
        for (auto& r : server.received())
            if (r.p.head.type == type && (sub < 0 || (!r.p.server.empty() && r.p.server[0] == sub))) out.push_back(r);
        return out;
    }

    // everything the server sent before has been handled once this returns
    void barrier() {
        static std::uint32_t next = 5000;
        join(next++, L"Barriere");
    }

    // the whole files the host has sent (8/3 up to each empty one), in order
    std::vector<bytes> files_sent() const {
        std::vector<bytes> files;
        bytes file;
        for (const auto& d : packets(ss::items, 3)) {
            if (!d.p.client.empty()) {
                file.insert(file.end(), d.p.client.begin(), d.p.client.end());
                continue;
            }
            files.push_back(file);
            file.clear();
        }
        return files;
    }
    // the server's answer 8/2 to the oldest offer: send it now, as file `id`
    void accept_offer(std::uint32_t id) { server.send(ss::items, peer::fields().u8(2).u8(0).u32(id).u8(0)); }

    // 7/3 packets that removed the pointer of `id`
    std::size_t pointers_removed(std::uint32_t id) const {
        std::size_t n = 0;
        for (const auto& r : packets(ss::routed)) {
            peer::reader c(r.p.client);
            if (r.p.client.size() == 5 && c.u8() == 3 && c.u32() == id) ++n;
        }
        return n;
    }

    void join(std::uint32_t id, const std::wstring& name) {
        const std::size_t before = ev.joined_names.size();
        server.send(ss::users, user_joined_packet(id, name));
        ASSERT_TRUE(run_until([&] { return ev.joined_names.size() > before; }));
    }

    peer::broker_peer broker_peer{peer::peer_options{broker_identity()}};
    peer::session_peer session_peer{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
    recording_broker broker{broker_peer, answer_for(session_peer.port())};
    live_server server{session_peer, 0};
    std::shared_ptr<recording_input> input = std::make_shared<recording_input>();
    ds::session_recorder_link* recorder = nullptr;
    test_stripe_source* source = nullptr;
    recording_pointer_display* pointers = nullptr;
    std::unique_ptr<ds::host> host;
    events ev;
    std::function<void(std::uint32_t)> on_join;
    test_stripe_source::frame_function frames;
    std::mt19937 noise;
    image_assembler assembler;
    std::size_t fed = 0;
};

// ---- the session and its pictures

TEST_F(HostEngine, FromTheBrokerToPicturesThatMatchTheSourceFrameByFrame) {
    make_host();
    EXPECT_TRUE(in<ds::hm::connect_license_state>());
    ASSERT_TRUE(run_until([&] { return seen("established"); })) << session_peer.report();
    EXPECT_EQ(ev.session_id, 4711u);
    EXPECT_EQ(ev.depth, ds::color_depth::bits_16);
    EXPECT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
    // nothing but the server's request starts the picture
    source->allow_sweeps(1);
    for (int i = 0; i < 50; ++i) turn();
    EXPECT_EQ(server.count(ss::image), 0u);

    server.send(ss::image_request, {0});
    ASSERT_TRUE(run_until([&] { return assembled(0) && assembler.full_images == 1; })) << session_peer.report();
    EXPECT_EQ(assembler.width, width);
    EXPECT_EQ(assembler.height, height);
    EXPECT_EQ(assembler.parts, parts);
    const std::uint32_t sent = [&] {
        // grabbed whole, and every stripe of it coded and sent (the workers may lag behind the grabs)
        EXPECT_TRUE(run_until([&] {
            return source->frames_started() == 1 && source->idle_answers > 2 && host->machine().coding.empty();
        }));
        return host->machine().image_packet_number;
    }();
    ASSERT_TRUE(run_until([&] { return assembled(sent); })) << session_peer.report();
    ASSERT_EQ(assembler.error, "");
    EXPECT_EQ(assembler.frame_ends, 1) << "the first sweep after a full image ends a frame";
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p : source->shown()) expected.push_back(reduced(p, ds::color_depth::bits_16));
    EXPECT_EQ(assembler.pixels(), expected);

    // the square moves: the changed stripes only, numbered on from the last packet
    const std::uint32_t first_numbers = assembler.next_number;
    for (int frame = 0; frame < 3; ++frame) {
        sweep();
        expected.clear();
        for (std::uint32_t p : source->shown()) expected.push_back(reduced(p, ds::color_depth::bits_16));
        EXPECT_EQ(assembler.pixels(), expected) << "frame " << frame;
    }
    EXPECT_GT(assembler.next_number, first_numbers);
    EXPECT_EQ(assembler.error, "");
    EXPECT_EQ(assembler.frame_ends, 1);
    EXPECT_EQ(assembler.full_images, 1);
}

// A presenter who locks his session before anybody joined: the server hears it at once, so the
// first newcomer is refused too; unlocked again, it hears that as well.
TEST_F(HostEngine, ALockBeforeAnybodyJoinedReachesTheServerAtOnce) {
    make_host();
    ASSERT_TRUE(run_until([&] { return seen("established"); })) << session_peer.report();
    ASSERT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
    host->open_close(false);
    ASSERT_TRUE(run_until([&] { return server.count(ss::open_close) == 1; })) << session_peer.report();
    EXPECT_EQ(packets(ss::open_close)[0].p.server, (bytes{0}));
    host->open_close(true);
    ASSERT_TRUE(run_until([&] { return server.count(ss::open_close) == 2; })) << session_peer.report();
    EXPECT_EQ(packets(ss::open_close)[1].p.server, (bytes{1}));
    EXPECT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
}

TEST_F(HostEngine, AFullImageRequestWhilePausedGivesExactlyOneFullImage) {
    start_session();
    host->pause_unpause(true);
    ASSERT_TRUE(run_until([&] { return host->machine().paused && in<ds::hm::idle_state>(); }));
    source->allow_sweeps(5);
    for (int i = 0; i < 100; ++i) turn();
    EXPECT_EQ(source->frames_started(), 0u) << "paused: no grab step starts from idle";
    server.send(ss::image_request, {0});
    ASSERT_TRUE(run_until([&] { return server.count(ss::image, 0) == 2; }));
    for (int i = 0; i < 100; ++i) turn();
    EXPECT_EQ(server.count(ss::image, 0), 2u);
    EXPECT_EQ(server.count(ss::image, 1), 0u);
    // a request with sub-id 1 is refused and changes nothing
    server.send(ss::image_request, {1});
    for (int i = 0; i < 100; ++i) turn();
    EXPECT_EQ(server.count(ss::image, 0), 2u);
    EXPECT_TRUE(in<ds::hm::idle_state>());
    host->pause_unpause(false);
    ASSERT_TRUE(run_until([&] { return source->frames_started() == 1; }));
}

// A recorder with no microphone, in a folder of its own; the engine lets go of it before it goes.
struct recorder_without_microphone {
    zv_test::temp_folder temp;
    ds::sp::session_recorder rec;
    ds::session_recorder_link*& plugged;
    recorder_without_microphone(const std::string& folder, ds::session_recorder_link*& slot)
        : temp(folder), rec(no_device()), plugged(slot) {}
    ~recorder_without_microphone() { plugged = nullptr; }
    static ds::sp::recorder_platform no_device() {
        ds::sp::recorder_platform rp;
        rp.has_recording_device = [] { return false; };
        return rp;
    }
};

TEST_F(HostEngine, TheRecordersKeyFrameCostsNoFullImageAndAFailedGrabDoesNotLoseIt) {
    recorder_without_microphone fixture("host_engine_recording", recorder);
    ds::sp::session_recorder& rec = fixture.rec;

    start_session();
    sweep();
    const std::size_t full_images = server.count(ss::image, 0);
    const std::size_t frames = source->frames_started();
    // the recording starts with a wish for a key frame; the step that takes it fails
    source->fail_next = true;
    source->failure_forgets_full_image = true;
    rec.start_recording();
    recorder = &rec;
    ASSERT_TRUE(run_until([&] { return rec.key_frames().size() == 1; })) << "the recording has no key frame";
    EXPECT_EQ(source->frames_started(), frames) << "made from the picture the guests have, nothing grabbed for it";
    // a wish taken while the first sweep of a full image is on its way waits for that sweep
    source->failure_forgets_full_image = false;
    rec.pause_recording();
    source->request_full_image();
    ASSERT_TRUE(run_until([&] { return server.count(ss::image, 0) == full_images + 1; }));
    rec.start_recording();
    source->fail_next = true;
    source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] { return rec.key_frames().size() == 2; })) << "no key frame after the failed step";
    for (int i = 0; i < 100; ++i) turn();
    EXPECT_EQ(server.count(ss::image, 0), full_images + 1) << "the one full image the source asked for, none for the recording";
    EXPECT_EQ(rec.key_frames().size(), 2u);
}

TEST_F(HostEngine, ARecordingWaitsForTheNextSweepAsSharingDoes) {
    recorder_without_microphone fixture("host_engine_recording_pace", recorder);
    ds::sp::session_recorder& rec = fixture.rec;

    start_session();
    sweep();
    int steps = 0;
    source->on_grab = [&] { ++steps; };
    // no sweep due for a while: neither sharing nor recording starts a grab step meanwhile
    source->next_step_in = 250;
    recorder = &rec;
    for (bool recording : {false, true}) {
        if (recording) rec.start_recording();
        turn(); // a step already begun ends
        steps = 0;
        for (int i = 0; i < 200; ++i) turn();
        EXPECT_EQ(steps, 0) << (recording ? "recording" : "sharing") << ": a grab step started before the sweep was due";
        EXPECT_GT(host->quiet_ms(), 0u) << (recording ? "recording" : "sharing") << ": the loop is not let wait";
    }
    EXPECT_TRUE(rec.key_frames().empty());
    // once the sweep is due the recording's key frame comes, and the changed picture goes out
    source->next_step_in = 0;
    const std::size_t frames = source->frames_started();
    ASSERT_TRUE(run_until([&] { return rec.key_frames().size() == 1; })) << "the recording has no key frame";
    sweep();
    EXPECT_GT(source->frames_started(), frames);
    rec.pause_recording();
}

TEST_F(HostEngine, AnMppLargerThanAPacketGoesOutInChunksWithConsecutiveNumbers) {
    large_noisy_pictures(7);
    start_session();
    const std::size_t before = server.count(ss::image, 1);
    sweep();
    const auto chunks = packets(ss::image, 1);
    ASSERT_GT(chunks.size(), before + 1);
    std::uint32_t expect = 0;
    for (const auto& c : chunks) {
        const auto part = peer::parse_image_part(c.p);
        EXPECT_EQ(part.packet_number, expect++);
    }
    EXPECT_EQ(assembler.error, "");
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p : source->shown()) expected.push_back(reduced(p, ds::color_depth::bits_16));
    EXPECT_EQ(assembler.pixels(), expected);
    // all chunks of one mpp but its last fill their packet
    std::size_t full = 0;
    for (const auto& c : chunks) full = std::max(full, peer::parse_image_part(c.p).data.size());
    EXPECT_GT(full, 30000u);
    EXPECT_GE(assembler.chunks, static_cast<int>(assembler.mpps) + 1);
}

TEST_F(HostEngine, AStripeCodedJustBeforeAFullImageIsDroppedAndThePictureStartsAgain) {
    start_session();
    sweep();
    const std::size_t full_images = server.count(ss::image, 0);
    source->drop_next_encoded = true;
    source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] { return server.count(ss::image, 0) == full_images + 1; })) << session_peer.report();
    sweep();
    EXPECT_EQ(assembler.error, "");
    EXPECT_EQ(assembler.full_images, 2);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p : source->shown()) expected.push_back(reduced(p, ds::color_depth::bits_16));
    EXPECT_EQ(assembler.pixels(), expected);
}

TEST_F(HostEngine, AfterALinkCutInsideAPictureThePictureStartsAgainWithAFullImage) {
    large_noisy_pictures(11);
    start_session();
    sweep();
    server.cut_inside_an_image();
    source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] { return server.logins() == 2 && ds::connection::instance().is_session_link_up(); }))
        << session_peer.report();
    // the new link's picture packets make a picture of their own, from a full image on
    image_assembler again;
    std::size_t taken = 0;
    const auto assembled_again = [&] {
        const auto r = server.received();
        for (; taken < r.size(); ++taken)
            if (r[taken].link == 2 && r[taken].p.head.type == ss::image && !again.take(r[taken].p)) return true;
        return again.next_number >= host->machine().image_packet_number && again.mpp.empty() && again.full_images > 0;
    };
    const std::uint32_t before = source->frames_started();
    source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] { return source->frames_started() > before && source->idle_answers > 2; }));
    ASSERT_TRUE(run_until(assembled_again)) << again.error << session_peer.report();
    ASSERT_EQ(again.error, "");
    for (const auto& r : server.received())
        if (r.link == 2 && r.p.head.type == ss::image) {
            EXPECT_EQ(r.p.server.at(0), 0) << "the first picture packet after the reconnect";
            break;
        }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p : source->shown()) expected.push_back(reduced(p, ds::color_depth::bits_16));
    EXPECT_EQ(again.pixels(), expected);
}

// ---- participants

TEST_F(HostEngine, EqualNamesAreNumberedAndTheNumberGoesOnFromTheHighest) {
    start_session();
    join(1, L"Anna");
    join(2, L"Anna");
    join(3, L"Anna");
    server.send(ss::users, user_left_packet(2));
    ASSERT_TRUE(run_until([&] { return seen("left 2"); }));
    join(4, L"Anna");
    EXPECT_EQ(ev.joined_names, (std::vector<std::wstring>{L"Anna", L"Anna (2)", L"Anna (3)", L"Anna (4)"}));
    // a join of a known id, a leave of an unknown one and a bad status change nothing
    server.send(ss::users, user_joined_packet(1, L"Doppelt"));
    server.send(ss::users, user_left_packet(99));
    server.send(ss::connection_problem, peer::fields().u32(3).u8(7));
    server.send(ss::connection_problem, peer::fields().u32(3).u8(2));
    ASSERT_TRUE(run_until([&] { return seen("status 3 2"); }));
    EXPECT_EQ(ev.joined_names.size(), 4u);
    // each new user got the presenter's pointer first
    const auto news = packets(ss::routed);
    std::size_t initial = 0;
    for (const auto& n : news) {
        const auto c = n.p.client;
        if (!c.empty() && c[0] == 1) ++initial;
    }
    EXPECT_GE(initial, 4u);
}

TEST_F(HostEngine, InputIsReplayedOnlyFromAParticipantWithTheRightAndReleasedWhenItEnds) {
    start_session();
    join(3, L"Bert");
    // without the right: nothing
    server.send_routed(mouse_action_at(10, 20, 2, 0, 3));
    server.send_routed(key_action(1, 0x41, 0x00480000, 3));
    server.send_routed(pointer_position(10, 20, 3));
    barrier();
    EXPECT_TRUE(input->events.empty());
    EXPECT_TRUE(pointers->log.empty());

    host->allow_mouse(3, true);
    ASSERT_TRUE(run_until([&] { return !packets(ss::routed, 0).empty(); }));
    server.send_routed(mouse_action_at(10, 20, 2, 0, 3));           // left down
    server.send_routed(mouse_action_at(10, 20, 7, 0xFF880000u, 3)); // wheel -120
    server.send_routed(key_action(1, 0x41, 0x01480000, 3));         // extended key 0x48 down
    server.send_routed(mouse_action_at(10, 20, 6, 0, 0));           // claims to be the presenter
    server.send_routed(key_action(1, 0x42, 0, 99));                 // nobody
    server.send_routed(pointer_position(10, 20, 3));
    barrier();
    EXPECT_EQ(input->events, (std::vector<recording_input::event>{move_event(10, 20), mouse_event(ds::input_sink::left_down),
                                                                   move_event(10, 20), mouse_event(ds::input_sink::wheel, -120),
                                                                   key_event(0x41, 0x48, true, false)}));
    EXPECT_EQ(pointers->log, (std::vector<std::string>{"create 3 Bert @10,20"}));

    // withdrawn: what he holds goes up, his pointer goes
    input->events.clear();
    host->allow_mouse(3, false);
    EXPECT_EQ(input->events, (std::vector<recording_input::event>{key_event(0x41, 0x48, true, true),
                                                                   mouse_event(ds::input_sink::left_up)}));
    EXPECT_EQ(pointers->log.back(), "remove 3");
    input->events.clear();
    server.send_routed(mouse_action_at(10, 20, 2, 0, 3));
    barrier();
    EXPECT_TRUE(input->events.empty());
    // the rights on the wire: 7/4 to him with 1, then 0; his pointer removed for all
    const auto rights = [&] {
        std::vector<std::uint8_t> r;
        for (const auto& p : packets(ss::routed)) {
            const auto route = peer::parse_route(p.p.server);
            if (!p.p.client.empty() && p.p.client[0] == 4 && route.target == 3) r.push_back(p.p.client.at(1));
        }
        return r;
    };
    ASSERT_TRUE(run_until([&] { return rights().size() == 2; }));
    EXPECT_EQ(rights(), (std::vector<std::uint8_t>{1, 0}));
    ASSERT_TRUE(run_until([&] { return !packets(ss::routed, 0).empty(); }));
}

// A participant's click and wheel act where he points in the picture (its origin on the virtual
// screen added), not wherever the presenter's own pointer rests.
TEST_F(HostEngine, AParticipantsButtonsActWhereHePoints) {
    start_session();
    join(3, L"Bert");
    source->origin = -1280; // the picture starts on a monitor left of the primary one
    host->allow_mouse(3, true);
    ASSERT_TRUE(run_until([&] { return !packets(ss::routed, 0).empty(); }));
    server.send_routed(mouse_action_at(1, 2, 2, 0, 3));           // left down at (1, 2)
    server.send_routed(mouse_action_at(1, 2, 7, 0xFF880000u, 3)); // wheel there too
    barrier();
    EXPECT_EQ(input->events,
              (std::vector<recording_input::event>{move_event(-1279, 2), mouse_event(ds::input_sink::left_down),
                                                   move_event(-1279, 2), mouse_event(ds::input_sink::wheel, -120)}));
}

TEST_F(HostEngine, WithdrawingTheRightRemovesThePointerForAllAlsoWithoutAPosition) {
    start_session();
    join(3, L"Bert");
    host->allow_mouse(3, true);
    // Cora's initial pointers hold Bert's, without a position: he never moved it
    join(4, L"Cora");
    const auto told_cora = [&] {
        for (const auto& r : packets(ss::routed)) {
            peer::reader c(r.p.client);
            if (peer::parse_route(r.p.server).target == 4 && c.u8() == 1 && c.u32() == 3) return true;
        }
        return false;
    };
    ASSERT_TRUE(run_until(told_cora));
    host->allow_mouse(3, false);
    host->clipboard(L"danach", 0); // on the wire behind whatever the withdrawal sent
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 0) == 1; }));
    EXPECT_EQ(pointers_removed(3), 1u);
}

TEST_F(HostEngine, AGrantedParticipantsClickActsWhereHePointsInThePicture) {
    start_session();
    source->origin = 200;
    source->origin_y = -60; // the picture is the other monitor, higher than the primary one
    join(3, L"Bert");
    join(4, L"Cora");
    // the presenter's pointer at (100, 50) of the virtual screen, in the picture's coordinates
    advance_clock(100);
    EXPECT_TRUE(run_until([&] { return host->machine().previous_pointers.at(0) == ds::point{-100, 110}; }));
    host->allow_mouse(3, true);
    server.send_routed(mouse_action_at(50, 50, 2, 0, 4));           // Cora has no right
    server.send_routed(mouse_action_at(10, 20, 2, 0, 3));           // left down at 10,20
    server.send_routed(mouse_action_at(10, 20, 1, 0, 3));           // left up
    server.send_routed(mouse_action_at(30, 40, 7, 0xFF880000u, 3)); // the wheel where he points too
    server.send_routed(mouse_action_at(10, 20, 0, 0, 3));           // no button: nothing at all
    barrier();
    using ds::input_sink;
    EXPECT_EQ(input->events, (std::vector<recording_input::event>{
                                 move_event(210, -40), mouse_event(input_sink::left_down), move_event(210, -40),
                                 mouse_event(input_sink::left_up), move_event(230, -20), mouse_event(input_sink::wheel, -120)}));
}

// What a participant does at a point beside the shared picture (96 x 60 here) does nothing: no
// move, no button, no wheel. Only the release of a press he made still goes up, where the
// presenter's pointer is, so that the button does not stay down.
TEST_F(HostEngine, ActionsBesideTheSharedPictureDoNothing) {
    start_session();
    source->origin = -1280;
    join(3, L"Bert");
    host->allow_mouse(3, true);
    using ds::input_sink;
    const std::vector<std::pair<std::int16_t, std::int16_t>> beside = {
        {-32768, -32768}, // no place
        {-1, 10},       {10, -1}, {96, 10}, {10, 60}, {1100, 300}, {32700, 7}};
    for (const auto& [x, y] : beside)
        for (std::uint32_t button : {2u, 4u, 6u, 7u}) server.send_routed(mouse_action_at(x, y, button, 0xFF880000u, 3));
    // releases without their press
    for (std::uint32_t button : {1u, 3u, 5u}) server.send_routed(mouse_action_at(10, 10, button, 0, 3));
    barrier();
    EXPECT_TRUE(input->events.empty()) << input->events.size() << " events, the first a move to "
                                       << input->events.front().to.x << "," << input->events.front().to.y;
    // the picture's last pixel still acts; a release beside it lets go where the pointer is
    server.send_routed(mouse_action_at(95, 59, 2, 0, 3));
    server.send_routed(mouse_action_at(96, 59, 1, 0, 3));
    barrier();
    EXPECT_EQ(input->events, (std::vector<recording_input::event>{move_event(-1185, 59), mouse_event(input_sink::left_down),
                                                                   mouse_event(input_sink::left_up)}));
}

TEST_F(HostEngine, KeysHeldByAParticipantGoUpWhenHeLeavesAndWhenTheLinkDrops) {
    start_session();
    join(3, L"Bert");
    join(4, L"Cora");
    host->allow_mouse(3, true);
    host->allow_mouse(4, true);
    server.send_routed(key_action(1, 0x10, 0x002A0000, 3)); // shift down
    server.send_routed(mouse_action_at(5, 5, 6, 0, 4));     // right button down
    barrier();
    ASSERT_EQ(input->events.size(), 3u);
    input->events.clear();
    server.send(ss::users, user_left_packet(3));
    ASSERT_TRUE(run_until([&] { return seen("left 3"); }));
    EXPECT_EQ(input->events, (std::vector<recording_input::event>{key_event(0x10, 0x2A, false, true)}));
    input->events.clear();
    server.cut();
    ASSERT_TRUE(run_until([&] { return !input->events.empty(); })) << "the button stays down";
    EXPECT_EQ(input->events, (std::vector<recording_input::event>{mouse_event(ds::input_sink::right_up)}));
    ASSERT_TRUE(run_until([&] { return server.logins() == 2; }));
}

TEST_F(HostEngine, AKickIsRepeatedEveryTwoSecondsUntilTheUserHasLeft) {
    start_session();
    join(3, L"Bert");
    host->kick_user(3);
    ASSERT_TRUE(run_until([&] { return server.count(ss::users, 2) == 1; }));
    for (int n = 2; n <= 3; ++n) {
        advance_clock(2001);
        ASSERT_TRUE(run_until([&] { return server.count(ss::users, 2) == std::size_t(n); })) << n;
    }
    const auto kicks = packets(ss::users, 2);
    EXPECT_GE(kicks[1].at_ms - kicks[0].at_ms, 2000u);
    EXPECT_GE(kicks[2].at_ms - kicks[1].at_ms, 2000u);
    server.send(ss::users, user_left_packet(3));
    ASSERT_TRUE(run_until([&] { return seen("left 3"); }));
    advance_clock(2001);
    for (int i = 0; i < 100; ++i) turn();
    advance_clock(2001);
    for (int i = 0; i < 100; ++i) turn();
    EXPECT_EQ(server.count(ss::users, 2), 3u);
    EXPECT_TRUE(host->machine().kick_timers.empty());
}

TEST_F(HostEngine, AfterAReconnectTheWebGuestsTheOpennessAndEveryRightAreSentAgainInOrder) {
    start_session();
    join(0, L"Hanna");
    join(3, L"Bert");
    const std::size_t before = server.received().size();
    server.cut();
    ASSERT_TRUE(run_until([&] { return server.logins() == 2 && server.received().size() > before + 3; })) << session_peer.report();
    ASSERT_TRUE(run_until([&] { return packets(ss::routed, 0).size() >= 2 && server.count(ss::open_close) >= 1; }));
    std::vector<std::string> order;
    for (const auto& r : server.received()) {
        if (r.link != 2) continue;
        const std::uint8_t t = r.p.head.type;
        if (t == ss::users && r.p.server.at(0) == 3) order.push_back("5/3 " + std::to_string(r.p.server.at(1)));
        if (t == ss::open_close) order.push_back("2 " + std::to_string(r.p.server.at(0)));
        if (t == ss::routed && r.p.client.at(0) == 4)
            order.push_back("7/4 " + std::to_string(peer::parse_route(r.p.server).target) + " " + std::to_string(r.p.client.at(1)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"5/3 1", "2 1", "7/4 0 1", "7/4 3 0"}));
}

std::atomic<std::uint64_t> frozen_at{0};
std::uint64_t frozen_clock() { return frozen_at + static_cast<std::uint64_t>(clock_offset().load()); }

TEST_F(HostEngine, TheStatisticsLineGoesToTheLogAfterMoreThan55Seconds) {
    // time stands still but for what the test adds
    frozen_at = offset_clock() - static_cast<std::uint64_t>(clock_offset().load());
    ds::set_clock(&frozen_clock);
    start_session(); // the first idle poll takes the tick
    for (int i = 0; i < 20; ++i) turn();
    advance_clock(55000);
    barrier();
    for (int i = 0; i < 50; ++i) turn();
    EXPECT_FALSE(broker.has_line_with("(SSL-PING) TX bytes: "));
    advance_clock(1);
    const bool logged = run_until([&] { return broker.has_line_with("(SSL-PING) TX bytes: "); });
    ds::set_clock(&offset_clock);
    EXPECT_TRUE(logged);
}

// ---- items, files, requests held while the machine cannot carry them out

TEST_F(HostEngine, RequestsMadeBeforeTheFirstFullImageAreHeldNotLost) {
    make_host();
    ASSERT_TRUE(run_until([&] { return seen("established"); }));
    host->clipboard(L"Zwischenablage", 0);
    host->linkpush(L"https://example.test/", 7);
    host->open_close(false);
    for (int i = 0; i < 50; ++i) turn();
    EXPECT_EQ(server.count(ss::items), 0u);
    server.send(ss::image_request, {0});
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 0) == 2 && server.count(ss::open_close) == 1; }));
    const auto items = packets(ss::items, 0);
    EXPECT_EQ(items[0].p.server, (bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(items[1].p.server, (bytes{0, 1, 0, 0, 0, 7}));
    EXPECT_EQ(peer::reader(items[1].p.client).wstr(), L"https://example.test/");
    EXPECT_EQ(packets(ss::open_close)[0].p.server, (bytes{0}));
}

TEST_F(HostEngine, FilesArriveWholeOneOfferAfterTheOther) {
    start_session();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zv_host_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    const std::size_t block = 32752; // what an 8/3 packet holds
    const std::vector<std::size_t> sizes{0, 1, 2 * block, 100 * 1024 + 1};
    std::vector<bytes> contents;
    std::vector<std::wstring> paths;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        bytes b(sizes[i]);
        for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 31 + i);
        const auto path = dir / ("f" + std::to_string(i) + ".bin");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        contents.push_back(b);
        paths.push_back(path.wstring());
    }
    // two offers before the first answer: each answer takes the next offer in line
    host->send_file(paths[0], 0);
    host->send_file(paths[1], 5);
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 1) == 2; }));
    // an offer names the file (not its folder), its size and its recipient, and nothing more
    const auto expect_offer = [&](std::size_t k, std::size_t file, std::uint32_t recipient) {
        const auto offers = packets(ss::items, 1);
        ASSERT_LT(k, offers.size());
        const std::wstring name = L"f" + std::to_wstring(file) + L".bin";
        EXPECT_EQ(offers[k].p.server,
                  peer::fields().u8(1).wstr(name).u32(static_cast<std::uint32_t>(sizes[file])).u32(recipient).data())
            << "offer " << k;
        EXPECT_TRUE(offers[k].p.client.empty()) << "offer " << k;
    };
    expect_offer(0, 0, 0);
    expect_offer(1, 1, 5);
    const auto reassemble = [&](std::size_t from) {
        bytes got;
        const auto data = packets(ss::items, 3);
        for (std::size_t k = from; k < data.size(); ++k) {
            if (data[k].p.client.empty()) return std::make_pair(got, k + 1);
            got.insert(got.end(), data[k].p.client.begin(), data[k].p.client.end());
        }
        return std::make_pair(bytes{0xEE}, data.size());
    };
    std::size_t next = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        if (i >= 2) {
            host->send_file(paths[i], 0);
            ASSERT_TRUE(run_until([&] { return server.count(ss::items, 1) == i + 1; }));
            expect_offer(i, i, 0);
        }
        const std::size_t ends_before = ev.progress.size();
        server.send(ss::items, peer::fields().u8(2).u8(0).u32(100 + static_cast<std::uint32_t>(i)).u8(0));
        ASSERT_TRUE(run_until([&] {
            for (std::size_t k = ends_before; k < ev.progress.size(); ++k)
                if (ev.progress[k] == 0) return true;
            return false;
        })) << session_peer.report();
        ASSERT_TRUE(run_until([&] { return reassemble(next).first != bytes{0xEE}; }));
        const auto [got, after] = reassemble(next);
        EXPECT_EQ(got, contents[i]);
        next = after;
        EXPECT_TRUE(seen("accepted " + std::to_string(100 + i)));
    }
    // a refusal is reported as such and sends nothing
    host->send_file(paths[1], 0);
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 1) == sizes.size() + 1; }));
    expect_offer(sizes.size(), 1, 0);
    const std::size_t data_before = server.count(ss::items, 3);
    server.send(ss::items, peer::fields().u8(2).u8(1).u32(0).u8(0));
    ASSERT_TRUE(run_until([&] { return !ev.refusals.empty(); }));
    EXPECT_EQ(ev.refusals, (std::vector<std::uint8_t>{1}));
    // a file gone before the answer: the server hears 8/4, the presenter why
    host->send_file(paths[2], 0);
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 1) == sizes.size() + 2; }));
    expect_offer(sizes.size() + 1, 2, 0);
    std::filesystem::resize_file(std::filesystem::path(paths[2]), 10); // shorter than offered
    server.send(ss::items, peer::fields().u8(2).u8(0).u32(200).u8(0));
    ASSERT_TRUE(run_until([&] { return !ev.failures.empty() && server.count(ss::items, 4) == 1; }));
    EXPECT_EQ(ev.failures[0].first, paths[2]);
    // what was read went out, but no end-of-file marker: the guests do not take it for the file
    const auto after = packets(ss::items, 3);
    ASSERT_GT(after.size(), data_before);
    for (std::size_t k = data_before; k < after.size(); ++k) EXPECT_FALSE(after[k].p.client.empty());
    EXPECT_EQ(ev.progress.back(), 10u);
    host->send_file((dir / "absent.bin").wstring(), 0);
    ASSERT_TRUE(run_until([&] { return ev.failures.size() == 2; }));
    EXPECT_EQ(ev.failures[1].second, L"Unable to open file!");
    std::filesystem::remove_all(dir);
}

TEST_F(HostEngine, FileAnswersWhileTheViewSwitchesBelongToTheirOwnOffers) {
    start_session();
    join(3, L"Bert");
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zv_host_answers_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    std::vector<bytes> contents;
    for (std::size_t i = 0; i < 3; ++i) {
        // the same size each: only the bytes tell the files apart
        bytes b(5000);
        for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 7 + 50 * i);
        const auto path = dir / ("f" + std::to_string(i) + ".bin");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        contents.push_back(b);
        host->send_file(path.wstring(), 0);
    }
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 1) == 3; }));
    // one answer while the guest is asked, one in the switched view, one while the picture is handed back
    host->start_switchview(3);
    ASSERT_TRUE(run_until([&] { return in<ds::hm::wait_for_switch_view_state>(); }));
    accept_offer(100);
    ASSERT_TRUE(run_until([&] { return seen("accepted 100"); }));
    server.send(ss::switch_view, {1, 12});
    ASSERT_TRUE(run_until([&] { return in<ds::hm::switched_view_state>(); }));
    accept_offer(101);
    ASSERT_TRUE(run_until([&] { return seen("accepted 101"); }));
    host->end_switchview();
    ASSERT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
    accept_offer(102);
    ASSERT_TRUE(run_until([&] { return seen("accepted 102"); }));
    // back in idle, each accepted file goes out in turn
    server.send(ss::image_request, {0});
    ASSERT_TRUE(run_until([&] { return files_sent().size() == 3; })) << session_peer.report();
    EXPECT_EQ(files_sent(), contents);
    std::filesystem::remove_all(dir);
}

// ---- switch view

TEST_F(HostEngine, SwitchViewRunsAndEndsBothWays) {
    start_session();
    join(3, L"Bert");
    host->start_switchview(0);
    host->start_switchview(42);
    for (int i = 0; i < 20; ++i) turn();
    EXPECT_EQ(server.count(ss::switch_view), 0u);
    // refused by the guest
    host->start_switchview(3);
    ASSERT_TRUE(run_until([&] { return server.count(ss::switch_view, 0) == 1; }));
    EXPECT_EQ(packets(ss::switch_view, 0)[0].p.server, (bytes{0, 0, 0, 0, 3, 12}));
    server.send(ss::switch_view, {3});
    ASSERT_TRUE(run_until([&] { return seen("refused 1"); }));
    // accepted, then ended by the presenter
    ASSERT_TRUE(run_until([&] { return in<ds::hm::idle_state>(); }));
    host->start_switchview(3);
    ASSERT_TRUE(run_until([&] { return in<ds::hm::wait_for_switch_view_state>(); }));
    server.send(ss::switch_view, {1, 12});
    ASSERT_TRUE(run_until([&] { return in<ds::hm::switched_view_state>(); }));
    EXPECT_TRUE(ds::connection::instance().get_client_type() == ds::client_type::host);
    host->clipboard(L"held", 0); // held until the view is back
    host->end_switchview();
    ASSERT_TRUE(run_until([&] { return seen("ended 0"); }));
    EXPECT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
    const std::vector<std::string> expected{"active 0", "start fn", "active 1", "ended 0", "end fn"};
    std::vector<std::string> sv;
    for (const auto& s : ev.seen)
        if (s.rfind("active", 0) == 0 || s.rfind("start", 0) == 0 || s.rfind("ended", 0) == 0 || s.rfind("end fn", 0) == 0)
            sv.push_back(s);
    EXPECT_EQ(sv, expected);
    EXPECT_TRUE(run_until([&] { return server.count(ss::switch_view, 2) == 1; }));
    EXPECT_EQ(server.count(ss::items, 0), 0u);
    server.send(ss::image_request, {0});
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 0) == 1; }));
}

// While the presenter waits for the participant's answer, what a participant with the right
// lets go still reaches the presenter's screen: the participant asked lets go of what he held as
// the question comes to him.
TEST_F(HostEngine, WhatIsLetGoWhileAParticipantIsAskedToSwitchTheViewIsReplayed) {
    start_session();
    join(3, L"Bert");
    host->allow_mouse(3, true);
    ASSERT_TRUE(run_until([&] { return !packets(ss::routed, 0).empty(); }));
    server.send_routed(key_action(1, 0x10, 0x002A0000, 3)); // Shift down
    server.send_routed(mouse_action_at(10, 20, 2, 0, 3));   // left down
    barrier();
    host->start_switchview(3);
    ASSERT_TRUE(run_until([&] { return in<ds::hm::wait_for_switch_view_state>(); }));
    input->events.clear();
    server.send_routed(mouse_action_at(10, 20, 1, 0, 3));   // left up
    server.send_routed(key_action(2, 0x10, 0xC02A0000, 3)); // Shift up
    barrier();
    EXPECT_EQ(input->events, (std::vector<recording_input::event>{move_event(10, 20), mouse_event(ds::input_sink::left_up),
                                                                   key_event(0x10, 0x2A, false, true)}));
    EXPECT_TRUE(in<ds::hm::wait_for_switch_view_state>());
}

TEST_F(HostEngine, ASwitchViewAskedForWhileOneIsPendingOrRunningIsDropped) {
    start_session();
    join(3, L"Bert");
    join(4, L"Cora");
    host->start_switchview(3);
    ASSERT_TRUE(run_until([&] { return in<ds::hm::wait_for_switch_view_state>(); }));
    host->start_switchview(4); // while the guest is asked
    server.send(ss::switch_view, {1, 12});
    ASSERT_TRUE(run_until([&] { return in<ds::hm::switched_view_state>(); }));
    host->start_switchview(4); // in the switched view
    host->end_switchview();
    ASSERT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
    host->start_switchview(4); // while the picture is handed back
    server.send(ss::image_request, {0});
    ASSERT_TRUE(run_until([&] { return in<ds::hm::idle_state>() || in<ds::hm::send_grab_state>(); }));
    host->clipboard(L"danach", 0);
    ASSERT_TRUE(run_until([&] { return server.count(ss::items, 0) == 1 || server.count(ss::switch_view, 0) > 1; }));
    EXPECT_EQ(server.count(ss::switch_view, 0), 1u);
    EXPECT_FALSE(in<ds::hm::wait_for_switch_view_state>());
}

// ---- what a server or participant sends wrongly does not end the session

TEST_F(HostEngine, MalformedAndUnexpectedPacketsAreDroppedAndTheSessionGoesOn) {
    start_session();
    server.send(ss::users, peer::fields().u8(0).u32(5)); // a join cut short
    server.send(ss::users, {9});                         // unknown sub-id
    server.send(ss::routed, {1}, {5});                   // wrong direction
    server.send_routed({5, 1});                          // a mouse action cut short
    server.send_routed({9});                             // unknown routed sub-id
    server.send(ss::items, {7});                         // not a file answer
    server.send(ss::items, {2});                         // a file answer without fields
    server.send(99, {1, 2, 3});
    join(6, L"Danach");
    EXPECT_EQ(ev.joined_names, (std::vector<std::wstring>{L"Danach"}));
    // a packet whose header does not fit together: the link is lost, the session reconnects
    server.send(ss::image_request, {});
    ASSERT_TRUE(run_until([&] { return server.logins() == 2 && ds::connection::instance().is_session_link_up(); }))
        << session_peer.report();
    join(7, L"Nach dem Wiederverbinden");
    EXPECT_EQ(ev.joined_names.size(), 2u);
}

// A controller that grants the pointer from inside the join notification (support mode).
TEST_F(HostEngine, ARequestFromInsideACallbackIsQueuedBehindTheReaction) {
    start_session();
    on_join = [&](std::uint32_t id) { host->allow_mouse(id, true); };
    join(3, L"Bert");
    ASSERT_TRUE(run_until([&] { return !packets(ss::routed).empty(); }));
    ASSERT_TRUE(run_until([&] {
        for (const auto& r : packets(ss::routed))
            if (r.p.client.at(0) == 4) return true;
        return false;
    }));
    EXPECT_TRUE(host->machine().users.at(3).mouse_allowed);
}

TEST_F(HostEngine, ATemporaryHostTakesElevenJoinsAndGrantsNobodyThePointer) {
    server.stop();
    session_peer.stop();
    session_peer.join(5000ms);
    peer::session_peer temp_peer{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
    live_server temp{temp_peer, 9};
    ds::connection::instance().reset_all();
    ds::connection::instance().set_active(true);
    peer::broker_peer b2{peer::peer_options{broker_identity()}};
    ds::config::instance().set_broker_address(ds::server_address("127.0.0.1", b2.port()));
    ds::connection::instance().reset_all();
    ds::connection::instance().set_active(true);
    auto& m = ds::connection::instance();
    m.set_client_type(ds::client_type::host);
    m.set_user_name(L"Gast");
    b2.start(admits_host(answer_for(temp_peer.port())));
    temp.start();
    make_host(true);
    ASSERT_TRUE(run_until([&] { return m.is_session_link_up(); })) << temp_peer.report() << b2.report();
    EXPECT_TRUE(in<ds::hm::wait_for_full_image_request_state>());
    for (std::uint32_t id = 0; id < 12; ++id) temp.send(ss::users, user_joined_packet(id, L"U" + std::to_wstring(id)));
    temp.send(ss::users, user_left_packet(1));
    ASSERT_TRUE(run_until([&] { return seen("left 1"); }));
    EXPECT_EQ(ev.joined_names.size(), 11u);
    for (const auto& [id, u] : host->machine().users) EXPECT_FALSE(u.mouse_allowed) << id;
    host.reset();
    temp.stop();
    temp_peer.stop();
    b2.stop();
    temp_peer.join(5000ms);
    b2.join(5000ms);
}

} // namespace
