// An offered file from a peer on its way to the disk and to the shell: its name off the wire made
// a plain name, that name in a folder of this run's own, the part file written block by block
// and renamed or removed, and the question whether the saved file may be opened, with the
// system's facts of its type taken from the input.
//
// The input: a control byte (bit 0 the system calls the type dangerous, bit 1 a program opens
// it, bit 2 a file of the chosen name is there already, bit 3 the last block is followed by the
// end, else the download is dropped), an opener byte (low nibble: so many part names are taken
// by somebody else's files just before the writer makes its own; bit 4: the opener then fails;
// bit 5: the writer's own opener instead, on the disk),
// the offered size (16 bits, low byte first), the name as the wire carries it (a 16-bit count,
// high byte first, then UTF-16 units, low byte first), then blocks (a length byte, the bytes).
//
// What must hold: the plain name is one a folder can hold and stays as it is when reduced again;
// the part files lie in the chosen folder; nothing but the part file is written, and nobody
// else's file (the others in the folder, the names taken meanwhile, those outside) is changed;
// the chosen name holds exactly the offered bytes after a finished download and is untouched
// after any other; the plain name has the offered name's type or none; a type that runs code is
// never opened, whatever the system says of it.
#include "controller_common/download_writer.hpp"
#include "controller_common/file_types.hpp"
#include "foundation/exception.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/stream.hpp"
#include "foundation/strings.hpp"
#include "foundation/text_direction.hpp"
#include "protocol/offered_file.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#define CHECK(condition)                                                                                                \
    do {                                                                                                               \
        if (!(condition)) __builtin_trap();                                                                            \
    } while (0)

// this run's folders: base/in is the folder the user chose, base/outside lies beside it
const fs::path& base() {
    static const fs::path made = [] {
        std::string pattern = (fs::temp_directory_path() / "zv_received_fuzz_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        const fs::path p = pattern;
        static const fs::path kept = p;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(kept, ignored);
        });
        return p;
    }();
    return made;
}

using listing = std::map<std::string, std::string>; // file name -> content

std::string content_of(const fs::path& p) {
    if (fs::is_directory(fs::symlink_status(p))) return "(folder)";
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

listing list(const fs::path& folder) {
    listing l;
    for (const auto& e : fs::directory_iterator(folder)) l[e.path().filename().string()] = content_of(e.path());
    return l;
}

void put(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
    if (!out) std::abort();
}

std::wstring upper(std::wstring s) {
    for (auto& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return s;
}

// the name is one Windows takes as a plain file in a folder
void check_plain(const std::wstring& name) {
    CHECK(!name.empty() && name.size() <= 255);
    CHECK(name != L"." && name != L"..");
    CHECK(name.back() != L'.' && name.back() != L' ' && name.front() != L' ');
    for (wchar_t c : name) {
        CHECK(c >= 0x20 && c != 0x7F && !ds::is_direction_mark(c));
        CHECK(std::wstring(L"\\/:<>\"|?*").find(c) == std::wstring::npos);
    }
    std::wstring stem = upper(name.substr(0, name.find(L'.')));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) CHECK(stem != device);
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0)) {
        const wchar_t d = stem[3];
        CHECK(!((d >= L'0' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3));
    }
    CHECK(ds::ps::safe_file_name(name) == name);
}

// The type of an offered name as its reduction to a plain name reads it: its last part, less the
// units that are dropped, with those replaced. The plain name has that type or none: no cut or
// other step may give it one of its own.
std::wstring offered_type(const std::wstring& offered) {
    const std::size_t slash = offered.find_last_of(L"\\/:");
    std::wstring kept;
    for (wchar_t c : offered.substr(slash == std::wstring::npos ? 0 : slash + 1)) {
        if (c < 0x20 || c == 0x7F || ds::is_direction_mark(c)) continue;
        kept += std::wstring(L"<>\"|?*").find(c) == std::wstring::npos ? c : L'_';
    }
    return ds::cc::file_type_of(kept);
}

// The open decision for a name as the shell and the file system may read it: a type that runs
// code under any reading of the name is never opened, whatever the facts; and what is opened was
// vouched for by the system, asked about the very type.
void check_open(const std::wstring& path, bool dangerous, bool opens) {
    std::vector<std::wstring> asked;
    const ds::cc::type_facts_source facts = [&](const std::wstring& type) {
        asked.push_back(type);
        return ds::cc::type_facts{dangerous, opens};
    };
    const bool opened = ds::cc::may_open_received(path, facts);
    const std::wstring type = ds::cc::file_type_of(path);
    if (opened) {
        CHECK(!dangerous && opens && !type.empty());
        CHECK(asked == std::vector<std::wstring>{type});
        CHECK(!ds::cc::is_executable_type(L"x" + type));
    }
    // the name as the file system resolves it, in other spellings of the same file
    const bool runs = ds::cc::is_executable_type(path);
    for (const std::wstring& same : {path + L".", path + L" . ", path + L"::$DATA", path + L":s", upper(path)})
        CHECK(ds::cc::is_executable_type(same) == runs);
    if (runs) CHECK(!opened);
    // the last part as the shell reads it: its extension runs on past a stream's colon
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring last = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind(L'.');
    if (dot != std::wstring::npos && ds::cc::is_executable_type(L"x" + last.substr(dot))) CHECK(!opened);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 8192) return 0;
    const std::uint8_t control = data[0], opener_plan = data[1];
    const std::uint64_t offered = data[2] | (std::uint32_t(data[3]) << 8);
    const bool dangerous = control & 1, opens = control & 2, existing = control & 4, finishing = control & 8;

    ds::memory_istream wire(data + 4, size - 4);
    std::wstring offered_name;
    try {
        ds::get_wstring(wire, offered_name);
    } catch (const ds::exception&) {
        return 0;
    }
    std::size_t at = size - wire.remaining();
    std::vector<std::string> blocks;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        blocks.emplace_back(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }

    // the decision on the name as it came, before it was made plain
    check_open(offered_name, dangerous, opens);

    const std::wstring name = ds::ps::safe_file_name(offered_name);
    check_plain(name);
    const std::wstring type = ds::cc::file_type_of(name);
    CHECK(type.empty() || type == offered_type(offered_name));
    check_open(name, dangerous, opens);

    const fs::path folder = base() / "in";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directory(folder);
    put(base() / "outside", "outside");
    put(folder / "other.txt", "other");
    const std::wstring path = ds::to_wide(folder.string()) + L"/" + name;
    // natively a path is made of units up to 0xFF: the others never reach the disk here
    std::optional<fs::path> target;
    try {
        target = fs::path(ds::to_narrow(path));
    } catch (const ds::exception&) {
    }
    if (target) {
        CHECK(target->parent_path() == folder);
        CHECK(target->filename() == fs::path(ds::to_narrow(name)));
        if (existing) put(*target, "theirs");
    }
    const listing before = list(folder);
    const listing outside_before = list(base());

    // the opener: part names in the folder only; some taken by other files first
    int taken = opener_plan & 0x0F;
    const bool refusing = opener_plan & 0x10;
    // bit 5: the writer's own opener, which makes the part file on the disk itself
    const bool own_opener = opener_plan & 0x20;
    std::vector<fs::path> asked, made;
    listing others_made;
    const ds::cc::download_writer::opener open = [&](const fs::path& p) -> std::unique_ptr<std::ostream> {
        asked.push_back(p);
        CHECK(p.parent_path() == folder);
        CHECK(!fs::exists(fs::symlink_status(p)));
        if (taken > 0) {
            --taken;
            const std::string theirs = "taken " + std::to_string(taken);
            put(p, theirs);
            others_made[p.filename().string()] = theirs;
            return nullptr;
        }
        if (refusing) return nullptr;
        auto out = std::make_unique<std::ofstream>(p, std::ios::binary);
        if (!*out) return nullptr;
        made.push_back(p);
        return out;
    };

    std::unique_ptr<ds::cc::download_writer> writer;
    bool refused = false;
    try {
        writer = std::make_unique<ds::cc::download_writer>(path, offered, own_opener ? ds::cc::download_writer::opener{} : open);
    } catch (const ds::exception&) {
        refused = true;
        CHECK(made.empty());
    }
    bool whole = false;
    std::string written;
    if (writer) {
        const fs::path part = ds::to_narrow(writer->part_path());
        CHECK(part.parent_path() == folder);
        CHECK(own_opener ? made.empty() : made.size() == 1 && part == made.back());
        CHECK(fs::is_regular_file(fs::symlink_status(part)) && !before.count(part.filename().string()));
        bool failed = false;
        for (const std::string& b : blocks) {
            try {
                writer->write(reinterpret_cast<const unsigned char*>(b.data()), b.size());
                written += b;
            } catch (const ds::cc::download_failed&) {
                failed = true;
                CHECK(written.size() + b.size() > offered);
                break;
            }
        }
        if (!failed && finishing) {
            try {
                writer->finish();
                whole = true;
            } catch (const ds::cc::download_failed&) {
            }
            CHECK(whole == (written.size() == offered));
        }
        writer.reset();
    }

    // what the folder holds now: the others' files as they were, the part file gone, the chosen
    // name the download's whole bytes or what it held before
    listing expected = before;
    for (const auto& [file, content] : others_made) expected[file] = content;
    if (whole) expected[target->filename().string()] = written;
    CHECK(list(folder) == expected);
    CHECK(list(base()) == outside_before);

    if (whole) check_open(path, dangerous, opens);

    // a writer that made no part file although the opener would have: only for a name that no
    // folder can hold, so the chosen name itself cannot be made in an empty one either
    if (refused && target && (own_opener || !refusing) && asked.size() < static_cast<std::size_t>(ds::cc::download_writer::part_name_tries)) {
        const fs::path probe = base() / "probe";
        fs::create_directory(probe);
        const bool made_there = static_cast<bool>(std::ofstream(probe / target->filename()));
        fs::remove_all(probe, ignored);
        CHECK(!made_there);
    }
    return 0;
}
