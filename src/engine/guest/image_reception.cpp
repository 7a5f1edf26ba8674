// Image reception on the guest: the full image that sets the picture's size, the image packets
// collected up to their announced size, and a collected packet decoded stripe by stripe, side by
// side, and drawn.
#include "engine/guest/guest_state_machine.hpp"

#include "engine/image_packet.hpp"
#include "engine/multipart.hpp"
#include "engine/picture_frame.hpp"
#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <iostream>

namespace ds::gm {

namespace {
namespace type = packet_type;
} // namespace

// ---- pictures

void guest_state_machine::full_image_announcement(crypto_istream& in) {
    ps::full_image f;
    if (!parse(in, L"full image", [&] {
            ps::read_full_image(in, f);
            release(in);
        }))
        return;
    if (recording()) recorder()->add_full_image(f.width, f.height, f.parts);
    // A non-empty reason is only logged: the sizes that take_full_image hands back are adopted
    // either way, and later packets are measured and decoded against them.
    std::wstring why;
    const image_packet_picture p = take_full_image(*display_, f.width, f.height, f.parts, why);
    if (!why.empty()) std::cerr << "guest: " << console_text(why) << "\n";
    image_width = p.width, image_height = p.height, image_parts = p.parts;
    // Packet numbers count from 0 again after each full image, and parts gathered for the former
    // picture are dropped, since they would be decoded with the new sizes.
    expected_image_number = 0;
    reset_collection();
}

// Upper bound for the size a packet may announce, checked before anything is collected for it. For
// a 100 x 100 picture in 4 parts, stripes is 16 + 40000 = 40016 and the result 1 + 1280 + 80032 +
// 256 = 81569 bytes.
std::uint64_t guest_state_machine::largest_image_packet() const {
    // before a picture was taken, the largest one there could be
    const std::uint64_t parts = image_parts ? image_parts : image_metrics::max_parts;
    // The cast makes the multiplication run in 64 bits, so large sides do not wrap.
    const std::uint64_t pixels = image_parts ? std::uint64_t(image_width) * image_height : picture_frame::max_pixels;
    // every stripe at its worst case, PPMd-coded (at most twice its size, and its end), and an
    // entry's head for every index
    const std::uint64_t stripes = 4 * parts + 4 * pixels;
    return 1 + 5 * 256 + 2 * stripes + 64 * parts;
}

// A null collection is what tells take_image_packet that the next part begins a new image. The
// expected packet number stays as it is, because numbering runs on from one image to the next
// until a full image restarts it.
void guest_state_machine::reset_collection() {
    collection.reset();
    collection_size = 0;
    collection_grab_size = 0;
}

guest_state_machine::image_outcome guest_state_machine::take_image_packet(crypto_istream& in) {
    std::uint8_t sub = 0xFF;
    if (!parse(in, L"image", [&] { in.read(&sub, 1); })) return image_outcome::dropped;
    if (sub == ps::image_packet_type::full_image) {
        std::cout << "receive_image_state: received full frame\n";
        full_image_announcement(in);
        return image_outcome::full_image;
    }
    if (sub != ps::image_packet_type::image_part) {
        const std::wstring why = (boost::wformat(L"Invalid image packet received! Id was %1%!") % unsigned(sub)).str();
        if (in.state() == crypto_istream::complete) in.drop_invalid_packet(why);
        return image_outcome::dropped;
    }
    ps::image_part h;
    if (!parse(in, L"image part", [&] { ps::read_image_part(in, h); })) return image_outcome::dropped;
    // With 5 expected, a 4 is released and ignored, a 5 is taken, and a 6 throws: a gap would
    // leave the collected bytes with a hole that no later part fills.
    if (h.packet_number < expected_image_number) {
        release(in);
        std::cerr << "Ignoring image packet which I have already received. Expected packet number was: "
                  << expected_image_number << " but got " << h.packet_number << "!\n";
        return image_outcome::more;
    }
    if (h.packet_number > expected_image_number)
        throw ds::exception((boost::wformat(L"Missed an image packet! Excepted %1% but got %2%!") % expected_image_number %
                             h.packet_number)
                                .str());
    ++expected_image_number;
    // Only the part that opens a collection fixes the total and the grab size; the same fields in
    // later parts are not looked at.
    if (!collection) {
        const std::uint64_t most = largest_image_packet();
        if (h.data_size > most) {
            release(in);
            throw ds::exception((boost::wformat(L"Image packet too large! ppmd compressed size sent was %1%, but the picture needs at most %2% bytes!") %
                                 h.data_size % most)
                                    .str());
        }
        collection = std::make_unique<scoped_buffer>();
        (*collection)->clear();
        collection_size = h.data_size;
        collection_grab_size = h.grab_size;
    }
    // A part in another state adds no bytes but still passes through the size checks below.
    if (in.state() == crypto_istream::complete) {
        const std::uint32_t n = in.remaining_client_read();
        // a chunk that goes beyond the announced size is refused before it is stored
        if (std::uint64_t((*collection)->size()) + n > collection_size) {
            const std::wstring why =
                (boost::wformat(L"Too much data for a part image received! ppmd compressed size sent was %1%, but the output buffer's size is already %2%!") %
                 collection_size % (std::uint64_t((*collection)->size()) + n))
                    .str();
            release(in);
            reset_collection();
            throw ds::exception(why);
        }
        if (n > 0) read_append(in, **collection, n);
        release(in);
    }
    // For an announced 1000 bytes, parts of 600 and 400 give more and then shown. An announced 0
    // passes this test at once and is refused below, so the decoder gets no empty packet.
    if ((*collection)->size() < collection_size) return image_outcome::more;
    if (collection_size == 0) {
        reset_collection();
        throw ds::exception(L"Output buffer is empty in receive_image_state!");
    }
    decode_collection();
    return image_outcome::shown;
}

void guest_state_machine::decode_collection() {
    // the buffers go back to the pool whatever happens here
    std::unique_ptr<scoped_buffer> held = std::move(collection);
    // Read before the reset, which zeroes it. The picture's sizes are left alone by the reset and
    // can be read later; mpp refers into held, which therefore has to outlive the decoding.
    const std::uint32_t grab_size = collection_grab_size;
    reset_collection();
    const byte_buffer& mpp = **held;
    if (recording()) recorder()->add_collected_mpp(mpp.data(), mpp.size());
    session_statistics& st = session_statistics::instance();
    st.add_received(1);
    decode_image_packet(mpp.data(), mpp.size(), image_packet_picture{image_width, image_height, image_parts, grab_size},
                        *display_, [&st](std::uint64_t n) { st.add_received(n); }, "guest");
}

// ---- one image packet

receive_image_state::receive_image_state(my_context ctx) : my_base(ctx) {}

receive_image_state::~receive_image_state() {
    // what was collected of an image that did not end is not kept
    context<guest_state_machine>().reset_collection();
}

// At most one packet is handled per poll. A dropped packet or an unfinished image keeps this
// state; a drawn image or a full image returns to idle_state. Leaving runs the destructor, which
// also clears what was collected when the full image itself did not parse.
sc::result receive_image_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) return discard_event();
        crypto_istream& s = **in;
        if (m.common_dispatch(s)) return discard_event();
        if (!s.expect(type::image, L"Waiting for more image parts!")) return discard_event();
        const auto outcome = m.take_image_packet(s);
        if (outcome == guest_state_machine::image_outcome::shown ||
            outcome == guest_state_machine::image_outcome::full_image)
            return transit<idle_state>();
        return discard_event();
    });
}

} // namespace ds::gm
