#pragma once
// A presenter that records its session and a participant in it, both in this process through the
// local broker and session server over loopback: the presenter grabs the real screen, where the
// pattern program's bars stand; the participant decodes into a test display, and a tap in its
// recorder's place keeps every item it received, so that a saved recording can be compared with
// what the participant saw.
#include "audio/audio_exception.hpp"
#include "audio/vorbis_reader.hpp"
#include "engine/client.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "engine/host/host_state_machine.hpp"
#include "foundation/config.hpp"
#include "peer/local_server.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/session_recorder.hpp"
#include "support/frame_display.hpp"
#include "support/local_server_setup.hpp"
#include "support/session_fixture.hpp"
#include "support/standalone_link.hpp"
#include "support/stripe_source.hpp"
#include "windows/grabber/grabber.hpp"
#include "windows/window.hpp"

#include "pattern_support.hpp"

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace recorded_session {

using namespace std::chrono_literals;

// What a participant's engine hands its recorder, kept as the reader gives it back (without
// times and offsets, which differ between the two sides).
class received_items : public ds::session_recorder_link {
public:
    bool is_recording() const override { return true; }
    bool take_full_frame_request() override { return false; }
    void insert_mouse(std::uint32_t id, const std::wstring& name, ds::point position) override {
        ds::sp::recorded_item i;
        i.type = ds::sp::content_type::insert_mouse;
        i.user_id = id;
        i.name = name;
        i.position = position;
        items.push_back(std::move(i));
    }
    void remove_mouse(std::uint32_t id) override {
        ds::sp::recorded_item i;
        i.type = ds::sp::content_type::remove_mouse;
        i.user_id = id;
        items.push_back(std::move(i));
    }
    void mice_changed(const std::vector<ds::ps::mouse_entry>& entries) override {
        ds::sp::recorded_item i;
        i.type = ds::sp::content_type::mice;
        for (const auto& e : entries) i.mice.push_back({e.position, e.id});
        items.push_back(std::move(i));
    }
    void add_full_image(std::uint32_t width, std::uint32_t height, std::uint32_t parts) override {
        picture_now();
        ds::sp::recorded_item i;
        i.type = ds::sp::content_type::full_image;
        i.width = width;
        i.height = height;
        i.parts = parts;
        items.push_back(std::move(i));
    }
    void add_collected_mpp(const unsigned char* data, std::size_t size) override {
        ds::sp::recorded_item i;
        i.type = ds::sp::content_type::mpp;
        picture_now();
        i.mpp.assign(data, data + size);
        items.push_back(std::move(i));
        ++mpps;
    }
    void add_key_frame(std::uint32_t width, std::uint32_t height, std::uint32_t parts,
                       const std::vector<std::vector<unsigned char>>& packets) override {
        add_full_image(width, height, parts);
        for (const auto& p : packets) add_collected_mpp(p.data(), p.size());
    }
    // a participant's engine makes no key frames of its own
    void begin_key_frame(std::uint32_t, std::uint32_t, std::uint32_t, std::shared_ptr<ds::key_frame_packets>) override {}
    void end_key_frame(const ds::key_frame_packets*) override {}
    std::vector<ds::sp::recorded_item> items;
    std::size_t mpps = 0;
    // The participant's picture before each full image and packet (the engine hands them over
    // before it draws), at the item's index; hashed: a whole screen for each is too much.
    std::function<std::uint64_t()> frame_hash;
    std::vector<std::uint64_t> hashes_before;

private:
    void picture_now() {
        hashes_before.resize(items.size() + 1);
        hashes_before[items.size()] = frame_hash ? frame_hash() : 0;
    }
};

// the item as a line, for comparisons that print what differs
inline std::string describe(const ds::sp::recorded_item& i) {
    using namespace ds::sp::content_type;
    std::string s;
    auto at = [](ds::point p) { return " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; };
    switch (i.type) {
    case timeshift: return "timeshift";
    case mpp: {
        std::uint64_t h = 14695981039346656037ull;
        for (unsigned char c : i.mpp) h = (h ^ c) * 1099511628211ull;
        return "mpp " + std::to_string(i.mpp.size()) + " bytes, fnv " + std::to_string(h);
    }
    case insert_mouse:
        for (wchar_t c : i.name) s.push_back(static_cast<char>(c));
        return "insert mouse " + std::to_string(i.user_id) + " " + s + at(i.position);
    case remove_mouse: return "remove mouse " + std::to_string(i.user_id);
    case mice:
        s = "mice";
        for (const auto& m : i.mice) s += " " + std::to_string(m.id) + at(m.position);
        return s;
    case full_image:
        return "full image " + std::to_string(i.width) + "x" + std::to_string(i.height) + " in " + std::to_string(i.parts);
    case footer: return "footer";
    }
    return "type " + std::to_string(static_cast<int>(i.type));
}

// every item of a saved recording, in order, with the reader's checks
inline std::vector<ds::sp::recorded_item> read_items(ds::sp::recording_reader& reader) {
    std::vector<ds::sp::recorded_item> all;
    ds::sp::recorded_item i;
    while (reader.next(i)) all.push_back(i);
    return all;
}

// how long the recording's audio plays, decoded
inline double audio_seconds(ds::sp::recording_reader& reader) {
    if (reader.audio_size() <= 0) return 0;
    std::string bytes(static_cast<std::size_t>(reader.audio_size()), '\0');
    if (reader.read_audio(0, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()) != bytes.size()) return 0;
    ds::audio::vorbis_reader vorbis(std::make_unique<std::istringstream>(bytes));
    std::uint64_t samples = 0;
    try {
        for (;;) samples += static_cast<std::uint64_t>(vorbis.next_chunk().size) / (2u * static_cast<unsigned>(vorbis.channels()));
    } catch (const ds::audio::end_of_vorbisfile_excpetion&) {
    }
    return static_cast<double>(samples) / static_cast<double>(vorbis.rate());
}

inline std::uint64_t fnv_of_pixels(const std::vector<std::uint32_t>& pixels) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint32_t p : pixels)
        for (int b = 0; b < 4; ++b) h = (h ^ ((p >> (8 * b)) & 0xFF)) * 1099511628211ull;
    return h;
}

class session {
public:
    // The pattern's window at `shown`; a recorder of the session's own, with the system's
    // microphone when `audio`, or `process_wide` (the one the main window's recording bar drives).
    session(RECT shown, bool audio, ds::sp::session_recorder* process_wide = nullptr)
        : bars_(L"pattern_bars.exe", L"ZvPatternBars", shown) {
        peer::local_server_options options;
        options.host_flags = 31; // every feature, the pointers' among them
        server_ = std::make_unique<peer::local_server>(options);
        zv_test::use_local_server(*server_);
        zv_test::activate_manager();
        auto& m = ds::connection::instance();
        m.set_client_type(ds::client_type::host);
        m.set_password(L"pw");
        m.set_user_name(L"Hanna");

        if (process_wide) {
            recorder_ = process_wide;
        } else {
            ds::sp::recorder_platform recorder_platform;
            if (!audio) recorder_platform.has_recording_device = [] { return false; };
            own_recorder_ = std::make_unique<ds::sp::session_recorder>(std::move(recorder_platform));
            recorder_ = own_recorder_.get();
        }

        ds::host_platform hosts;
        received_.frame_hash = [this] { return display_ ? fnv_of_pixels(display_->pixels()) : 0; };
        hosts.make_grabber = [](ds::color_depth::type d) { return ds::make_screen_grabber(d); };
        hosts.input = input_;
        hosts.make_pointer_display = [](std::uint32_t) { return std::make_unique<zv_test::recording_pointer_display>(); };
        hosts.recorder = [this]() -> ds::session_recorder_link* { return recorder_; };
        ds::guest_platform presenter_views;
        presenter_views.make_display = [](ds::window*) { return std::make_unique<zv_test::frame_display>(); };
        presenter_ = std::make_shared<ds::client>(hosts, presenter_views);
    }
    ~session() {
        participant_.reset();
        presenter_.reset();
        link_.reset();
        own_recorder_.reset();
        zv_test::release_manager();
        server_.reset();
    }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void turn() {
        presenter_->process();
        if (participant_) participant_->process();
        ds::pump_window_messages();
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20000ms) {
        return zv_test::step_until([this] { turn(); }, done, limit);
    }

    // The presenter's session up; `then` before the first turn (a controller that binds the
    // host's reports). Without one the test looks out for the pattern's application itself.
    bool open_presenter(const std::function<void()>& then = {}) {
        presenter_->open_host();
        if (then) {
            then();
        } else {
            ds::app_list_callbacks apps;
            apps.app_added = [this](const std::wstring& key, const std::wstring& exe, const std::wstring&, bool) {
                if (exe == L"pattern_bars.exe") bars_key_ = key;
            };
            presenter_->get_host_interface().set_app_list_callbacks(apps);
        }
        return run_until([&] {
            auto& m = presenter_->get_host()->machine();
            return !m.state_cast<const ds::hm::init_state*>() && !m.state_cast<const ds::hm::connect_license_state*>() &&
                   !m.state_cast<const ds::hm::connect_session_state*>();
        });
    }

    // the participant in the session; the pattern's application shared unless a controller does it
    bool join_participant(bool share_bars = true) {
        link_ = std::make_shared<zv_test::standalone_link>(ds::client_type::guest, ds::connection::instance().get_session_id(),
                                                           L"Gustav");
        ds::host_platform participant_screen;
        participant_screen.session = link_;
        participant_screen.make_grabber = [](ds::color_depth::type d) {
            return std::make_unique<zv_test::test_stripe_source>(80, 48, 4, d);
        };
        ds::guest_platform guests;
        guests.session = link_;
        guests.input = participant_input_;
        guests.make_display = [this](ds::window*) {
            auto d = std::make_unique<zv_test::frame_display>();
            display_ = d.get();
            return d;
        };
        guests.recorder = [this]() -> ds::session_recorder_link* { return &received_; };
        participant_ = std::make_shared<ds::client>(participant_screen, guests, [this] { link_->step(); });
        participant_->open_client(nullptr);
        if (!run_until([&] {
                return participant_->get_guest() &&
                       participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr;
            }))
            return false;
        if (!share_bars) return true;
        if (!run_until([&] { return !bars_key_.empty(); })) return false;
        presenter_->get_host_interface().share_switches().share_app(bars_key_, true);
        return true;
    }

    // the pattern's square one step on, painted
    void step_pattern() { bars_.step(); }
    // the presenter's pointer, as the host reads it; the participant's, as its guest reads it
    void move_pointer(ds::point p) { input_->cursor = p; }
    void move_participant_pointer(ds::point p) { participant_input_->cursor = p; }
    std::uint32_t participant_id() { return link_->own_user_id(); }
    // turns for `span` of wall time, calling `each` with the time gone
    void run_for(std::chrono::milliseconds span, const std::function<void(std::chrono::milliseconds)>& each = {}) {
        const auto start = std::chrono::steady_clock::now();
        const auto gone = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        };
        zv_test::step_until(
            [&] {
                const auto now = gone();
                if (now >= span) return;
                if (each) each(now);
                turn();
            },
            [&] { return gone() >= span; }, span + std::chrono::seconds(1));
    }

    ds::sp::session_recorder& recorder() { return *recorder_; }
    std::shared_ptr<ds::client> presenter_client() { return presenter_; }
    received_items& received() { return received_; }
    zv_test::frame_display* participant_display() { return display_; }
    ds::client& presenter() { return *presenter_; }
    peer::local_server& server() { return *server_; }
    pattern_test::pattern_window& bars() { return bars_; }

private:
    pattern_test::pattern_window bars_;
    std::unique_ptr<peer::local_server> server_;
    std::unique_ptr<ds::sp::session_recorder> own_recorder_;
    ds::sp::session_recorder* recorder_ = nullptr;
    std::shared_ptr<zv_test::recording_input> input_ = std::make_shared<zv_test::recording_input>();
    std::shared_ptr<zv_test::recording_input> participant_input_ = std::make_shared<zv_test::recording_input>();
    std::shared_ptr<ds::client> presenter_;
    std::shared_ptr<zv_test::standalone_link> link_;
    std::shared_ptr<ds::client> participant_;
    zv_test::frame_display* display_ = nullptr;
    received_items received_;
    std::wstring bars_key_;
};

} // namespace recorded_session
