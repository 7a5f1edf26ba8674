// zv_ppmd c|d INPUT OUTPUT: compresses or decompresses one file as one stream and prints the
// time and speed, to set the codec beside other PPMd implementations on the same data.
// zv_ppmd stripes OUTPUT [PERCENT]: writes the rect-encoded stripes of one bench frame (16-bit
// colour, PERCENT of it changed against the base frame, 100 by default), one after the other.
// zv_ppmd inputs FOLDER: writes the four files the bench times beside 7zz there: text, rect
// stripes of a scattered 10 % change, the stripes of a whole picture, random bytes.
#include "engine/color.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"

#include "support/codec_bench_inputs.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Large pages for the big buffers, where the system gives them on request: whole-process
// timings on this kind of machine are otherwise much about first-touch page faults.
void hint_large_pages(void* p, std::size_t n) {
#if defined(__linux__)
    const std::uintptr_t large = 2u << 20, a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (a + large - 1) / large * large, last = (a + n) / large * large;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p, (void)n;
#endif
}

bool write_file(const std::string& path, const zv_test::byte_string& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return static_cast<bool>(out);
}

int write_stripes(const char* path, int percent) {
    const auto stripes = zv_test::bench_stripes(percent);
    std::printf("wrote %zu bytes of rect-encoded stripes\n", stripes.size());
    return write_file(path, stripes) ? 0 : 1;
}

// the files the bench times beside 7zz
int write_inputs(const std::string& folder) {
    const bool ok = write_file(folder + "/text.txt", zv_test::bench_text(std::size_t(1) << 20)) &&
                    write_file(folder + "/stripes.bin", zv_test::bench_scattered_stripes(8)) &&
                    write_file(folder + "/screen.bin", zv_test::bench_stripes(100)) &&
                    write_file(folder + "/random.bin", zv_test::bench_random(std::size_t(1) << 19));
    if (!ok) std::fprintf(stderr, "zv_ppmd: cannot write the inputs into %s\n", folder.c_str());
    return ok ? 0 : 1;
}

// Decoded bytes go to the file through a small buffer that is used again and again, as 7zz
// writes its output: decoding into one buffer of the whole output, every page of it would first
// be cleared by the system, which on this kind of machine costs as much as a fifth of the time of
// a stripes file.
int decompress_to_file(const unsigned char* begin, std::size_t size, const char* path) {
    struct file_sink final : ppmd::pstream_base {
        std::FILE* f;
        std::size_t n = 0, total = 0;
        bool failed = false;
        unsigned char buf[1 << 16];
        explicit file_sink(std::FILE* file) : f(file) {}
        int get() override { return -1; }
        void put(int b) override {
            buf[n++] = static_cast<unsigned char>(b);
            if (n == sizeof buf) flush();
        }
        void flush() {
            failed |= std::fwrite(buf, 1, n, f) != n;
            total += n;
            n = 0;
        }
    };
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "zv_ppmd: cannot write %s\n", path);
        return 1;
    }
    auto sink = std::make_unique<file_sink>(f);
    const auto t0 = std::chrono::steady_clock::now();
    ppmd::pin_stream in(begin, begin + size);
    ppmd::decoder decoder;
    decoder.decode(in, *sink);
    sink->flush();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool failed = sink->failed || std::fclose(f) != 0;
    std::printf("decompressed %zu -> %zu bytes in %.3f s: %.2f MB/s (of uncompressed data)\n", size, sink->total, s,
                double(sink->total) / 1e6 / s);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "stripes") return write_stripes(argv[2], argc > 3 ? std::atoi(argv[3]) : 100);
    if (argc == 3 && std::string(argv[1]) == "inputs") return write_inputs(argv[2]);
    if (argc != 4 || (argv[1][0] != 'c' && argv[1][0] != 'd')) {
        std::fprintf(stderr, "usage: zv_ppmd c|d INPUT OUTPUT, zv_ppmd stripes OUTPUT [PERCENT] or zv_ppmd inputs FOLDER\n");
        return 2;
    }
    // The input mapped from the file where the system can: read into fresh memory, every page of
    // it would first be cleared, a cost that a coder reading its input in chunks never pays.
    const unsigned char* begin = nullptr;
    std::size_t size = 0;
    zbk::raw_vector<unsigned char> data;
#if defined(__linux__)
    const int fd = open(argv[2], O_RDONLY);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
        void* m = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (m != MAP_FAILED) begin = static_cast<const unsigned char*>(m), size = static_cast<std::size_t>(st.st_size);
    }
    if (fd >= 0) close(fd);
#endif
    if (!begin) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "zv_ppmd: cannot read %s\n", argv[2]);
            return 1;
        }
        in.seekg(0, std::ios::end);
        data.reserve(static_cast<std::size_t>(in.tellg()));
        hint_large_pages(data.data(), data.capacity());
        data.resize(data.capacity());
        in.seekg(0);
        in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
        begin = data.data();
        size = data.size();
    }
    if (argv[1][0] == 'd') return decompress_to_file(begin, size, argv[3]);
    zbk::raw_vector<unsigned char> out;
    out.reserve(2 * size + 64);
    hint_large_pages(out.data(), out.capacity());
    const auto t0 = std::chrono::steady_clock::now();
    ppmd::compress(begin, begin + size, out);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    std::printf("compressed %zu -> %zu bytes in %.3f s: %.2f MB/s (of uncompressed data)\n", size, out.size(), s,
                double(size) / 1e6 / s);
    return 0;
}
