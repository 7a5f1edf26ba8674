#pragma once
// A small layer over the registry of the current user: the recording-file association and the
// system proxy settings are all the program keeps or reads there.
#include "foundation/exception.hpp"

#include <windows.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ds::system::registry {

class registry_exception : public ds::exception {
public:
    using ds::exception::exception;
};

REGSAM to_access_mask(int kind);
int to_data_kind(DWORD type);

// A value read from the registry, held by its kind.
class value {
public:
    using holder = std::variant<std::monostate, std::vector<unsigned char>, std::uint32_t, std::wstring,
                                std::vector<std::wstring>, std::uint64_t>;
    value(int kind, holder data) : kind_(kind), data_(std::move(data)) {}
    int kind() const { return kind_; }
    // asking for another kind than the one stored throws registry_exception
    std::uint32_t as_number() const { return get<std::uint32_t>(); }
    std::uint64_t as_number64() const { return get<std::uint64_t>(); }
    const std::wstring& as_string() const { return get<std::wstring>(); }
    const std::vector<std::wstring>& as_strings() const { return get<std::vector<std::wstring>>(); }
    const std::vector<unsigned char>& as_bytes() const { return get<std::vector<unsigned char>>(); }

private:
    template <class T> const T& get() const {
        if (const T* p = std::get_if<T>(&data_)) return *p;
        throw registry_exception(L"Registry value holds another kind of data");
    }
    int kind_;
    holder data_;
};

class key {
public:
    explicit key(const std::wstring& path, int access_kind = 7); // HKEY_CURRENT_USER\path
    key(HKEY handle, std::wstring path, int access_kind) : handle_(handle), path_(std::move(path)), access_(access_kind) {}
    key(key&& other) noexcept;
    key& operator=(key&&) = delete;
    key(const key&) = delete;
    ~key();

    void close();
    // kind -1 takes whatever is stored; another kind than the stored one throws
    value query(const std::wstring& name, int kind = -1) const;
    HKEY handle() const { return handle_; }
    const std::wstring& path() const { return path_; }

private:
    HKEY handle_ = nullptr;
    std::wstring path_;
    int access_ = 7;
};

key open_current_user_key(const std::wstring& path, int access_kind);
key create_key(const key& parent, const std::wstring& name);
void set_string_value(const key& k, const std::wstring& name, const std::wstring& text);

// "the message of the code" for registry failures, which return their code instead of setting it
std::wstring error_text(LONG code);

} // namespace ds::system::registry

namespace ds {
// ".zvtrec" opens with this program; written at every start.
void register_recording_file_type();
}
