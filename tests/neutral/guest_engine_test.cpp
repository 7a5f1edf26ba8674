// The guest engine on its own, over a session link in memory: the way to the first picture,
// image reception with its numbering and bounds, pointers, the server's requests, items,
// downloads and the switch-view decision; and the client that holds the roles.
#include "controller_common/file_types.hpp"
#include "engine/client.hpp"
#include "engine/guest/guest.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/offered_file.hpp"
#include "support/frame_display.hpp"
#include "support/memory_session.hpp"
#include "support/mpp_builder.hpp"
#include "support/session_fixture.hpp"
#include "support/stripe_source.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <typeinfo>

namespace {

using namespace zv_test;
using peer::bytes;

using zv_test::message_of;

// one packet the guest sent, as the server reads it
struct sent_packet {
    std::uint8_t type;
    byte_vector server, client;
};

class GuestAlone : public ::testing::Test {
protected:
    // time moves only when the test moves it: a slow step on a busy machine sends nothing extra
    static std::uint64_t test_clock() { return 1000000 + static_cast<std::uint64_t>(clock_offset().load()); }
    void SetUp() override {
        ds::set_clock(&test_clock);
        session = std::make_shared<memory_session>();
        session->own_id = 9;
        platform.session = session;
        platform.input = input;
        platform.make_display = [this](ds::window*) {
            auto d = std::make_unique<frame_display>();
            display = d.get();
            return d;
        };
        callbacks.mail_offered_cb = [this](ds::ps::mail_type::type k, const std::uint32_t& id, const std::wstring& text,
                                           const std::uint32_t& size, const std::uint32_t& sender) {
            seen.push_back("offered " + std::to_string(k) + " " + std::to_string(id) + " " + narrow(text) + " " +
                           std::to_string(size) + " " + std::to_string(sender));
        };
        callbacks.clipboard_received_cb = [this](const std::wstring& t) { seen.push_back("clipboard " + narrow(t)); };
        callbacks.link_received_cb = [this](const std::wstring& t) { seen.push_back("link " + narrow(t)); };
        callbacks.mail_removed_cb = [this](const std::uint32_t& id) { seen.push_back("removed " + std::to_string(id)); };
        callbacks.fetch_file_answer_cb = [this](const ds::ps::fetch_file_answer::type& a) { seen.push_back("fetch answer " + std::to_string(a)); };
        callbacks.file_data_cb = [this](const zbk::raw_vector<unsigned char>& b) {
            blocks.push_back(byte_vector(b.begin(), b.end()));
        };
        // the end of a whole file, noted as an empty block after the file's own
        callbacks.download_complete_cb = [this] { blocks.emplace_back(); };
        callbacks.download_failed_cb = [this](const std::wstring& why) { seen.push_back("download failed " + narrow(why)); };
        callbacks.switch_view_request_cb = [this](bool reduced) { seen.push_back(std::string("request ") + (reduced ? "1" : "0")); };
        callbacks.switch_view_withdrawn_cb = [this] { seen.push_back("withdrawn"); };
        callbacks.switched_view_started_cb = [this](const std::uint32_t& id, bool all) {
            seen.push_back("started " + std::to_string(id) + " " + (all ? "1" : "0"));
        };
        callbacks.switched_view_ended_cb = [this] { seen.push_back("ended"); };
    }

    void make_guest() {
        guest = std::make_unique<ds::guest>([this] { seen.push_back("start fn"); }, [this] { seen.push_back("end fn"); },
                                            nullptr, platform);
        guest->set_gui_callbacks(callbacks);
    }
    // to the first full image of w x h in p parts
    void to_idle(std::uint32_t w = 64, std::uint32_t h = 40, std::uint32_t p = 4) {
        make_guest();
        for (int i = 0; i < 4; ++i) guest->process();
        ASSERT_TRUE(in<ds::gm::wait_for_full_image_state>());
        full_image(w, h, p);
        ASSERT_TRUE(in<ds::gm::idle_state>());
    }
    void full_image(std::uint32_t w, std::uint32_t h, std::uint32_t p) {
        deliver(4, {0}, peer::fields().u16(static_cast<std::uint16_t>(w)).u16(static_cast<std::uint16_t>(h)).u8(static_cast<std::uint8_t>(p)));
    }
    // a packet to the guest, and polls enough for a state change to read it too
    void deliver(std::uint8_t type, const byte_vector& server, const byte_vector& client = {}) {
        session->deliver(type, server, client);
        for (int i = 0; i < 3; ++i) guest->process();
    }
    void chunk(std::uint32_t number, std::uint32_t data_size, const byte_vector& data, std::uint32_t grab = 0) {
        deliver(4, {1}, image_part_client(number, grab, 0, data_size, data));
    }
    // everything the guest sent since the last call
    std::vector<sent_packet> sent() {
        session->collect();
        std::vector<sent_packet> out;
        auto& in = *session->server_in;
        while (in.receive_packet()) {
            sent_packet p{in.packet_type(), {}, {}};
            const auto h = in.header();
            p.server.resize(h.end_server_data);
            if (!p.server.empty()) in.read(p.server.data(), static_cast<std::uint32_t>(p.server.size()));
            if (in.state() == ds::crypto_istream::complete) {
                p.client.resize(in.remaining_client_read());
                if (!p.client.empty()) in.read(p.client.data(), static_cast<std::uint32_t>(p.client.size()));
                if (in.state() == ds::crypto_istream::complete) in.ignore_rest();
            }
            out.push_back(p);
        }
        return out;
    }
    std::vector<sent_packet> sent_of(std::uint8_t type) {
        std::vector<sent_packet> out;
        for (auto& p : sent())
            if (p.type == type) out.push_back(p);
        return out;
    }
    // the mouse and key actions among them (type 7, sub-ids 5 and 6)
    std::vector<sent_packet> actions_sent() {
        std::vector<sent_packet> out;
        for (auto& p : sent_of(7))
            if (!p.client.empty() && (p.client[0] == 5 || p.client[0] == 6)) out.push_back(p);
        return out;
    }
    // Half of a key frame of the 64 x 40 picture: the guest collects it, busy, until the call
    // returned brings the rest.
    std::function<void()> picture_halfway() {
        mpp_builder host(64, 40, 4, ds::color_depth::bits_16);
        const byte_vector mpp = host.frame_mpp(synthetic_frame(64, 40, 0), true);
        const auto pieces = chunks_of(mpp, mpp.size() / 2 + 1);
        const auto size = static_cast<std::uint32_t>(mpp.size());
        chunk(0, size, pieces[0]);
        return [this, size, rest = pieces[1]] { chunk(1, size, rest); };
    }
    // the mouse and key actions sent since the last call, each as its client part after the
    // sub-id up to the sender
    std::vector<byte_vector> action_payloads() {
        std::vector<byte_vector> out;
        for (const auto& p : actions_sent()) out.emplace_back(p.client.begin() + 1, p.client.end() - 4);
        return out;
    }
    // idle, the pointer right granted and the pointer on the picture
    void granted_on_picture() {
        to_idle();
        deliver(7, {2}, peer::fields().u8(4).u8(1));
        sent();
        input->cursor = ds::point{5, 6};
    }
    template <class State> bool in() { return guest->machine().state_cast<const State*>() != nullptr; }
    std::string failure_of_process() {
        try {
            guest->process();
        } catch (const ds::proto::protocol_exception& e) {
            return std::string("refusal:") + typeid(e).name();
        } catch (const ds::exception& e) {
            return narrow(e.message);
        }
        return "";
    }
    bool seen_has(const std::string& s) const { return std::find(seen.begin(), seen.end(), s) != seen.end(); }

    std::shared_ptr<memory_session> session;
    std::shared_ptr<recording_input> input = std::make_shared<recording_input>();
    ds::guest_platform platform;
    ds::guest_gui_callbacks callbacks;
    frame_display* display = nullptr;
    std::unique_ptr<ds::guest> guest;
    std::vector<std::string> seen;
    std::vector<byte_vector> blocks;
};

// ---- to the picture

TEST_F(GuestAlone, WaitsForTheFirstFullImageAndThenShowsEveryFrameAsTheHostHasIt) {
    make_guest();
    EXPECT_TRUE(in<ds::gm::connect_license_state>());
    guest->process();
    EXPECT_TRUE(in<ds::gm::receive_logo_state>());
    guest->process();
    EXPECT_TRUE(in<ds::gm::connect_session_state>());
    guest->process();
    EXPECT_TRUE(in<ds::gm::wait_for_full_image_state>());
    // a part before the full image goes nowhere; a pointer list is taken
    deliver(4, {1}, image_part_client(0, 0, 0, 10, byte_vector(10, 1)));
    deliver(7, {2}, peer::fields().u8(2).u16(0));
    EXPECT_TRUE(in<ds::gm::wait_for_full_image_state>());
    EXPECT_TRUE(display->parts_drawn.empty());
    EXPECT_EQ(display->log, std::vector<std::string>{"mice"});

    const std::uint32_t w = 64, h = 40, p = 4;
    full_image(w, h, p);
    EXPECT_TRUE(in<ds::gm::idle_state>());
    EXPECT_EQ(display->metrics_set, 1);
    mpp_builder host(w, h, p, ds::color_depth::bits_16);
    std::uint32_t number = 0;
    for (std::uint32_t n = 0; n < 4; ++n) {
        const auto source = synthetic_frame(w, h, n);
        const byte_vector mpp = host.frame_mpp(source, n == 0);
        for (const auto& c : chunks_of(mpp, 700)) chunk(number++, static_cast<std::uint32_t>(mpp.size()), c);
        EXPECT_TRUE(in<ds::gm::idle_state>()) << n;
        std::vector<std::uint32_t> expected;
        for (std::uint32_t px : source) expected.push_back(reduced(px, ds::color_depth::bits_16));
        EXPECT_EQ(display->pixels(), expected) << "frame " << n;
    }
    EXPECT_EQ(guest->machine().expected_image_number, number);
    // a new full image starts the numbering again
    full_image(w, h, p);
    EXPECT_EQ(guest->machine().expected_image_number, 0u);
}

struct reception_case {
    const char* name;
    std::function<void(GuestAlone&)> run;
};

TEST_F(GuestAlone, ImageChunksAreTakenInOrderOnceAndGapsEndTheSession) {
    to_idle();
    // one part of 2994 bytes: 3000 in all
    byte_vector mpp{2};
    put_le32(mpp, 2994);
    mpp.push_back(0);
    for (int i = 0; i < 2994; ++i) mpp.push_back(static_cast<unsigned char>(i * 13));
    ASSERT_EQ(mpp.size(), 3000u);
    const auto pieces = chunks_of(mpp, 1000);
    guest->machine().expected_image_number = 5;
    chunk(5, 3000, pieces[0]);
    EXPECT_TRUE(in<ds::gm::receive_image_state>());
    chunk(6, 3000, pieces[1]);
    EXPECT_TRUE(display->parts_drawn.empty()) << "decoded before the last chunk";
    chunk(7, 3000, pieces[2]);
    EXPECT_FALSE(display->parts_drawn.empty());
    const auto drawn = display->parts_drawn.size();
    EXPECT_EQ(guest->machine().expected_image_number, 8u);
    EXPECT_TRUE(in<ds::gm::idle_state>());
    // a repeat is skipped and changes nothing
    chunk(6, 3000, pieces[1]);
    EXPECT_EQ(display->parts_drawn.size(), drawn);
    EXPECT_EQ(guest->machine().expected_image_number, 8u);
    // a gap ends the session, naming both numbers
    session->deliver(4, {1}, image_part_client(9, 0, 0, 3000, pieces[0]));
    EXPECT_EQ(failure_of_process(), "Missed an image packet! Excepted 8 but got 9!");
}

TEST_F(GuestAlone, PartsAreDrawnByTheirIndexesWhichWrapAndStayWithinThePicture) {
    to_idle(64, 40, 8); // parts 0..7, 5 rows each
    const auto stripe = [](std::uint32_t seed) {
        std::vector<std::uint32_t> markers(64 * 5);
        for (std::size_t i = 0; i < markers.size(); ++i) markers[i] = 0x01000000u | ((i * 37 + seed) & 0xFFFFFF);
        return compress_markers(markers, 64, 5);
    };
    const auto entry = [](byte_vector& mpp, const byte_vector& data) {
        put_le32(mpp, static_cast<std::uint32_t>(data.size()));
        mpp.push_back(0);
        mpp.insert(mpp.end(), data.begin(), data.end());
    };
    std::uint32_t number = 0;
    const auto send_whole = [&](const byte_vector& mpp, std::uint32_t grab = 0) {
        chunk(number++, static_cast<std::uint32_t>(mpp.size()), mpp, grab);
    };
    // first index 3, sizes n, 0, m: parts 3 and 5
    byte_vector a{3};
    entry(a, stripe(1));
    entry(a, {});
    entry(a, stripe(2));
    send_whole(a);
    EXPECT_EQ(display->parts_drawn, (std::vector<std::uint8_t>{3, 5}));
    // first index 255: beyond the picture, skipped; then 0
    display->parts_drawn.clear();
    byte_vector b{255};
    entry(b, stripe(3));
    entry(b, stripe(4));
    send_whole(b);
    EXPECT_EQ(display->parts_drawn, (std::vector<std::uint8_t>{0}));
    // a grab size of 4 GiB and a stream that would decode without end cost no more than the stripe
    display->parts_drawn.clear();
    display->decoded_sizes.clear();
    byte_vector bomb(5000, 0);
    for (std::size_t i = 0; i < bomb.size(); ++i) bomb[i] = static_cast<unsigned char>(i * 131 + 7);
    byte_vector c{1};
    entry(c, bomb);
    send_whole(c, 0xFFFFFFFFu);
    ASSERT_EQ(display->parts_drawn, (std::vector<std::uint8_t>{1}));
    EXPECT_LE(display->decoded_sizes[0], ds::rect_encoding::worst_case_bytes(64 * 5));
    EXPECT_TRUE(in<ds::gm::idle_state>());
}

TEST_F(GuestAlone, AHostilePacketHoldsAtMostWhatThePictureNeedsAndLeavesAtMostANormalFrame) {
    auto& pool = ds::buffer_pool::instance();
    const std::size_t before = pool.held_bytes();
    const auto added = [&](std::size_t held) { return held > before ? held - before : 0; };
    const std::uint32_t w = 8192, h = 4096, p = 255;
    to_idle(w, h, p);
    // 2000 entries of four bytes (18 KB): the indexes wrap seven times, each claiming the largest grab size
    byte_vector mpp{0};
    for (int i = 0; i < 2000; ++i) {
        put_le32(mpp, 4);
        mpp.push_back(0);
        for (int k = 0; k < 4; ++k) mpp.push_back(static_cast<unsigned char>(i * 7 + k));
    }
    // every stripe at its worst case, and the packet collected (grown by doubling)
    const std::size_t picture = 4 * std::size_t(p) + 4 * std::size_t(w) * h + 2 * mpp.size();
    std::uint32_t number = 0;
    for (int packet = 0; packet < 2; ++packet) { // the second one finds what the first left
        SCOPED_TRACE(packet);
        for (const auto& c : chunks_of(mpp, 8000)) chunk(number++, static_cast<std::uint32_t>(mpp.size()), c, 0xFFFFFFFFu);
        ASSERT_TRUE(in<ds::gm::idle_state>());
        std::cout << "held while drawing " << added(display->pool_held_at_draw) / 1024 / 1024 << " MiB, afterwards "
                  << added(pool.held_bytes()) / 1024 / 1024 << " MiB in " << pool.entries() << " buffers\n";
        EXPECT_LE(added(display->pool_held_at_draw), picture);
        EXPECT_LE(added(pool.held_bytes()), ds::normal_frame_bytes);
    }
    EXPECT_LE(ds::picture_frame::marker_bytes_kept(), ds::normal_frame_bytes);
}

TEST_F(GuestAlone, SizesThatDoNotFitEndTheSessionWithTheirTexts) {
    const struct {
        const char* name;
        std::function<byte_vector()> mpp;
        std::uint32_t announced;
        std::string failure;
    } cases[] = {
        {"part larger than what is left", [] { byte_vector m{0}; put_le32(m, 500); m.push_back(0); m.resize(20, 1); return m; }, 20,
         "mpp uncompression out of range! Not enough space for the next part content left! Part content size excepted was: 500, but there are only 14 bytes left!"},
        {"size cut short", [] { return byte_vector{0, 1, 2}; }, 3,
         "mpp uncompression out of range! Not enough space for the next part size left!"},
        {"more than announced", [] { return byte_vector(50, 0); }, 40,
         "Too much data for a part image received! ppmd compressed size sent was 40, but the output buffer's size is already 50!"},
        // 64 x 40 in 4 parts: every stripe at its worst case twice, an entry's head for every index
        {"more than the picture needs", [] { return byte_vector(50, 0); }, 22050,
         "Image packet too large! ppmd compressed size sent was 22050, but the picture needs at most 22049 bytes!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        guest.reset();
        session->restart();
        session->own_id = 9;
        to_idle();
        session->deliver(4, {1}, image_part_client(0, 0, 0, c.announced, c.mpp()));
        guest->process();
        EXPECT_EQ(failure_of_process(), c.failure);
    }
}

TEST_F(GuestAlone, AFullImageLargerThanAnyScreenIsNotTaken) {
    to_idle();
    const int before = display->metrics_set;
    full_image(16384, 16384, 4);
    EXPECT_EQ(display->metrics_set, before) << "the guest would allocate 2 GiB";
    // and what comes for it draws nothing
    chunk(0, 10, byte_vector{0, 4, 0, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_TRUE(display->parts_drawn.empty());
    full_image(64, 40, 4);
    EXPECT_EQ(display->metrics_set, before + 1);
}

// ---- pointers, the server's requests, input

TEST_F(GuestAlone, PointerMessagesLeaveOutTheGuestsOwnPointer) {
    to_idle();
    const auto entry = [](peer::fields& f, std::uint32_t id) { f.u32(id).i16(1).i16(2).wstr(L"n"); };
    peer::fields list;
    list.u8(2).u16(3);
    entry(list, 9);
    entry(list, 3);
    entry(list, 9);
    deliver(7, {2}, list);
    deliver(7, {2}, peer::fields().u8(1).u32(9).wstr(L"ich").i16(0).i16(0));
    deliver(7, {2}, peer::fields().u8(1).u32(4).wstr(L"Cora").i16(0).i16(0));
    deliver(7, {2}, peer::fields().u8(3).u32(9));
    deliver(7, {2}, peer::fields().u8(3).u32(4));
    deliver(7, {1}, peer::fields().u8(1).u32(5).wstr(L"x").i16(0).i16(0)); // wrong direction
    EXPECT_EQ(display->log, (std::vector<std::string>{"mice 3 9", "insert 4", "erase 4"}));
}

// While the guest waits for a full image (after joining, and after a switched view) the pointers
// still move: the picture that follows is drawn with them where they are now, for the presenter
// need not move his again. The wait goes on until the full image.
TEST_F(GuestAlone, PointersMovedWhileWaitingForAFullImageAreTaken) {
    const auto pointers = [&] {
        display->log.clear();
        deliver(7, {2}, peer::fields().u8(2).u16(1).u32(0).i16(90).i16(60).wstr(L"Presenter"));
        deliver(7, {2}, peer::fields().u8(1).u32(4).wstr(L"Cora").i16(0).i16(0));
        deliver(7, {2}, peer::fields().u8(3).u32(4));
        EXPECT_EQ(display->log, (std::vector<std::string>{"mice 0", "insert 4", "erase 4"}));
        EXPECT_TRUE(in<ds::gm::wait_for_full_image_state>());
        full_image(64, 40, 4);
        EXPECT_TRUE(in<ds::gm::idle_state>());
    };
    make_guest();
    for (int i = 0; i < 4; ++i) guest->process();
    ASSERT_TRUE(in<ds::gm::wait_for_full_image_state>());
    pointers(); // joining
    deliver(6, {1, 12});
    guest->decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    ASSERT_TRUE(in<ds::gm::switched_view_state>());
    deliver(6, {3}); // the presenter ends it
    ASSERT_TRUE(in<ds::gm::wait_for_full_image_state>());
    pointers();
}

TEST_F(GuestAlone, ThePointerGoesOutOnlyWithTheRightAtMostOncePer60Ms) {
    to_idle();
    sent();
    input->cursor = ds::point{10, 10};
    for (int i = 0; i < 5; ++i) guest->process(), advance_clock(61);
    EXPECT_TRUE(sent_of(7).empty()) << "no right, no pointer";
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    EXPECT_TRUE(guest->machine().mouse_allowed);
    std::size_t sent_positions = 0;
    for (int step = 0; step < 20; ++step) {
        input->cursor = ds::point{static_cast<short>(20 + step), 10}; // moving all the time
        guest->process();
        advance_clock(20);
        sent_positions += sent_of(7).size();
    }
    // 400 ms of moving: one every 60 ms at most
    EXPECT_GE(sent_positions, 5u);
    EXPECT_LE(sent_positions, 7u);
    // standing still: nothing
    advance_clock(100);
    guest->process();
    sent();
    for (int i = 0; i < 5; ++i) guest->process(), advance_clock(61);
    EXPECT_TRUE(sent_of(7).empty());
    // a permission the guest cannot read changes nothing
    deliver(7, {2}, peer::fields().u8(4).u8(2));
    EXPECT_TRUE(guest->machine().mouse_allowed);
}

TEST_F(GuestAlone, ServerRequestsEndTheSessionOrAreDropped) {
    const struct {
        std::uint8_t value;
        std::string failure;
    } cases[] = {{0, std::string("refusal:") + typeid(ds::proto::guest_kicked).name()},
                 {1, std::string("refusal:") + typeid(ds::proto::guest_buffer_full).name()},
                 {2, std::string("refusal:") + typeid(ds::proto::session_ended).name()},
                 {7, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.value));
        guest.reset();
        session->restart();
        session->own_id = 9;
        to_idle();
        session->deliver(12, {c.value});
        EXPECT_EQ(failure_of_process(), c.failure);
    }
}

TEST_F(GuestAlone, InputWaitsWhileAnImageIsCollectedAndIsDroppedInASwitchedView) {
    to_idle();
    input->cursor = ds::point{10, 10}; // on the picture
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    sent();
    const auto rest_of_picture = picture_halfway();
    ASSERT_TRUE(in<ds::gm::receive_image_state>());
    ds::mouse_action click;
    click.button = ds::mouse_action::L_BTN_DOWN;
    guest->send_mouse_action(click);
    ds::keyboard_action key;
    key.type = ds::keyboard_action::KEY_DOWN;
    key.virtual_key = 0x41;
    key.key_data = 0x001E0001;
    guest->send_keyboard_action(key);
    EXPECT_TRUE(actions_sent().empty());
    rest_of_picture();
    EXPECT_TRUE(in<ds::gm::idle_state>());
    const auto actions = actions_sent();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].server, (byte_vector{1}));
    EXPECT_EQ(actions[0].client.at(0), 5);
    EXPECT_EQ(actions[1].client.at(0), 6);
    // the key action: virtual key, key data, type, sender
    EXPECT_EQ(actions[1].client, (byte_vector{6, 0, 0, 0, 0x41, 0, 0x1E, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9}));

    // in a switched view nothing goes out
    deliver(6, {1, 16});
    ASSERT_TRUE(in<ds::gm::wait_for_switch_view_decision>());
    guest->decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    ASSERT_TRUE(in<ds::gm::switched_view_state>());
    sent();
    guest->send_mouse_action(click);
    guest->end_switchview();
    EXPECT_TRUE(actions_sent().empty());
    // without the right nothing goes out either
    full_image(64, 40, 4);
    deliver(7, {2}, peer::fields().u8(4).u8(0));
    sent();
    guest->send_mouse_action(click);
    EXPECT_TRUE(actions_sent().empty());
}

// The click carries where the pointer is at the click, not where the last pointer step saw it.
TEST_F(GuestAlone, AClickCarriesThePointersPlaceAtTheClick) {
    to_idle();
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    full_image(64, 40, 4);
    sent();
    input->cursor = ds::point{33, 22};
    ds::mouse_action click;
    click.button = ds::mouse_action::L_BTN_DOWN;
    guest->send_mouse_action(click);
    std::vector<byte_vector> clicks;
    for (const auto& p : sent_of(7))
        if (p.client.at(0) == 5) clicks.push_back(p.client);
    ASSERT_EQ(clicks.size(), 1u);
    // sub-id, then the position as two 16-bit numbers
    EXPECT_EQ(byte_vector(clicks[0].begin() + 1, clicks[0].begin() + 5), (byte_vector{0, 33, 0, 22}));
}

// A press, a wheel turn or a key goes to the presenter only while the participant's pointer is
// on the picture (64 x 40 here); a release goes whenever its press went, at the nearest point of
// the picture, and never without it.
TEST_F(GuestAlone, OnlyWhatThePointerDoesOnThePictureGoesToThePresenter) {
    to_idle();
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    sent();
    using ma = ds::mouse_action;
    using ka = ds::keyboard_action;
    struct step {
        std::optional<ds::point> pointer; // nothing: it cannot be read, the last one sent counts
        bool key;
        std::uint32_t code; // the button, or the key's type
        byte_vector sent;   // the client part after the sub-id up to the sender: empty when dropped
    };
    const auto at = [](short x, short y, std::uint32_t button) {
        return byte_vector(peer::fields().i16(x).i16(y).u32(button).u32(0).data());
    };
    const auto key = [](std::uint32_t type) { return byte_vector(peer::fields().u32(0x41).u32(0x001E0001).u32(type).data()); };
    const step steps[] = {
        {ds::point{70, 20}, false, ma::L_BTN_DOWN, {}},       // right of it
        {ds::point{70, 20}, false, ma::L_BTN_UP, {}},         // the release of a press that never went
        {ds::point{-1, 20}, false, ma::R_BTN_DOWN, {}},       // left of it
        {ds::point{30, -3}, false, ma::WHEEL, {}},            // above it
        {ds::point{30, 40}, false, ma::M_BTN_DOWN, {}},       // below it
        {ds::point{70, 20}, true, ka::KEY_DOWN, {}},          // a key while the pointer is beside it
        {ds::point{10, 20}, true, ka::KEY_UP, {}},            // its release: its press never went
        {ds::point{63, 39}, false, ma::L_BTN_DOWN, at(63, 39, ma::L_BTN_DOWN)},
        {ds::point{200, -50}, false, ma::L_BTN_UP, at(63, 0, ma::L_BTN_UP)}, // let go beside it
        {ds::point{200, -50}, false, ma::L_BTN_UP, {}},                      // once only
        {ds::point{5, 6}, false, ma::WHEEL, at(5, 6, ma::WHEEL)},
        {ds::point{5, 6}, true, ka::KEY_DOWN, key(ka::KEY_DOWN)},
        {ds::point{-9, 6}, true, ka::KEY_DOWN, {}}, // repeated beside it
        {std::nullopt, true, ka::KEY_UP, key(ka::KEY_UP)},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(std::to_string(s.code) + (s.key ? " key" : " button"));
        input->cursor = s.pointer;
        if (s.key) guest->send_keyboard_action(ds::keyboard_action{s.code, 0x41, 0x001E0001});
        else guest->send_mouse_action(ds::mouse_action{s.code, 0});
        const auto out = actions_sent();
        if (s.sent.empty()) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(byte_vector(out[0].client.begin() + 1, out[0].client.end() - 4), s.sent);
    }
    // withdrawn, the presenter lets go of what was held: a release after a new grant has no press
    input->cursor = ds::point{5, 6};
    guest->send_mouse_action(ds::mouse_action{ma::R_BTN_DOWN, 0});
    deliver(7, {2}, peer::fields().u8(4).u8(0));
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    sent();
    guest->send_mouse_action(ds::mouse_action{ma::R_BTN_UP, 0});
    EXPECT_TRUE(actions_sent().empty());
}

// A key the system's input method takes goes down as the input method's own key and comes up as
// itself; a key or button still held when the participant's window loses the keyboard is let go
// at once: else the presenter's key stays down.
TEST_F(GuestAlone, WhatWentDownForThePresenterComesUpThere) {
    granted_on_picture();
    using ma = ds::mouse_action;
    using ka = ds::keyboard_action;
    // the client part after the sub-id, up to the sender
    const auto key = [](std::uint32_t vk, std::uint32_t data, std::uint32_t type) {
        return byte_vector(peer::fields().u32(vk).u32(data).u32(type).data());
    };
    // the input method's key for 'A' (scan code 0x1E), up as 'A': the release of 0xE5 goes out
    guest->send_keyboard_action(ka{ka::KEY_DOWN, 0xE5, 0x001E0001});
    guest->send_keyboard_action(ka{ka::KEY_UP, 0x41, 0xC01E0001});
    EXPECT_EQ(action_payloads(), (std::vector<byte_vector>{key(0xE5, 0x001E0001, ka::KEY_DOWN), key(0xE5, 0xC01E0001, ka::KEY_UP)}));
    // a release of another key's place is still no release of it
    guest->send_keyboard_action(ka{ka::KEY_DOWN, 0xE5, 0x001E0001});
    guest->send_keyboard_action(ka{ka::KEY_UP, 0x42, 0xC0300001});
    EXPECT_EQ(action_payloads(), (std::vector<byte_vector>{key(0xE5, 0x001E0001, ka::KEY_DOWN)}));

    // held: that 0xE5, Alt (its repeat once), the right Shift and the left button; then the
    // window loses the keyboard
    guest->send_keyboard_action(ka{ka::KEY_DOWN, 0x12, 0x20380001});
    guest->send_keyboard_action(ka{ka::KEY_DOWN, 0x12, 0x60380001});
    guest->send_keyboard_action(ka{ka::KEY_DOWN, 0x10, 0x00360001});
    guest->send_mouse_action(ds::mouse_action{ma::L_BTN_DOWN, 0});
    sent();
    input->cursor = ds::point{300, 6}; // beside the picture by now
    guest->release_remote_input();
    const auto released = actions_sent();
    ASSERT_EQ(released.size(), 4u);
    EXPECT_EQ(byte_vector(released[0].client.begin() + 1, released[0].client.end() - 4),
              byte_vector(peer::fields().i16(63).i16(6).u32(ma::L_BTN_UP).u32(0).data()));
    std::vector<byte_vector> keys;
    for (std::size_t i = 1; i < released.size(); ++i) keys.emplace_back(released[i].client.begin() + 1, released[i].client.end() - 4);
    std::sort(keys.begin(), keys.end());
    std::vector<byte_vector> expected{key(0x12, 0xC0380001, ka::KEY_UP), key(0x10, 0xC0360001, ka::KEY_UP),
                                      key(0xE5, 0xC01E0001, ka::KEY_UP)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    // forgotten: their own releases coming later go nowhere, nor does a second letting go
    guest->send_keyboard_action(ka{ka::KEY_UP, 0x12, 0xC0380001});
    guest->send_mouse_action(ds::mouse_action{ma::L_BTN_UP, 0});
    guest->release_remote_input();
    EXPECT_TRUE(actions_sent().empty());

    // without the right nothing goes out, and nothing is kept for later
    input->cursor = ds::point{5, 6};
    guest->send_keyboard_action(ka{ka::KEY_DOWN, 0x41, 0x001E0001});
    deliver(7, {2}, peer::fields().u8(4).u8(0));
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    sent();
    guest->release_remote_input();
    EXPECT_TRUE(actions_sent().empty());
}

// Nothing goes to the presenter while the switch-view question is open or the participant's own
// screen is shown: what went down for him comes up before the question is asked, whatever the
// answer, and nothing of it comes again later.
TEST_F(GuestAlone, WhatWentDownComesUpBeforeTheSwitchViewQuestion) {
    granted_on_picture();
    using ma = ds::mouse_action;
    using ka = ds::keyboard_action;
    const byte_vector shift_up = peer::fields().u32(0x10).u32(0xC02A0001).u32(ka::KEY_UP).data();
    const byte_vector left_up = peer::fields().i16(5).i16(6).u32(ma::L_BTN_UP).u32(0).data();
    for (const auto decision : {ds::decide_on_switchview_dialog_result::deny, ds::decide_on_switchview_dialog_result::allow}) {
        SCOPED_TRACE(decision);
        guest->send_keyboard_action(ka{ka::KEY_DOWN, 0x10, 0x002A0001});
        guest->send_mouse_action(ma{ma::L_BTN_DOWN, 0});
        sent();
        deliver(6, {1, 16});
        ASSERT_TRUE(in<ds::gm::wait_for_switch_view_decision>());
        EXPECT_EQ(action_payloads(), (std::vector<byte_vector>{left_up, shift_up}));
        // the question has the keyboard: the releases come to nobody, nor does a letting go
        guest->send_keyboard_action(ka{ka::KEY_UP, 0x10, 0xC02A0001});
        guest->send_mouse_action(ma{ma::L_BTN_UP, 0});
        guest->release_remote_input();
        guest->decide_on_switchview(decision);
        if (decision == ds::decide_on_switchview_dialog_result::allow) {
            ASSERT_TRUE(in<ds::gm::switched_view_state>());
            guest->release_remote_input();
            deliver(6, {3});
        }
        ASSERT_TRUE(in<ds::gm::wait_for_full_image_state>());
        full_image(64, 40, 4);
        guest->release_remote_input();
        EXPECT_EQ(action_payloads(), std::vector<byte_vector>{});
    }
}

// Input waits while a picture comes in. After a moment it goes out as it came; after more than
// a second it acts on a picture long gone: only the releases of what went down before go out
// (and what the window lets go of), the rest is dropped.
TEST_F(GuestAlone, InputThatWaitedOverASecondIsNotReplayed) {
    granted_on_picture();
    using ma = ds::mouse_action;
    using ka = ds::keyboard_action;
    const auto key = [](std::uint32_t vk, std::uint32_t scan, std::uint32_t type) {
        const std::uint32_t data = (scan << 16) | (type == ka::KEY_UP ? 0xC0000001u : 1u);
        return std::make_pair(ka{type, vk, data}, byte_vector(peer::fields().u32(vk).u32(data).u32(type).data()));
    };
    const auto button = [](std::uint32_t code, std::uint32_t data = 0) {
        return std::make_pair(ma{code, data}, byte_vector(peer::fields().i16(5).i16(6).u32(code).u32(data).data()));
    };
    const auto k_up = key(0x4B, 0x25, ka::KEY_UP), a_down = key(0x41, 0x1E, ka::KEY_DOWN), a_up = key(0x41, 0x1E, ka::KEY_UP);
    const auto left_up = button(ma::L_BTN_UP), right_down = button(ma::R_BTN_DOWN), right_up = button(ma::R_BTN_UP);
    const auto wheel = button(ma::WHEEL, 0xFF880000u);
    const byte_vector shift_up = peer::fields().u32(0x10).u32(0xC02A0001).u32(ka::KEY_UP).data();
    const struct {
        std::int64_t waited_ms;
        std::vector<byte_vector> sent;
    } waits[] = {
        {900, {k_up.second, a_down.second, a_up.second, left_up.second, right_down.second, right_up.second, wheel.second, shift_up}},
        {1100, {k_up.second, left_up.second, shift_up}},
    };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.waited_ms);
        // down before the wait: K, Shift and the left button
        guest->send_keyboard_action(key(0x4B, 0x25, ka::KEY_DOWN).first);
        guest->send_keyboard_action(ka{ka::KEY_DOWN, 0x10, 0x002A0001});
        guest->send_mouse_action(button(ma::L_BTN_DOWN).first);
        sent();
        const auto rest_of_picture = picture_halfway();
        ASSERT_TRUE(in<ds::gm::receive_image_state>());
        guest->send_keyboard_action(k_up.first);
        guest->send_keyboard_action(a_down.first);
        guest->send_keyboard_action(a_up.first);
        guest->send_mouse_action(left_up.first);
        guest->send_mouse_action(right_down.first);
        guest->send_mouse_action(right_up.first);
        guest->send_mouse_action(wheel.first);
        guest->release_remote_input(); // and the window lost the keyboard
        EXPECT_TRUE(actions_sent().empty());
        advance_clock(w.waited_ms);
        rest_of_picture();
        ASSERT_TRUE(in<ds::gm::idle_state>());
        EXPECT_EQ(action_payloads(), w.sent);
        full_image(64, 40, 4);
    }
}

// The participant's own switched view ends: the pointer right the presenter granted is reported
// again, so that the window steers the presenter's screen as before.
TEST_F(GuestAlone, TheGrantedRightIsReportedAgainAfterTheParticipantsOwnView) {
    std::vector<bool> rights;
    callbacks.pointer_right_cb = [&](bool granted) { rights.push_back(granted); };
    to_idle();
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    deliver(6, {1, 12});
    guest->decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    ASSERT_TRUE(in<ds::gm::switched_view_state>());
    deliver(6, {3}); // the presenter ends it
    ASSERT_TRUE(seen_has("ended"));
    EXPECT_EQ(rights, (std::vector<bool>{true, true}));
}

// The presenter keeps its grant while the participant's link is reconnected: the GUI, which
// drops the right with the link, hears it again once the link is back; a right never granted or
// withdrawn stays off, and the first link is no reconnect.
TEST_F(GuestAlone, AGrantedRightIsReportedAgainWhenTheLinkIsBack) {
    std::vector<bool> rights;
    callbacks.pointer_right_cb = [&](bool granted) { rights.push_back(granted); };
    to_idle();
    const auto reconnect = [&] {
        session->up = false;
        for (int i = 0; i < 3; ++i) guest->process();
        session->restart();
        session->own_id = 9;
        for (int i = 0; i < 3; ++i) guest->process();
    };
    reconnect();
    EXPECT_EQ(rights, std::vector<bool>{}) << "no right to report";
    deliver(7, {2}, peer::fields().u8(4).u8(1));
    ASSERT_EQ(rights, (std::vector<bool>{true}));
    reconnect();
    EXPECT_EQ(rights, (std::vector<bool>{true, true}));
    deliver(7, {2}, peer::fields().u8(4).u8(0));
    reconnect();
    EXPECT_EQ(rights, (std::vector<bool>{true, true, false}));
}

// ---- items and downloads

TEST_F(GuestAlone, ItemsReachTheControllerOnceWithASafeFileName) {
    to_idle();
    deliver(8, peer::fields().u8(6).u8(1).u32(21).u8(0).u32(4).wstr(L"https://example.test/"));
    deliver(8, peer::fields().u8(6).u8(1).u32(21).u8(0).u32(4).wstr(L"https://example.test/"));
    deliver(8, peer::fields().u8(6).u8(0).u32(22).u8(1).u32(9).wstr(L"still"));     // flag 1: only listed
    deliver(8, peer::fields().u8(6).u8(0).u32(23).u8(7).u32(4).wstr(L"bad flag"));  // dropped
    deliver(8, peer::fields().u8(6).u8(5).u32(24).u8(0).u32(4).wstr(L"bad kind")); // dropped
    deliver(8, peer::fields().u8(5).wstr(L"..\\..\\Windows\\evil.exe").u32(30).u32(10).u32(4));
    deliver(8, peer::fields().u8(5).wstr(L"CON.txt").u32(31).u32(10).u32(4));
    deliver(8, peer::fields().u8(5).wstr(L"a\x01" L"b.txt. . ").u32(32).u32(10).u32(4));
    deliver(8, peer::fields().u8(12).u32(21));
    deliver(8, peer::fields().u8(12).u32(99));
    EXPECT_EQ(seen, (std::vector<std::string>{"offered 1 21 https://example.test/ 21 4", "link https://example.test/",
                                              "offered 0 22 still 5 0", "offered 2 30 evil.exe 10 4",
                                              "offered 2 31 _CON.txt 10 4", "offered 2 32 ab.txt 10 4", "removed 21"}));
    sent();
    guest->fetch_file(99); // not listed: nothing goes out
    EXPECT_TRUE(sent_of(8).empty());
    guest->remove_file(30);
    const auto removal = sent_of(8);
    ASSERT_EQ(removal.size(), 1u);
    EXPECT_EQ(removal[0].server, (byte_vector{11, 0, 0, 0, 30}));
}

TEST(SafeFileName, NoDeviceNameIsTakenAsItStands) {
    // Windows reads the stem without the blanks before the extension, and takes the
    // superscript digits one to three as port numbers
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"CON.txt", L"_CON.txt"},
        {L"CON .txt", L"_CON .txt"},
        {L"aux .log", L"_aux .log"},
        {L"nul   .tar.gz", L"_nul   .tar.gz"},
        {L"prn", L"_prn"},
        {L"con. .", L"_con"},
        {L"CONOUT$ .x", L"_CONOUT$ .x"},
        {L"COM0.txt", L"_COM0.txt"},
        {L"lpt9", L"_lpt9"},
        {L"COM\u00B9.txt", L"_COM\u00B9.txt"},
        {L"LPT\u00B2", L"_LPT\u00B2"},
        {L"com\u00B3 .bin", L"_com\u00B3 .bin"},
        {L"COM\u2074.txt", L"COM\u2074.txt"}, // no superscript beyond three is a port
        {L"COM10.txt", L"COM10.txt"},
        {L"CONSOLE.txt", L"CONSOLE.txt"},
        {L"Bericht CON.txt", L"Bericht CON.txt"},
        {L"C ON.txt", L"C ON.txt"},
    };
    for (const auto& [offered, expected] : cases) EXPECT_EQ(ds::ps::safe_file_name(offered), expected) << narrow(offered);
}

// a mark of text direction shows a program under another type: every one the link check
// refuses goes, the letters around it stay in their order
TEST(SafeFileName, NoMarkOfTextDirectionStays) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"invoice\u202Efdp.exe", L"invoicefdp.exe"}, // shows as "invoiceexe.pdf"
        {L"a\u202Ab\u202Bc\u202Cd\u202De.txt", L"abcde.txt"},
        {L"\u2066x\u2067y\u2068z\u2069.doc", L"xyz.doc"},
        {L"l\u200Er\u200F.txt", L"lr.txt"},
        {L"\u061Cname.txt", L"name.txt"},
        {L"report.pdf\u202E", L"report.pdf"},
        {L"CON\u202E.txt", L"_CON.txt"},     // the device behind a mark is still a device
        {L"\u202E\u2066", L"download"},       // nothing but marks
        {L"\u05E9\u05DC\u05D5\u05DD.txt", L"\u05E9\u05DC\u05D5\u05DD.txt"}, // right-to-left letters themselves stay
        {L"zero\u200Bwidth.txt", L"zero\u200Bwidth.txt"}, // no mark of direction
    };
    for (const auto& [offered, expected] : cases) EXPECT_EQ(ds::ps::safe_file_name(offered), expected) << narrow(offered);
}

// A name no folder holds is cut to 255 units, its type kept: it can still be saved under a name
// that says what it is, and the cut leaves nothing a plain name may not have. A type too long to
// keep goes whole: what the cut left of it could be another type, one the shell runs.
TEST(SafeFileName, ALongNameIsCutToWhatAFolderHoldsWithItsType) {
    const std::wstring a250(250, L'a'), a251(251, L'a'), z30(30, L'Z');
    const std::pair<std::wstring, std::wstring> cases[] = {
        {a250 + L"aaaaaaaaaa.pdf", a250 + L"a.pdf"},
        {a250 + L"aaaaaaaaaa.pdf. .", a250 + L"a.pdf"}, // the type Windows reads, not the trailing dots
        {a250 + L"aaaaaaaaaa", a250 + L"aaaaa"},
        {a250 + L"." + std::wstring(30, L'b'), a250 + L"_bbbb"}, // no type that long, nor a part of it
        {a251 + L".exe" + z30, a251 + L"_exe"},
        {a251 + L".scr" + z30, a251 + L"_scr"},
        {a251 + L".exe" + std::wstring(251, L'Z'), a251 + L"_exe"},
        {L"x.exe.pif" + std::wstring(300, L'Z'), L"x_exe_pif" + std::wstring(246, L'Z')},
        {a250 + L"aaa  " + std::wstring(20, L'b'), a250 + L"aaa"}, // no blanks at the end
        {L"CON." + std::wstring(300, L'x'), L"CON_" + std::wstring(251, L'x')},
        {L"nul" + std::wstring(300, L' ') + L".txt", L"_nul" + std::wstring(247, L' ') + L".txt"},
        {a250 + L"aaaa" + wchar_t(0xD83D) + wchar_t(0xDE00), a250 + L"aaaa"}, // no half of a pair
        {a250 + L"aaaaa", a250 + L"aaaaa"},
    };
    for (const auto& [offered, expected] : cases) {
        const std::wstring name = ds::ps::safe_file_name(offered);
        EXPECT_EQ(name, expected) << narrow(offered.substr(0, 8)) << " " << offered.size();
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(ds::ps::safe_file_name(name), name);
        const std::wstring type = ds::cc::file_type_of(name);
        EXPECT_TRUE(type.empty() || type == ds::cc::file_type_of(offered)) << narrow(type);
    }
}

TEST_F(GuestAlone, DownloadsArriveWholeWithPicturesInBetweenAndAShortFileFails) {
    to_idle();
    mpp_builder host(64, 40, 4, ds::color_depth::bits_16);
    std::uint32_t number = 0;
    const struct {
        std::uint32_t id, size;
        std::vector<std::uint32_t> blocks;
        bool whole;
    } cases[] = {{40, 0, {}, true}, {41, 1, {1}, true}, {42, 10000, {4000, 4000, 2000}, true}, {43, 100, {50}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        blocks.clear();
        seen.clear();
        deliver(8, peer::fields().u8(5).wstr(L"f.bin").u32(c.id).u32(c.size).u32(4));
        sent();
        guest->fetch_file(c.id);
        EXPECT_EQ(sent_of(8).at(0).server, (byte_vector{7, 0, 0, 0, static_cast<unsigned char>(c.id)}));
        deliver(8, {8, 0});
        ASSERT_TRUE(in<ds::gm::receive_file_state>());
        byte_vector expected;
        for (std::uint32_t n : c.blocks) {
            byte_vector b(n);
            for (std::uint32_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(k * 7 + expected.size());
            expected.insert(expected.end(), b.begin(), b.end());
            deliver(8, {10}, b);
            // a picture in the middle of a download is shown, not lost
            const byte_vector mpp = host.frame_mpp(synthetic_frame(64, 40, number + 1), number == 0);
            chunk(number++, static_cast<std::uint32_t>(mpp.size()), mpp);
        }
        deliver(8, {10});
        EXPECT_TRUE(in<ds::gm::idle_state>());
        if (c.whole) {
            ASSERT_EQ(blocks.size(), c.blocks.size() + 1);
            EXPECT_TRUE(blocks.back().empty());
            byte_vector got;
            for (const auto& b : blocks) got.insert(got.end(), b.begin(), b.end());
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_TRUE(blocks.empty() || !blocks.back().empty()) << "a short file is never passed as whole";
            EXPECT_TRUE(seen_has("download failed The file arrived with 50 of 100 bytes."));
        }
    }
    EXPECT_EQ(guest->machine().expected_image_number, number);
    // a wrong sub-id ends a download as incomplete
    deliver(8, peer::fields().u8(5).wstr(L"g.bin").u32(50).u32(10).u32(4));
    guest->fetch_file(50);
    deliver(8, {8, 0});
    blocks.clear();
    seen.clear();
    deliver(8, {3});
    EXPECT_TRUE(in<ds::gm::idle_state>());
    EXPECT_TRUE(blocks.empty());
    EXPECT_TRUE(seen_has("download failed The download ended before the file was complete."));
}

// A second fetch reply in the middle of a download is dropped: the download goes on and comes whole.
TEST_F(GuestAlone, AFetchReplyDuringADownloadIsDroppedAndTheFileComesWhole) {
    to_idle();
    deliver(8, peer::fields().u8(5).wstr(L"f.bin").u32(44).u32(6).u32(4));
    guest->fetch_file(44);
    deliver(8, {8, 0});
    ASSERT_TRUE(in<ds::gm::receive_file_state>());
    blocks.clear();
    seen.clear();
    deliver(8, {10}, {1, 2, 3});
    for (std::uint8_t answer : {1, 0}) deliver(8, {8, answer});
    EXPECT_TRUE(in<ds::gm::receive_file_state>());
    deliver(8, {10}, {4, 5, 6});
    deliver(8, {10});
    EXPECT_TRUE(in<ds::gm::idle_state>());
    EXPECT_EQ(seen, std::vector<std::string>{}) << "no answer, no failure";
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], (byte_vector{1, 2, 3}));
    EXPECT_EQ(blocks[1], (byte_vector{4, 5, 6}));
    EXPECT_TRUE(blocks[2].empty());
}

// A fetch while the switch-view question is open or the screens are switched goes out once the
// guest is back with the presenter's picture, in its order: it is not lost.
TEST_F(GuestAlone, AFetchWhileTheScreensAreSwitchedGoesOutAfterwards) {
    to_idle();
    for (std::uint32_t id : {45u, 46u}) deliver(8, peer::fields().u8(5).wstr(L"f.bin").u32(id).u32(6).u32(4));
    deliver(6, {1, 12});
    ASSERT_TRUE(in<ds::gm::wait_for_switch_view_decision>());
    sent();
    seen.clear();
    guest->fetch_file(45);
    guest->decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    ASSERT_TRUE(in<ds::gm::switched_view_state>());
    guest->fetch_file(46);
    EXPECT_TRUE(sent_of(8).empty());
    deliver(6, {3});
    ASSERT_TRUE(in<ds::gm::wait_for_full_image_state>());
    EXPECT_TRUE(sent_of(8).empty());
    full_image(64, 40, 4);
    ASSERT_TRUE(in<ds::gm::idle_state>());
    const auto fetches = sent_of(8);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].server, (byte_vector{7, 0, 0, 0, 45}));
    EXPECT_EQ(fetches[1].server, (byte_vector{7, 0, 0, 0, 46}));
    EXPECT_FALSE(seen_has("download failed The session link is down: the file was not asked for."));
}

// The session link goes down: a fetch asked for meanwhile fails at once; a download on its way
// and a fetch still waiting for its answer end as failed. Once the link is back the server hears
// that the cut-off fetch is not wanted, what it still sends of it is dropped, and the same file
// comes whole.
TEST_F(GuestAlone, ALinkDownEndsAFetchAndAfterTheReconnectTheFileComesWhole) {
    to_idle();
    deliver(8, peer::fields().u8(5).wstr(L"f.bin").u32(60).u32(8000).u32(4));
    const auto link_down = [&] {
        session->up = false;
        for (int i = 0; i < 3; ++i) guest->process();
    };
    const auto link_back = [&] {
        session->restart();
        session->own_id = 9;
        for (int i = 0; i < 3; ++i) guest->process();
    };
    const byte_vector block(4000, 0x5A), fetch{7, 0, 0, 0, 60}, decline{9};
    const auto sent_items = [&] {
        std::vector<byte_vector> out;
        for (const auto& p : sent_of(8)) out.push_back(p.server);
        return out;
    };
    const auto failed_with = [&](const std::string& why) {
        EXPECT_EQ(seen, std::vector<std::string>{"download failed " + why});
        EXPECT_TRUE(in<ds::gm::idle_state>());
        seen.clear();
    };
    seen.clear();
    sent();

    link_down();
    guest->fetch_file(60);
    failed_with("The session link is down: the file was not asked for.");
    link_back();
    EXPECT_EQ(sent_items(), std::vector<byte_vector>{}) << "nothing asked for, nothing declined";

    guest->fetch_file(60);
    deliver(8, {8, 0});
    deliver(8, {10}, block);
    ASSERT_TRUE(in<ds::gm::receive_file_state>());
    seen.clear();
    link_down();
    failed_with("The session link went down before the file was complete.");
    EXPECT_EQ(blocks.size(), 1u);
    link_back();
    EXPECT_EQ(sent_items(), (std::vector<byte_vector>{decline}));
    // the rest of the cut-off file, and an answer to the fetch, come to nothing
    deliver(8, {10}, block);
    deliver(8, {10});
    deliver(8, {8, 0});
    EXPECT_TRUE(in<ds::gm::idle_state>());
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(seen.empty());

    guest->fetch_file(60);
    link_down();
    failed_with("The session link went down before the file came.");
    link_back();
    EXPECT_EQ(sent_items(), (std::vector<byte_vector>{decline}));
    deliver(8, {8, 0});
    EXPECT_TRUE(in<ds::gm::idle_state>());

    blocks.clear();
    guest->fetch_file(60);
    EXPECT_EQ(sent_items(), (std::vector<byte_vector>{fetch}));
    deliver(8, {8, 0});
    deliver(8, {10}, block);
    deliver(8, {10}, block);
    deliver(8, {10});
    EXPECT_TRUE(in<ds::gm::idle_state>());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_TRUE(blocks.back().empty());
    EXPECT_EQ(seen, std::vector<std::string>{"fetch answer 0"});
}

// ---- switch view

TEST_F(GuestAlone, TheSwitchViewDecisionAndItsEnds) {
    to_idle();
    // 16 bits stays 16 bits; 24 bits go out as 12, the colours reduced
    deliver(6, {1, 16});
    EXPECT_TRUE(seen_has("request 0"));
    EXPECT_EQ(guest->machine().switched_bitdepth(), ds::color_depth::bits_16);
    guest->decide_on_switchview(static_cast<ds::decide_on_switchview_dialog_result::type>(5));
    EXPECT_TRUE(in<ds::gm::wait_for_switch_view_decision>()) << "an unknown decision is refused";
    sent();
    guest->decide_on_switchview(ds::decide_on_switchview_dialog_result::deny);
    EXPECT_EQ(sent_of(6).at(0).server, (byte_vector{2}));
    EXPECT_THROW(guest->machine().switched_bitdepth(), ds::exception);
    EXPECT_TRUE(in<ds::gm::wait_for_full_image_state>());
    full_image(64, 40, 4);

    deliver(6, {1, 24});
    EXPECT_TRUE(seen_has("request 1"));
    EXPECT_EQ(guest->machine().switched_bitdepth(), ds::color_depth::bits_12);
    deliver(6, {3}); // withdrawn while deciding
    EXPECT_TRUE(seen_has("withdrawn"));
    EXPECT_TRUE(in<ds::gm::wait_for_full_image_state>());
    full_image(64, 40, 4);

    deliver(6, {1, 13}); // no such depth: denied at once
    EXPECT_EQ(sent_of(6).at(0).server, (byte_vector{2}));
    EXPECT_TRUE(in<ds::gm::idle_state>());

    deliver(6, {1, 12});
    guest->decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    EXPECT_EQ(sent_of(6).at(0).server, (byte_vector{4}));
    EXPECT_TRUE(in<ds::gm::switched_view_state>());
    EXPECT_TRUE(session->switched);
    EXPECT_FALSE(guest->machine().show_all);
    EXPECT_TRUE(seen_has("start fn"));
    EXPECT_TRUE(seen_has("started 4711 0"));
    deliver(6, {3}); // the presenter ends it
    EXPECT_TRUE(seen_has("end fn"));
    EXPECT_TRUE(seen_has("ended"));
    EXPECT_FALSE(session->switched);
    EXPECT_TRUE(in<ds::gm::wait_for_full_image_state>());
}

// ---- the client

TEST(Client, OpensOneRoleAndNamesWhatIsMissing) {
    auto session = std::make_shared<memory_session>();
    ds::host_platform hosts;
    hosts.session = session;
    hosts.make_grabber = [](ds::color_depth::type d) { return std::make_unique<test_stripe_source>(32, 16, 2, d); };
    ds::guest_platform guests;
    guests.session = session;
    guests.make_display = [](ds::window*) { return std::make_unique<frame_display>(); };
    ds::client c(hosts, guests);
    c.open_host();
    EXPECT_EQ(message_of([&] { c.open_client(nullptr); }), L"Invalid call to open_host/open_client because it is already opened!");
    EXPECT_NE(c.get_host(), nullptr);
    EXPECT_EQ(message_of([&] { c.get_guest_interface(); }), L"get_guest_interface: Guest not opened!");
    EXPECT_EQ(message_of([&] { c.switch_view_host_end(); }), L"client::switch_view_host_end: host or guest not set!");
    EXPECT_EQ(message_of([&] { c.switch_view_host_start(); }), L"host::get_temporary_guest_window(): window is 0!");
    c.close();
    EXPECT_EQ(message_of([&] { c.get_host_interface(); }), L"get_host_interface: Host not opened!");
    c.open_client(nullptr);
    EXPECT_NE(c.get_guest(), nullptr);
}

} // namespace
