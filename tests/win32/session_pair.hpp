#pragma once
// A presenter and a participant in one process, both through the local broker and session server
// over loopback: the presenter "Hanna" on the process-wide manager, the participant "Gustav" on a
// link of its own. Both screens are the test's stripes; the presenter's input is recorded.
#include "engine/client.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "engine/host/host_state_machine.hpp"
#include "peer/local_server.hpp"
#include "support/frame_display.hpp"
#include "support/local_server_setup.hpp"
#include "support/session_fixture.hpp"
#include "support/standalone_link.hpp"
#include "support/stripe_source.hpp"

#include "gui_support.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace zv_test {

class session_pair : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gui_test::ensure_class(); }

    void SetUp() override {
        server_ = std::make_unique<peer::local_server>();
        use_local_server(*server_);
        activate_manager();
        auto& m = ds::connection::instance();
        m.set_client_type(ds::client_type::host);
        m.set_password(L"pw");
        m.set_user_name(L"Hanna");

        ds::host_platform hosts;
        hosts.make_grabber = [](ds::color_depth::type d) { return std::make_unique<test_stripe_source>(80, 48, 4, d); };
        hosts.input = presenter_input_;
        hosts.make_pointer_display = [](std::uint32_t) { return std::make_unique<recording_pointer_display>(); };
        ds::guest_platform presenter_views;
        presenter_views.make_display = [](ds::window*) { return std::make_unique<frame_display>(); };
        presenter_ = std::make_shared<ds::client>(hosts, presenter_views);
    }

    // a derived fixture drops what holds the clients first
    void TearDown() override {
        participant_.reset();
        presenter_.reset();
        link_.reset();
        view_window_.reset();
        release_manager();
        server_.reset();
    }

    // what a derived fixture does after each turn (its pop-ups)
    virtual void after_turn() {}
    void turn() {
        if (!presenter_busy_) presenter_->process();
        if (participant_) participant_->process();
        ds::pump_window_messages();
        after_turn();
    }
    bool run_until(const std::function<bool()>& done) { return step_until([this] { turn(); }, done, 20000ms); }

    // the presenter's session, past its login states
    void presenter_in_session() {
        presenter_->open_host();
        ASSERT_TRUE(run_until([&] {
            auto& m = presenter_->get_host()->machine();
            return !m.state_cast<const ds::hm::init_state*>() && !m.state_cast<const ds::hm::connect_license_state*>() &&
                   !m.state_cast<const ds::hm::connect_session_state*>();
        })) << server_->report();
    }
    // the participant's client joins the presenter's session with these views (drawn into
    // view_window_ when the test made one) and this input
    void participant_joins(ds::guest_platform guests) {
        link_ = std::make_shared<standalone_link>(ds::client_type::guest, ds::connection::instance().get_session_id(), L"Gustav");
        ds::host_platform participant_screen;
        participant_screen.session = link_;
        participant_screen.make_grabber = [](ds::color_depth::type d) { return std::make_unique<test_stripe_source>(80, 48, 4, d); };
        guests.session = link_;
        // the platform's own pointer when it brings one, else a recorded one
        if (!guests.input) guests.input = std::make_shared<recording_input>();
        participant_ = std::make_shared<ds::client>(participant_screen, guests, [this] { link_->step(); });
        participant_->open_client(view_window_.get());
    }
    void wait_participant_idle() {
        ASSERT_TRUE(run_until([&] {
            return participant_->get_guest() &&
                   participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr;
        })) << server_->report();
    }
    // the participant as the presenter knows it, or 0
    std::uint32_t participant_id() {
        for (const auto& u : presenter_->get_host()->machine().users)
            if (u.second.name == L"Gustav") return u.first;
        return 0;
    }

    // the presenter's program is busy elsewhere (in a box of its own): its engine does not run
    bool presenter_busy_ = false;
    std::shared_ptr<recording_input> presenter_input_ = std::make_shared<recording_input>();
    std::unique_ptr<peer::local_server> server_;
    std::shared_ptr<standalone_link> link_;
    std::unique_ptr<ds::window> view_window_;
    std::shared_ptr<ds::client> presenter_;
    std::shared_ptr<ds::client> participant_;
};

} // namespace zv_test
