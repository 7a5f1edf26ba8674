// Items on the guest: the files, links and clipboard texts the host offers, their names made
// safe for the participant's folder, and a download taken in block by block, exactly as long
// as offered, that ends in one notification: whole, or failed.
#include "engine/guest/guest_state_machine.hpp"

#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "protocol/offered_file.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <iostream>

namespace ds::gm {

namespace {
namespace type = packet_type;

void debug(const std::wstring& text) { debug_log() << text.c_str(); }
} // namespace

// ---- items

void guest_state_machine::handle_items(crypto_istream& in, std::uint8_t sub) {
    const std::uint32_t own = own_user_id();
    switch (sub) {
    case ps::items_sub::file_offered: {
        ps::file_offer f;
        if (!parse(in, L"file offered", [&] {
                ps::read_file_offer(in, f);
                release(in);
            }))
            return;
        const std::wstring name = ps::safe_file_name(f.name);
        // the name is the participant's own business: the size only
        debug(L"New file for me of " + std::to_wstring(f.size) + L" bytes and id " + std::to_wstring(f.file_id) + L"!");
        // The first offer under an id wins: a repeated one neither changes the stored kind and
        // size nor is announced again.
        if (items.count(f.file_id)) {
            debug(L"Got a new mail with id " + std::to_wstring(f.file_id) + L" which is already in the files list!");
            return;
        }
        // Stored before the callback goes out, so that a fetch_file or remove_file made in answer
        // to it finds the id.
        items[f.file_id] = {ps::mail_type::file, f.size};
        notify(callbacks_.mail_offered_cb, "mail_offered_cb", ps::mail_type::file, f.file_id, name, f.size,
               f.sender_id == own ? 0u : f.sender_id);
        return;
    }
    case ps::items_sub::linkpush_offered: {
        ps::linkpush l;
        if (!parse(in, L"link or clipboard text", [&] {
                ps::read_linkpush(in, l);
                release(in);
            }))
            return;
        bool silent = false;
        // convert_bool_type throws on a flag it does not accept; caught here, that costs just this
        // one item instead of sending the exception on to the caller.
        try {
            silent = convert_bool_type(l.flag);
        } catch (const ds::exception& e) {
            std::cerr << "guest: dropping a link or clipboard text: " << console_text(e.message) << "\n";
            return;
        }
        if (l.kind != ps::linkpush::clipboard && l.kind != ps::linkpush::link) {
            std::cerr << "Invalid packet: Received id: 8, reason: \"Invalid clipboard/linkpush!\"\n";
            return;
        }
        // the text is the participant's own business: its length only
        debug(std::wstring(l.kind == ps::linkpush::clipboard ? L"Clipboard: " : L"Linkpush: ") +
              std::to_wstring(l.text.size()) + L" characters");
        if (items.count(l.item_id)) {
            debug(L"Got a new mail with id " + std::to_wstring(l.item_id) + L" which is already in the files list!");
            return;
        }
        const auto kind = l.kind == ps::linkpush::clipboard ? ps::mail_type::clipboard : ps::mail_type::link;
        // The size here is a count of characters, not of bytes as for files; offered_file_size
        // leaves these kinds out.
        items[l.item_id] = {kind, static_cast<std::uint32_t>(l.text.size())};
        notify(callbacks_.mail_offered_cb, "mail_offered_cb", kind, l.item_id, l.text,
               static_cast<std::uint32_t>(l.text.size()), l.sender_id == own ? 0u : l.sender_id);
        // A silent item is still listed and announced as offered; only the second callback, which
        // hands over the text as received, is left out.
        if (!silent) {
            if (kind == ps::mail_type::clipboard) notify(callbacks_.clipboard_received_cb, "clipboard_received_cb", l.text);
            else notify(callbacks_.link_received_cb, "link_received_cb", l.text);
        }
        return;
    }
    case ps::items_sub::fetch_file_reply: {
        std::uint8_t answer = 0xFF;
        if (!parse(in, L"fetch reply", [&] {
                in.read(&answer, 1);
                release(in);
            }))
            return;
        if (answer > ps::fetch_file_answer::does_not_exist) {
            std::cerr << "Invalid packet: Received id: 8, reason: \"Unknown ds::ps::fetch_file_reply!\"\n";
            return;
        }
        if (!fetching) {
            // the fetch ended before its answer came (the link went down in between)
            std::cerr << "guest: a fetch reply for no fetch is dropped\n";
            return;
        }
        // Cleared ahead of the callback, so a refused fetch is over by the time the participant
        // hears of it. When the file follows, the id stays set for receive_file_state, whose event
        // is only queued here and runs after the current one.
        if (answer != ps::fetch_file_answer::follows) fetching.reset();
        notify(callbacks_.fetch_file_answer_cb, "fetch_file_answer_cb", static_cast<ps::fetch_file_answer::type>(answer));
        if (answer == ps::fetch_file_answer::follows) post_event(ev_receive_file());
        return;
    }
    case ps::items_sub::file_removed: {
        std::uint32_t id = 0;
        if (!parse(in, L"item removed", [&] {
                get_u32(in, id);
                release(in);
            }))
            return;
        // erase returns the number of entries removed, so 0 means an unknown id and no callback.
        // Removing the item being downloaded does not stop the download, but its size is then no
        // longer known to receive_file_state.
        if (!items.erase(id)) {
            debug(L"Host removed a file with id " + std::to_wstring(id) + L" but it is not in the files list!");
            return;
        }
        notify(callbacks_.mail_removed_cb, "mail_removed_cb", id);
        return;
    }
    default: return;
    }
}

// fetching is set only after the request is written: an unknown id is just logged, and a link that
// is down ends in download_failed without a new fetch being opened.
void guest_state_machine::fetch_file(std::uint32_t id) {
    if (!items.count(id)) {
        std::cerr << "Request to fetch file with id " << id << " which is not in the files list!\n";
        return;
    }
    auto out = sending();
    if (!out) {
        download_failed(L"The session link is down: the file was not asked for.");
        return;
    }
    log(L"Downloading file from server\n");
    ps::write_fetch_file(**out, id);
    fetching = id;
}

std::optional<std::uint32_t> guest_state_machine::offered_file_size(std::uint32_t id) const {
    const auto item = items.find(id);
    if (item == items.end() || item->second.kind != ps::mail_type::file) return std::nullopt;
    return item->second.size;
}

// Logs and notifies, no more: ending the fetch is the caller's part. link_lost resets fetching
// itself, and receive_file_state::failed leaves that to the state's destructor.
void guest_state_machine::download_failed(const std::wstring& why) {
    log(L"File transfer failed: " + why + L"\n");
    notify(callbacks_.download_failed_cb, "download_failed_cb", why);
}

// Two cases, told apart by state_cast, which gives null when receive_file_state is not active.
// During a download the event lets that state end itself; before the answer came there is no such
// state, so the fetch is ended here. A reply that still arrives later finds fetching empty and is
// dropped by handle_items.
void guest_state_machine::link_lost() {
    if (!fetching) return;
    decline_after_reconnect = true;
    if (state_cast<const receive_file_state*>()) {
        submit(ev_link_lost());
        return;
    }
    // asked for, its answer not yet here (an answer held back behind a picture goes unused too)
    fetching.reset();
    download_failed(L"The session link went down before the file came.");
}

void guest_state_machine::remove_file(std::uint32_t id) {
    if (!items.count(id)) {
        std::cerr << "Request to remove file with id " << id << " which is not in the files list!\n";
        return;
    }
    // Without a link the entry stays listed, so the removal can be asked for again; it is erased
    // only once the request is written.
    auto out = sending();
    if (!out) return;
    ps::write_remove_file(**out, id);
    items.erase(id);
    std::cout << "--> datei gel\xc3\xb6scht?\n";
    log(L"Deleted a File, a Link or clipboard content\n");
}

// ---- a download

receive_file_state::receive_file_state(my_context ctx) : my_base(ctx) {
    std::cout << "Receiving file.\n";
    // The count lives in the machine and outlasts this state, so each download has to start it at
    // 0.
    context<guest_state_machine>().downloaded = 0;
}

// Runs on every way out of the download, which is why none of the reactions here resets fetching.
// The entry in items stays, so the same file can be fetched again.
receive_file_state::~receive_file_state() { context<guest_state_machine>().fetching.reset(); }

// transit destroys this state, so a caller has to return the result at once and touch no member
// afterwards. The abort is skipped when there is no link to send it on.
sc::result receive_file_state::failed(const std::wstring& why) {
    guest_state_machine& m = context<guest_state_machine>();
    auto out = m.sending();
    if (out) ps::write_abort_fetch(**out);
    m.download_failed(why);
    log_transition("receive_file_state", "idle_state");
    return transit<idle_state>();
}

sc::result receive_file_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) return discard_event();
        crypto_istream& s = **in;
        // the picture, the pointers and the items go on during a download
        if (s.packet_type() == type::image) {
            m.take_image_packet(s);
            return discard_event();
        }
        if (s.packet_type() != type::items) {
            if (!m.common_dispatch(s)) s.drop_invalid_packet(L"Random invalid packet for the guest!");
            return discard_event();
        }
        std::uint8_t sub = 0xFF;
        if (!m.parse(s, L"file data", [&] { s.read(&sub, 1); })) return failed(L"A malformed file data packet arrived.");
        // a fetch is answered once, before its download: another answer would end this download
        // in the engine while its blocks still come
        if (sub == ps::items_sub::fetch_file_reply) {
            s.drop_invalid_packet(L"A fetch reply during a download!");
            return discard_event();
        }
        if (ps::items_sub::reaches_guest(sub)) {
            m.handle_items(s, sub);
            return discard_event();
        }
        if (sub != ps::items_sub::fetched_file_data) {
            guest_state_machine::release(s);
            std::cerr << "Invalid packet: Received id: 8, reason: \"Expected a \\\"send file to client\\\" packet but subid was "
                      << unsigned(sub) << "!\"\n";
            return failed(L"The download ended before the file was complete.");
        }
        // block_ still holds the previous packet's data here, so blocks of 1000 and 500 bytes are
        // counted as 0, 1000 and, on the closing packet, 500.
        session_statistics::instance().add_received(block_.size());
        // An item removed during its download is no longer found, and both length checks are then
        // skipped.
        const auto offered = m.fetching ? m.items.find(*m.fetching) : m.items.end();
        const bool size_known = offered != m.items.end();
        // A packet with no client data closes the file. A count short of the offered size turns
        // this into a failure, so download_complete_cb is called only for a whole file or one
        // whose size is no longer known.
        if (s.state() != crypto_istream::complete || s.client_part_empty()) {
            guest_state_machine::release(s);
            block_.clear();
            if (size_known)
                if (const auto short_file = ps::not_whole(m.downloaded, offered->second.size)) return failed(*short_file);
            m.log(L"File transfer completed.\n");
            std::cout << "File transfer completed.\n";
            m.notify(m.callbacks().download_complete_cb, "download_complete_cb");
            log_transition("receive_file_state", "idle_state");
            return transit<idle_state>();
        }
        const std::uint32_t n = s.remaining_client_read();
        block_.resize(n);
        if (n > 0) s.read(block_.data(), n);
        guest_state_machine::release(s);
        // Tested before the count and the callback, so a block that goes past the offered size is
        // not handed on. With 1500 offered and 1000 taken, a block of 500 fits and one of 501
        // fails.
        if (size_known)
            if (const auto too_long = ps::more_than_offered(m.downloaded, n, offered->second.size)) return failed(*too_long);
        m.downloaded += n;
        m.notify(m.callbacks().file_data_cb, "file_data_cb", block_);
        return discard_event();
    });
}

sc::result receive_file_state::react(const ev_link_lost&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] { return failed(L"The session link went down before the file was complete."); });
}

// Unlike failed, this way out sends the abort without calling download_failed_cb; the destructor
// still ends the fetch.
sc::result receive_file_state::react(const ev_abort_fetch_file&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        auto out = m.sending();
        if (out) ps::write_abort_fetch(**out);
        log_transition("receive_file_state", "idle_state");
        return transit<idle_state>();
    });
}

} // namespace ds::gm
