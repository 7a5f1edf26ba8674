// zv_ppmd c|d INPUT OUTPUT: compresses or decompresses one file as one stream and prints the
// time and speed, to set the codec beside other PPMd implementations on the same data.
#include "engine/ppmd.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4 || (argv[1][0] != 'c' && argv[1][0] != 'd')) {
        std::fprintf(stderr, "usage: zv_ppmd c|d INPUT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zv_ppmd: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const unsigned char*>(data.data());
    zbk::raw_vector<unsigned char> out;
    const auto t0 = std::chrono::steady_clock::now();
    if (argv[1][0] == 'c') ppmd::compress(begin, begin + data.size(), out);
    else ppmd::uncompress(begin, begin + data.size(), out);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    const double mb = double(argv[1][0] == 'c' ? data.size() : out.size()) / 1e6;
    std::printf("%s %zu -> %zu bytes in %.3f s: %.2f MB/s (of uncompressed data)\n",
                argv[1][0] == 'c' ? "compressed" : "decompressed", data.size(), out.size(), s, mb / s);
    return 0;
}
