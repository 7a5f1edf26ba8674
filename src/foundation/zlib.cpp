/*
 * Inflates a zlib stream held in memory into a vector that grows by one step at a time up to a
 * cap. The z_stream carries the position between rounds, and each way out after a successful
 * inflateInit() passes through inflateEnd(), directly or in fail().
 */
#include "foundation/zlib.hpp"
#include "foundation/exception.hpp"

#include <iostream>

#include <zlib.h>

namespace zlib {

namespace {
// The stream is ended before the throw because z_stream has no destructor to free zlib's state.
[[noreturn]] void fail(z_stream& z, int code) {
    inflateEnd(&z);
    switch (code) {
    case Z_NEED_DICT: throw ds::exception(L"zlib: Z_NEED_DICT error!");
    case Z_STREAM_ERROR: throw ds::exception(L"zlib: Z_STREAM_ERROR!");
    case Z_DATA_ERROR: throw ds::exception(L"zlib: Z_DATA_ERROR!");
    case Z_MEM_ERROR: throw ds::exception(L"zlib: Z_MEM_ERROR!");
    case Z_BUF_ERROR: throw ds::exception(L"zlib: Z_BUF_ERROR!");
    default: throw ds::exception(L"zlib error!");
    }
}
} // namespace

std::size_t uncompress(const std::uint8_t* begin, const std::uint8_t* end, std::vector<std::uint8_t>& out,
                       std::size_t limit) {
    out.clear();
    if (begin == end) {
        std::cerr << "warning: zlib::uncompress() empty range given!\n";
        return 0;
    }
    const std::size_t in_size = static_cast<std::size_t>(end - begin);
    out.resize(uncompress_step < limit ? uncompress_step : limit);
    z_stream z{};
    // avail_in is 32 bits: the logo is collected from 16-bit packets and never comes close
    z.next_in = const_cast<Bytef*>(begin);
    z.avail_in = static_cast<uInt>(in_size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflateInit(&z) != Z_OK) {
        out.clear();
        throw ds::exception(L"zlib: inflateInit() failed!");
    }
    for (;;) {
        // Truncated input ends here as Z_BUF_ERROR: with the input used up, a further call can
        // make no progress.
        const int r = inflate(&z, Z_SYNC_FLUSH);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK) {
            out.clear();
            fail(z, r);
        }
        if (z.avail_out == 0) {
            if (out.size() >= limit) {
                inflateEnd(&z);
                out.clear();
                throw ds::exception(L"zlib: output larger than 16 MiB!");
            }
            const std::size_t done = z.total_out;
            // The last step is cut to the limit: with a limit of 2.5 MiB the sizes are 1, 2 and
            // 2.5 MiB.
            const std::size_t grown = out.size() + uncompress_step < limit ? out.size() + uncompress_step : limit;
            out.resize(grown);
            // The resize may have moved the storage, so the write position is rebuilt from the new
            // data() and the bytes already produced.
            z.next_out = out.data() + done;
            z.avail_out = static_cast<uInt>(out.size() - done);
        }
    }
    const std::size_t produced = z.total_out;
    inflateEnd(&z);
    // only what was inflated: the bytes past it were never written
    out.resize(produced);
    return produced;
}

} // namespace zlib
