/*
 * Pins the bytes that the put functions produce and checks that the get functions turn them back
 * into the same values. Integers travel high byte first; strings carry a 16-bit count in front,
 * and wide strings write each 16-bit unit low byte first. The fields have no tags, so a reader
 * must call the get functions in the order of the puts. The later tests cover the edges: zero
 * counts, strings too long for the count, and input that stops early.
 */
#include "foundation/field_codec.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The bytes are copied out while the stream is still alive and without a flush, so a put must have
// delivered everything to the vector by the time it returns.
bytes written(const std::function<void(ds::ostream_base&)>& put) {
    zbk::raw_vector<unsigned char> out;
    ds::memory_ostream s(out);
    put(s);
    return bytes(out.begin(), out.end());
}

// counts the bytes, to show a refused string writes nothing at all
struct counting_ostream : ds::ostream_base {
    // Sums over all writes to this stream, so one object can watch several refused puts in a row.
    std::uint64_t written = 0;
    void write(const void*, std::uint32_t count) override { written += count; }
};

TEST(FieldCodec, BytesOnTheWire) {
    struct row {
        const char* what;
        std::function<void(ds::ostream_base&)> put;
        bytes wire;
    };
    // Worked rows: 258 is 0x0102 and gives 00 00 01 02; -1 in a point gives FF FF; the unit 0x20AC
    // in a wide string gives AC 20. The count of a wide string is in units, not bytes, and a lone
    // surrogate passes unchanged.
    const std::vector<row> table = {
        {"u32 258", [](auto& s) { ds::put_u32(s, 258u); }, {0x00, 0x00, 0x01, 0x02}},
        {"u32 max", [](auto& s) { ds::put_u32(s, 0xFFFFFFFEu); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"u16", [](auto& s) { ds::put_u16(s, std::uint16_t(0xABCD)); }, {0xAB, 0xCD}},
        {"i16 -2", [](auto& s) { ds::put_i16(s, std::int16_t(-2)); }, {0xFF, 0xFE}},
        {"point no position", [](auto& s) { ds::put_point(s, ds::no_position); }, {0x80, 0x00, 0x80, 0x00}},
        {"point", [](auto& s) { ds::put_point(s, ds::point{1, -1}); }, {0x00, 0x01, 0xFF, 0xFF}},
        {"empty string", [](auto& s) { ds::put_string(s, ""); }, {0x00, 0x00}},
        {"string", [](auto& s) { ds::put_string(s, std::string("a\0\xFF", 3)); }, {0x00, 0x03, 'a', 0x00, 0xFF}},
        {"wstring low byte first",
         [](auto& s) { ds::put_wstring(s, std::wstring{wchar_t(0x41), wchar_t(0xE4)}); },
         {0x00, 0x02, 0x41, 0x00, 0xE4, 0x00}},
        {"wstring unit above 255 and a surrogate",
         [](auto& s) { ds::put_wstring(s, std::wstring{wchar_t(0x20AC), wchar_t(0xD83D)}); },
         {0x00, 0x02, 0xAC, 0x20, 0x3D, 0xD8}},
        {"empty wstring", [](auto& s) { ds::put_wstring(s, L""); }, {0x00, 0x00}},
        {"mouse action",
         [](auto& s) { ds::put_mouse_action(s, ds::mouse_action{ds::mouse_action::WHEEL, 0xFF880000u}); },
         {0x00, 0x00, 0x00, 0x07, 0xFF, 0x88, 0x00, 0x00}},
        {"mouse entry",
         [](auto& s) { ds::put_mouse_entry(s, ds::ps::mouse_entry(5, {1, 2}, std::wstring(1, wchar_t(0x42)))); },
         {0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x42, 0x00}},
        {"default mouse entry", [](auto& s) { ds::put_mouse_entry(s, ds::ps::mouse_entry()); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {"length and id", [](auto& s) { ds::put_length_and_id(s, ds::length_and_id(0x0123, 7)); }, {0x01, 0x23, 0x07}},
    };
    for (const auto& r : table) EXPECT_EQ(written(r.put), r.wire) << r.what;
}

TEST(FieldCodec, ReadsBackWhatWasWritten) {
    // The zero in the middle and the lone surrogate show that the length comes from the count
    // alone and that units are not checked for pairing.
    const std::wstring name{wchar_t(0x48), wchar_t(0xFFFF), wchar_t(0), wchar_t(0xDC00)};
    zbk::raw_vector<unsigned char> buffer;
    ds::memory_ostream out(buffer);
    // Each put returns its stream, so the innermost call runs first: i16, then u16, then u32. The
    // nested gets below follow the same order.
    ds::put_u32(ds::put_u16(ds::put_i16(out, std::int16_t(-32768)), std::uint16_t(65535)), 0x80000001u);
    ds::put_string(out, std::string(65535, 'x'));
    ds::put_wstring(out, name);
    ds::put_mouse_entry(out, ds::ps::mouse_entry(9, {-5, 300}, name));
    ds::put_mouse_action(out, ds::mouse_action{ds::mouse_action::R_BTN_DOWN, 77});
    ds::put_length_and_id(out, ds::length_and_id(65535, 255));

    ds::memory_istream in(buffer.data(), buffer.size());
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::string text;
    std::wstring wide;
    ds::ps::mouse_entry entry;
    ds::mouse_action action;
    ds::length_and_id header;
    ds::get_u32(ds::get_u16(ds::get_i16(in, i16), u16), u32);
    ds::get_string(in, text);
    ds::get_wstring(in, wide);
    ds::get_mouse_entry(in, entry);
    ds::get_mouse_action(in, action);
    ds::get_length_and_id(in, header);
    EXPECT_EQ(i16, -32768);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(u32, 0x80000001u);
    EXPECT_EQ(text, std::string(65535, 'x'));
    EXPECT_EQ(wide, name);
    EXPECT_EQ(entry.id, 9u);
    EXPECT_EQ(entry.position, (ds::point{-5, 300}));
    EXPECT_EQ(entry.name, name);
    EXPECT_EQ(action.button, 6u);
    EXPECT_EQ(action.data, 77u);
    EXPECT_EQ(header.length, 65535);
    EXPECT_EQ(header.id, 255);
    // Nothing left over means the readers took exactly as many bytes as the writers produced.
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(FieldCodec, ZeroCountLeavesTheTargetAsItWas) {
    // Four zero bytes make two counts of zero, one for each of the two reads.
    const unsigned char zero[] = {0x00, 0x00, 0x00, 0x00};
    ds::memory_istream in(zero, sizeof zero);
    std::string text = "k";
    std::wstring wide = L"w";
    ds::get_string(in, text);
    ds::get_wstring(in, wide);
    EXPECT_EQ(text, "k");
    EXPECT_EQ(wide, L"w");
    // a non-empty count replaces the old content
    const unsigned char one[] = {0x00, 0x01, 'z'};
    ds::memory_istream in2(one, sizeof one);
    ds::get_string(in2, text);
    EXPECT_EQ(text, "z");
}

TEST(FieldCodec, OverlongStringsThrowBeforeAnyByte) {
    counting_ostream s;
    EXPECT_THROW(ds::put_string(s, std::string(65536, 'a')), ds::exception);
    EXPECT_THROW(ds::put_wstring(s, std::wstring(65536, L'a')), ds::exception);
    // The id and the point are written before the name is checked, so a refused name leaves 4 + 4
    // bytes of a started record in the stream. The two plain strings above add nothing to the sum.
    EXPECT_THROW(ds::put_mouse_entry(s, ds::ps::mouse_entry(1, {0, 0}, std::wstring(70000, L'a'))), ds::exception);
    EXPECT_EQ(s.written, 8u) << "only the id and the point of the mouse entry went out";
    // With a four-byte wchar_t, 0x1F600 does not fit a 16-bit unit. It comes after "ab", so the
    // zero total proves that all units are checked before the count goes out.
    if (sizeof(wchar_t) == 4) {
        counting_ostream t;
        const std::wstring astral(1, static_cast<wchar_t>(0x1F600));
        EXPECT_THROW(ds::put_wstring(t, L"ab" + astral), ds::exception);
        EXPECT_EQ(t.written, 0u);
    }
    EXPECT_EQ(written([](auto& o) { ds::put_string(o, std::string(65535, 'a')); }).size(), 65537u);
}

TEST(FieldCodec, ShortInputThrowsAndLeavesStringsUnchanged) {
    // each prefix of a valid record stops with the stream's exception
    const bytes entry = {0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x42, 0x00, 0x43, 0x00};
    // The record has 14 bytes and n stops at 13. From n = 10 on the count of 2 is readable but its
    // units are cut off, and the name must still be the old one.
    for (std::size_t n = 0; n < entry.size(); ++n) {
        ds::memory_istream in(entry.data(), n);
        ds::ps::mouse_entry e(0, {0, 0}, L"old");
        EXPECT_THROW(ds::get_mouse_entry(in, e), ds::exception) << n;
        EXPECT_EQ(e.name, L"old") << n;
    }
    const unsigned char claims_more[] = {0xFF, 0xFF, 'a', 'b'};
    ds::memory_istream in(claims_more, sizeof claims_more);
    std::string text = "old";
    EXPECT_THROW(ds::get_string(in, text), ds::exception);
    EXPECT_EQ(text, "old");
    const unsigned char three[] = {1, 2, 3};
    std::uint32_t v = 0;
    ds::length_and_id h;
    // One byte short in both cases: a u32 needs four, a length and id needs two plus one.
    ds::memory_istream s3(three, 3), s2(three, 2);
    EXPECT_THROW(ds::get_u32(s3, v), ds::exception);
    EXPECT_THROW(ds::get_length_and_id(s2, h), ds::exception);
    EXPECT_EQ(s3.remaining(), 3u) << "a short read consumes nothing";
}

} // namespace
