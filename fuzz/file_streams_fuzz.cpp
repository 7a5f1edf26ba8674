// A recording or audio file read through the file streams: every read stays within what the
// file holds. The input is the file; its own bytes choose the next read.
#include "foundation/exception.hpp"
#include "qvs/fstream.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// A folder of this process's own (several runs may share the machine), gone at exit.
std::string folder;
std::string file_name;

void remove_folder() {
    std::remove(file_name.c_str());
    ::rmdir(folder.c_str());
}

std::wstring private_file() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_file_streams.XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    file_name = folder + "/file.bin";
    std::atexit(remove_folder);
    return std::wstring(file_name.begin(), file_name.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::wstring path = private_file();
    static std::stringstream quiet;
    std::cout.rdbuf(quiet.rdbuf());
    quiet.str(std::string());
    try {
        {
            qvs::ofstream out(false, path);
            out.write(size, data);
        }
        qvs::ifstream in(path);
        zbk::raw_vector<unsigned char> op;
        std::size_t consumed = 0;
        while (in.read(1, op)) {
            if (op.size() != 1) __builtin_trap();
            consumed += 1;
            std::uint16_t u16 = 0;
            std::uint32_t u32 = 0;
            std::uint64_t u64 = 0;
            ds::sp::recording_header header;
            std::wstring name;
            switch (op[0] % 6) {
            case 0: in.read(u16); break;
            case 1: in.read(u32); break;
            case 2: in.read(u64); break;
            case 3: in.read(header); break;
            case 4:
                in.read(name);
                for (wchar_t c : name)
                    if (c == L'\n' || static_cast<std::uint32_t>(c) > 0xFF) __builtin_trap();
                break;
            default: {
                // a size from the file, as the player's items carry one
                in.read(u32);
                zbk::raw_vector<unsigned char> body;
                if (in.read(u32, body)) {
                    if (body.size() > u32 || body.size() > size - consumed) __builtin_trap();
                    consumed += body.size();
                }
                continue;
            }
            }
        }
    } catch (const ds::exception&) {
    }
    std::remove(file_name.c_str());
    return 0;
}
