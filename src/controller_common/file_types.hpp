#pragma once
// Whether a received file may be opened with the shell or is only shown in its folder. Opening
// hands the file to whatever the system associates with its type, and many types run code: only a
// type the system vouches for is opened.
#include <functional>
#include <string>

namespace ds::cc {

// The type of a file as Windows resolves its name: the last part of the path without a drive or
// an alternate data stream ("x.exe:s", "x.exe::$DATA" are x.exe) and without trailing dots and
// blanks, then its extension with the dot, lower case (".exe"). Empty when there is none.
std::wstring file_type_of(const std::wstring& path);

// A type known to run code when it is opened (programs, scripts, links, installers, add-ins,
// registry and settings files): the floor beneath what the system says of a type.
bool is_executable_type(const std::wstring& path);

// What the system says of a type (".pdf"): whether its own check calls the type dangerous, and
// whether a program is associated to open it.
struct type_facts {
    bool dangerous = true;
    bool opens = false;
};
using type_facts_source = std::function<type_facts(const std::wstring& type)>;

// True when the file may be opened: it has a type, neither the type nor the one the shell reads
// from the name (which runs on past a stream's colon: "x.txt:a.exe") is a known running one, and
// the system, asked about the type, neither calls it dangerous nor lacks a program for it.
// Without a source nothing is vouched for.
bool may_open_received(const std::wstring& path, const type_facts_source& system);

} // namespace ds::cc
