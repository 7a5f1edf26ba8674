// File sending on the host: offers wait in line for the server's answer; an accepted file goes
// out block by block, one packet per poll while the socket has room, exactly as long as offered.
#include "engine/host/host_state_machine.hpp"

#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <boost/format.hpp>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace ds::hm {

namespace {
constexpr std::uint8_t items_type = packet_type::items;

std::filesystem::path fs_path(const std::wstring& path) { return std::filesystem::path(path); }

// Cuts after the last separator of either kind: "C:\docs\a.txt" gives "a.txt", a path with none is
// returned whole, and one that ends in a separator gives an empty name.
std::wstring file_name_of(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}
} // namespace

void host_state_machine::offer_file(const std::wstring& path, std::int32_t recipient) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(fs_path(path), error);
    if (error) {
        // nothing to offer: the presenter hears why, the session goes on
        notify(callbacks_.file_send_failed, "file_send_failed", path, std::wstring(L"Unable to open file!"));
        return;
    }
    // The offer carries the size in 32 bits: 4294967295 bytes still pass, 4294967296 are refused
    // rather than cut down to 0 by the cast.
    if (size > 0xFFFFFFFFu) {
        notify(callbacks_.file_send_failed, "file_send_failed", path,
               std::wstring(L"The file is larger than 4 GiB and cannot be sent!"));
        return;
    }
    auto out = sending();
    if (!out) return;
    ps::write_file_offer(**out, file_name_of(path), static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(recipient));
    // Queued in the order the offers are written, because handle_file_send_answer matches answers
    // by that order alone.
    offers.push_back({path, static_cast<std::uint32_t>(size)});
}

// Returns false only for a packet of another type, which the caller may still handle; true means
// it was dealt with here, even if malformed or dropped.
bool host_state_machine::handle_file_send_answer(crypto_istream& in) {
    // 8/2 is the only type 8 a server sends a host
    if (in.packet_type() != items_type) return false;
    std::uint8_t sub = 0xFF;
    if (!parse(in, L"file send answer", [&] { in.read(&sub, 1); })) return true;
    if (sub != ps::items_sub::file_send_answer) {
        in.drop_invalid_packet((boost::wformat(L"Expected file send answer but got subid %1%!") % unsigned(sub)).str());
        return true;
    }
    ps::file_send_answer a;
    if (!parse(in, L"file send answer", [&] {
            ps::read_file_send_answer(in, a);
            release(in);
        }))
        return true;
    if (offers.empty()) {
        std::cerr << "host: a file send answer for no offered file is dropped\n";
        return true;
    }
    // The oldest offer leaves the line whatever the answer says; kept after a refusal, it would be
    // paired with the next file's answer.
    const file_offer offer = offers.front();
    offers.pop_front();
    if (a.code != ps::data_reply::answer::send_now) {
        notify(callbacks_.file_send_refused, "file_send_refused", a.code);
        return true;
    }
    notify(callbacks_.file_send_accepted, "file_send_accepted", a.file_id, offer.path);
    accepted_files.push_back(offer);
    return true;
}

// Has to run before send_file_state is entered, whose constructor opens the file named in
// sending_file. That state's destructor empties it again.
bool host_state_machine::take_accepted_file() {
    if (accepted_files.empty()) return false;
    sending_file = accepted_files.front();
    accepted_files.pop_front();
    return true;
}

send_file_state::send_file_state(my_context ctx) : my_base(ctx) {
    host_state_machine& m = context<host_state_machine>();
    try {
        // A file that does not open is not reported here: file_ stays closed and the first poll
        // abandons the transfer.
        if (m.sending_file) file_.open(fs_path(m.sending_file->path), std::ios::binary);
        if (file_.is_open()) m.log(L"Sending file\n");
    } catch (...) {
        m.keep_failure();
    }
}

send_file_state::~send_file_state() {
    context<host_state_machine>().sending_file.reset();
}

sc::result send_file_state::abandon(const std::wstring& why) {
    host_state_machine& m = context<host_state_machine>();
    auto out = m.sending();
    // react may already have begun a data packet; it is discarded first, so the cancel message
    // does not follow on half-written data.
    if (out) {
        (*out)->discard_packet();
        ps::write_cancel_file_send(**out);
    }
    m.log(L"Sending the file failed: " + why + L"\n");
    m.notify(m.callbacks().file_send_failed, "file_send_failed", m.sending_file ? m.sending_file->path : std::wstring(), why);
    log_transition("send_file_state", "idle_state");
    return transit<idle_state>();
}

// Expects react to have begun a data packet, which is closed here without data. An offered size of
// 0 comes here on the first poll that can send, with no read at all.
sc::result send_file_state::finish() {
    host_state_machine& m = context<host_state_machine>();
    m.log(L"Done sending file.\n");
    auto out = m.sending();
    if (out) (*out)->end_packet(items_type); // the empty client part ends the file for the guests
    m.notify(m.callbacks().file_sent, "file_sent");
    log_transition("send_file_state", "idle_state");
    return transit<idle_state>();
}

sc::result send_file_state::react(const ev_poll&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        if (!file_.is_open()) return abandon(L"Unable to open file!");
        if (!m.backlog_allows_sending()) return discard_event();
        auto out = m.sending();
        if (!out) return discard_event();
        // An open file_ implies that sending_file is set, since the constructor opens nothing
        // without it.
        const std::uint64_t size = m.sending_file->size;
        ps::write_file_data_begin(**out);
        if (sent_ == size) return finish();
        // Room is measured after the header is written. With 2500 bytes offered and room for 1000,
        // the polls send 1000, 1000 and 500, and a fourth one ends the file. Bytes added to the
        // file since the offer are not sent.
        const std::uint64_t want = std::min<std::uint64_t>((*out)->remaining_write(), size - sent_);
        block_.resize(static_cast<std::size_t>(want));
        file_.read(block_.data(), static_cast<std::streamsize>(want));
        // The stream may deliver less than asked for. If the file shrank to 1200 of 2500 bytes,
        // 1000 and 200 go out, the next read gives 0, and the transfer is abandoned below.
        const auto got = static_cast<std::uint32_t>(file_.gcount());
        if (got > 0) {
            (*out)->write(block_.data(), got);
            (*out)->end_packet(items_type);
            sent_ += got;
            session_statistics::instance().add_sent(got);
            m.notify(m.callbacks().file_progress, "file_progress", got);
            return discard_event();
        }
        if (file_.bad()) return abandon(L"The file could not be read!");
        std::cerr << "I could'nt read anything out of a file but EOF is not set either! The file is probably empty!\n";
        // shorter than offered: the guests must not take it for the whole file
        return abandon(L"The file is shorter than when it was offered!");
    });
}

// Unlike abandon, this sends the cancel without calling file_send_failed.
sc::result send_file_state::react(const ev_cancel_file&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        auto out = m.sending();
        if (out) ps::write_cancel_file_send(**out);
        log_transition("send_file_state", "idle_state");
        return transit<idle_state>();
    });
}

} // namespace ds::hm
