/*
 * Answers every settings call as if nothing were stored: reads find nothing, writes and deletions
 * are dropped, and protecting bytes yields no result.
 */
#include "foundation/ini.hpp"

namespace ds {

// No settings file and no per-user protection without Windows.
std::wstring ini_folder() { return std::wstring(); }
std::wstring ini_path() { return std::wstring(); }
std::wstring ini_read_string(const std::wstring&, const std::wstring&) { return std::wstring(); }
// The target keeps what the caller put there, so a default set beforehand survives.
void ini_read_string_into(const std::wstring&, const std::wstring&, std::wstring&) {}
void ini_read_narrow_string(const std::wstring&, const std::wstring&, std::string&) {}
bool ini_read_int(const std::wstring&, const std::wstring&, std::int32_t& target) {
    // Here the target is overwritten even though the read fails, so a default must be applied
    // after the call.
    target = 0;
    return false;
}
void ini_write_string(const std::wstring&, const std::wstring&, const std::wstring&) {}
void ini_write_narrow_string(const std::wstring&, const std::wstring&, const std::string&) {}
void ini_write_int(const std::wstring&, const std::wstring&, std::int32_t) {}
void ini_delete_key(const std::wstring&, const std::wstring&) {}
std::optional<std::string> protect_bytes(const std::string&) { return std::nullopt; }
std::optional<std::string> unprotect_bytes(const std::string&) { return std::nullopt; }

} // namespace ds
