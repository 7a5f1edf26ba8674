#pragma once
// The host's coding of one reduced stripe, timed by stage: rect encoding in place over the
// markers, then PPMd into `compressed`.
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"

#include <chrono>
#include <cstdint>

namespace zv_bench {

struct stripe_coding_ms {
    double rect = 0, ppmd = 0;
};

inline stripe_coding_ms code_stripe(std::uint32_t* markers, std::uint32_t width, std::uint32_t rows,
                                    zbk::raw_vector<unsigned char>& compressed) {
    using clock_type = std::chrono::steady_clock;
    const auto ms = [](clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    auto* bytes = reinterpret_cast<unsigned char*>(markers);
    const auto t0 = clock_type::now();
    ds::rect_encoding enc(width, rows);
    const std::size_t size = enc.encode(markers, bytes);
    const auto t1 = clock_type::now();
    compressed.clear();
    ppmd::pin_stream in(bytes, bytes + size);
    ppmd::pout_stream out(compressed);
    ppmd::encoder().encode(in, out);
    const auto t2 = clock_type::now();
    return {ms(t1 - t0), ms(t2 - t1)};
}

} // namespace zv_bench
