#pragma once
// A session server between one host and one guest, as the test peer plays it: it admits the host
// (user 0) and then the guest (user 9), announces the guest to the host, asks for the picture,
// and hands on what each side sends the other: pictures, pointers and input, links and
// clipboard text, files (it keeps an offered file and serves the guest's fetch), kicks and the
// switch-view messages. It can cut the guest's or the host's link inside a picture, and serves
// the reconnect; the host's comes back without the server asking it for a picture.
#include "peer/session_peer.hpp"
#include "support/session_fixture.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zv_test {

class relay_server {
public:
    static constexpr std::uint32_t guest_id = 9;

    explicit relay_server(peer::session_peer& p) : peer_(p) {}
    void start() {
        peer_.start([this](peer::session_peer& s) { run(s); });
    }
    void stop() { stop_ = true; }
    // resets the guest's link inside the next picture that takes more than one packet
    void cut_guest_in_an_image() { cut_in_image_ = true; }
    // resets the host's link inside the next picture that takes more than one packet: the guest
    // has the picture's first packets, the rest is lost
    void cut_host_in_an_image() { cut_host_in_image_ = true; }

    int guest_logins() const { return guest_logins_; }
    int host_logins() const { return host_logins_; }
    bool guest_in() const { return guest_logins_ > 0; }
    std::vector<std::uint32_t> file_ids() const {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<std::uint32_t> ids;
        for (const auto& [id, f] : files_) ids.push_back(id);
        return ids;
    }
    int kicks() const { return kicks_; }

private:
    struct file {
        std::wstring name;
        std::uint32_t size = 0;
        peer::bytes data;
        bool complete = false;
    };

    void run(peer::session_peer& s) {
        host_.emplace(s.accept(20000ms));
        host_->serve_login(0);
        ++host_logins_;
        auto g = s.accept(20000ms);
        guest_.emplace(std::move(g));
        admit_guest(false);
        while (!stop_) {
            if (!hand_on(*host_, [this](const peer::packet& p) { from_host(p); })) return;
            if (host_cut_) {
                host_cut_ = false;
                host_->reset();
                host_.reset();
                auto again = s.try_accept(15000ms);
                if (!again) return;
                host_.emplace(std::move(*again));
                host_->serve_login(0);
                ++host_logins_;
            }
            if (!guest_) {
                // a link the relay broke: the guest comes back when it reconnects
                if (auto again = s.try_accept(2ms)) {
                    guest_.emplace(std::move(*again));
                    admit_guest(true);
                }
            } else if (!hand_on(*guest_, [this](const peer::packet& p) { from_guest(p); })) {
                // the guest went: it comes back when it reconnects
                guest_.reset();
                if (auto again = s.try_accept(15000ms)) {
                    guest_.emplace(std::move(*again));
                    admit_guest(true);
                } else {
                    return;
                }
            }
        }
    }

    // Hands on what the link has. A picture comes in many packets: what follows at once goes on
    // before the other side is asked. False once the link has ended.
    template <class Handle> static bool hand_on(peer::session_link& l, Handle&& handle) {
        auto p = l.try_packet(2ms);
        for (int burst = 0; p; ++burst) {
            handle(*p);
            if (burst == 64) return true;
            p = l.try_packet(1ms);
        }
        return l.last_io() == peer::io::timeout;
    }

    void admit_guest(bool again) {
        guest_->serve_login(guest_id);
        ++guest_logins_;
        // the guest's numbering starts anew: it takes pictures from the next full image on
        waiting_for_full_ = true;
        if (!again) host_->send_packet(peer::ss::users, peer::user_joined(guest_id, 0, L"Gustav"));
        host_->send_packet(peer::ss::image_request, {0});
    }

    void to_guest(std::uint8_t type, const peer::bytes& server, const peer::bytes& client = {}) {
        if (guest_) guest_->send_packet(type, server, client);
    }

    void from_host(const peer::packet& p) {
        using namespace peer::ss;
        if (host_cut_) return; // what came behind the cut never reached the server
        const std::uint8_t sub = p.server.empty() ? 0xFF : p.server[0];
        switch (p.head.type) {
        case image:
            if (sub == 2) return; // the end-of-frame marker is the server's alone
            if (sub == 0) waiting_for_full_ = false;
            if (waiting_for_full_) return;
            if (sub == 1) {
                const auto part = peer::parse_image_part(p);
                if (mpp_got_ == 0) mpp_size_ = part.data_size;
                else if (cut_host_in_image_) {
                    cut_host_in_image_ = false;
                    host_cut_ = true;
                    mpp_got_ = 0;
                    return;
                } else if (cut_in_image_ && guest_) {
                    // the guest's link breaks inside a picture: part of it is through
                    cut_in_image_ = false;
                    guest_->reset();
                    guest_.reset();
                }
                mpp_got_ += part.data.size();
                if (mpp_got_ >= mpp_size_) mpp_got_ = 0;
                if (!guest_) return;
            }
            to_guest(image, p.server, p.client);
            // the guest may draw once its picture has begun
            if (sub == 0) to_guest(may_draw, {1});
            return;
        case routed: {
            const auto route = peer::parse_route(p.server);
            if (route.target == 0 || route.target == guest_id) to_guest(routed, peer::bytes{peer::delivered}, p.client);
            return;
        }
        case items: {
            peer::reader r(p.server);
            r.u8();
            if (sub == 0) { // a link or clipboard text
                const std::uint8_t kind = r.u8();
                r.u32();
                const std::wstring text = peer::reader(p.client).wstr();
                to_guest(items, peer::fields().u8(6).u8(kind).u32(next_item_++).u8(0).u32(0).wstr(text));
            } else if (sub == 1) { // an offer: the server takes the file
                file f;
                f.name = r.wstr();
                f.size = r.u32();
                const std::uint32_t id = next_item_++;
                {
                    std::lock_guard<std::mutex> lock(m_);
                    files_[id] = f;
                }
                uploading_ = id;
                host_->send_packet(items, peer::fields().u8(2).u8(0).u32(id).u8(0));
            } else if (sub == 3 && uploading_) {
                std::lock_guard<std::mutex> lock(m_);
                file& f = files_[*uploading_];
                if (!p.client.empty()) {
                    f.data.insert(f.data.end(), p.client.begin(), p.client.end());
                    return;
                }
                f.complete = true;
                const std::uint32_t id = *uploading_;
                uploading_.reset();
                to_guest(items, peer::fields().u8(5).wstr(f.name).u32(id).u32(f.size).u32(0));
            } else if (sub == 11) {
                to_guest(items, peer::fields().u8(12).u32(r.u32()));
            }
            return;
        }
        case users:
            if (sub == 2) { // a kick
                ++kicks_;
                to_guest(kick, {0});
            }
            return;
        case switch_view:
            if (sub == 0) to_guest(switch_view, {1, p.server.at(5)});
            if (sub == 2) {
                to_guest(switch_view, {3});
                host_->send_packet(image_request, {0});
            }
            return;
        default: return;
        }
    }

    void from_guest(const peer::packet& p) {
        using namespace peer::ss;
        const std::uint8_t sub = p.server.empty() ? 0xFF : p.server[0];
        switch (p.head.type) {
        case routed: host_->send_packet(routed, peer::bytes{peer::delivered}, p.client); return;
        case image:
            // the guest presents: its temporary host's pictures go to the presenter
            if (sub != 2) host_->send_packet(image, p.server, p.client);
            return;
        case switch_view:
            if (sub == 4) { // accepted: the guest's screen is asked for
                host_->send_packet(switch_view, {1, 12});
                to_guest(image_request, {0});
            }
            if (sub == 2) { // refused or ended by the guest
                host_->send_packet(switch_view, {3});
                host_->send_packet(image_request, {0});
            }
            return;
        case items:
            if (sub == 7) { // a fetch: the file follows in blocks
                peer::reader r(p.server);
                r.u8();
                const std::uint32_t id = r.u32();
                file f;
                {
                    std::lock_guard<std::mutex> lock(m_);
                    const auto it = files_.find(id);
                    if (it == files_.end() || !it->second.complete) {
                        to_guest(items, {8, 1});
                        return;
                    }
                    f = it->second;
                }
                to_guest(items, {8, 0});
                for (std::size_t at = 0; at < f.data.size(); at += 4000) {
                    const auto end = std::min(f.data.size(), at + 4000);
                    to_guest(items, {10}, peer::bytes(f.data.begin() + static_cast<std::ptrdiff_t>(at),
                                                      f.data.begin() + static_cast<std::ptrdiff_t>(end)));
                }
                to_guest(items, {10});
            }
            return;
        default: return;
        }
    }

    peer::session_peer& peer_;
    std::optional<peer::session_link> host_, guest_;
    std::atomic<bool> stop_{false}, cut_in_image_{false}, cut_host_in_image_{false};
    bool host_cut_ = false;
    std::atomic<int> guest_logins_{0}, host_logins_{0}, kicks_{0};
    bool waiting_for_full_ = true;
    std::size_t mpp_got_ = 0, mpp_size_ = 0;
    std::uint32_t next_item_ = 100;
    std::optional<std::uint32_t> uploading_;
    mutable std::mutex m_;
    std::map<std::uint32_t, file> files_;
};

} // namespace zv_test
