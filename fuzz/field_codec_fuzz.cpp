// Protocol fields from the network: every reader, in an order the input picks, through a memory
// stream and through the socket stream over the receive ring (placed so the bytes wrap at its end).
// Readers only ever throw; both streams must give the same fields.
#include "connection/socket.hpp"
#include "connection/socket_stream.hpp"
#include "foundation/field_codec.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What one pass read, grouped by kind. The order between kinds is not kept, but both passes follow
// the same plan, so a difference in what was read still shows.
struct fields {
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> texts;
    std::vector<std::wstring> wides;
    bool operator==(const fields& o) const { return numbers == o.numbers && texts == o.texts && wides == o.wides; }
};

// the first byte chooses the readers, two bits each, cycling
fields read_all(ds::istream_base& in, std::uint8_t plan, std::size_t size) {
    // Declared outside the try so that the fields read before a throw are returned: a stream that
    // gives up earlier than the other is noticed by its shorter lists.
    fields f;
    try {
        for (std::size_t step = 0; step < size; ++step) {
            // Two plan bits (0 to 3) plus step % 3 reach all six cases, and the pattern repeats
            // after 12 steps. With plan 0x1B, step 0 gives 3 + 0 = 3, step 3 gives 0 + 0 = 0 and
            // step 4 gives 3 + 1 = 4.
            switch (((plan >> (2 * (step % 4))) & 3) + step % 3) {
            case 0: {
                std::uint32_t v;
                ds::get_u32(in, v);
                std::uint16_t u;
                ds::get_u16(in, u);
                std::int16_t i;
                ds::get_i16(in, i);
                // Stored after all three reads, so a throw partway leaves none of them in the
                // list. The signed value is sign-extended: -1 becomes 0xFFFFFFFF.
                f.numbers.insert(f.numbers.end(), {v, u, std::uint32_t(i)});
                break;
            }
            case 1: {
                // Not empty at the start, so a string the reader leaves untouched can be told from
                // one it read as empty.
                std::string s = "keep";
                ds::get_string(in, s);
                f.texts.push_back(s);
                break;
            }
            case 2: {
                std::wstring w = L"keep";
                ds::get_wstring(in, w);
                for (wchar_t c : w)
                    if (std::uint32_t(c) > 0xFFFF) __builtin_trap();
                f.wides.push_back(w);
                break;
            }
            case 3: {
                ds::ps::mouse_entry e;
                ds::get_mouse_entry(in, e);
                f.numbers.insert(f.numbers.end(), {e.id, std::uint32_t(e.position.x), std::uint32_t(e.position.y)});
                f.wides.push_back(e.name);
                break;
            }
            case 4: {
                ds::mouse_action a;
                ds::get_mouse_action(in, a);
                ds::basic_point<short> p;
                ds::get_point(in, p);
                f.numbers.insert(f.numbers.end(), {a.button, a.data, std::uint32_t(p.x), std::uint32_t(p.y)});
                break;
            }
            default: {
                ds::length_and_id h;
                ds::get_length_and_id(in, h);
                f.numbers.insert(f.numbers.end(), {h.length, h.id});
                break;
            }
            }
        }
    } catch (const ds::exception&) {
    }
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // At least the plan byte is needed. The upper limit also matters to the ring, which has to
    // take the whole input before anything is read from it.
    if (size < 1 || size > 200000) return 0;
    const std::uint8_t plan = data[0];
    ++data;
    --size;

    ds::memory_istream memory(data, size);
    const fields a = read_all(memory, plan, size);

    static ds::tcp_socket socket(L"fuzz");
    ds::queue& q = socket.recv_queue();
    // The socket is static and keeps its queue from one input to the next; without the reset,
    // leftovers would be read as fields.
    q.reset();
    // Moves both positions to 1000 bytes before the end, leaving the ring empty. The write
    // position goes first so that the read position never passes it. An input of 1500 bytes then
    // puts 1000 at the end and 500 at the start.
    q.advance_write(ds::queue::size - 1000);
    q.advance_read(ds::queue::size - 1000);
    for (std::size_t i = 0; i < size;) {
        // Copies one unbroken stretch at a time; the next round goes on where the ring continues.
        const std::uint32_t n = std::min<std::uint32_t>(q.remaining_write(), static_cast<std::uint32_t>(size - i));
        std::memcpy(q.write_pos(), data + i, n);
        q.advance_write(n);
        i += n;
    }
    ds::socket_stream ring(&socket);
    // The same plan and size as for the memory stream, so both passes ask for the same fields in
    // the same order.
    const fields b = read_all(ring, plan, size);
    if (!(a == b)) __builtin_trap();
    return 0;
}
