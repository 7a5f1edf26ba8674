/*
 * Wraps registry keys of the current user in an owning handle and uses them for two jobs: tying
 * recording files to this program and finding the system's proxy. Access rights and data types are
 * passed around as small numbers, which to_access_mask and to_data_kind match to the Windows
 * constants. Opening, creating and querying throw on failure. Registration lets such errors reach
 * its caller, while both proxy readers turn a ds::exception into a line on the error stream and
 * report no proxy.
 */
#include "windows/registry.hpp"

#include "foundation/system_info.hpp"
#include "windows/system.hpp"

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

namespace ds::system::registry {

// The kind is an index into this table, so the order of the entries is part of the interface: 0
// asks for full access, 7 for KEY_READ. Reordering them would silently change the rights of every
// caller that passes a number.
REGSAM to_access_mask(int kind) {
    static const REGSAM masks[] = {KEY_ALL_ACCESS, KEY_CREATE_LINK, KEY_CREATE_SUB_KEY, KEY_ENUMERATE_SUB_KEYS,
                                   KEY_EXECUTE,    KEY_NOTIFY,      KEY_QUERY_VALUE,    KEY_READ,
                                   KEY_SET_VALUE,  KEY_WOW64_32KEY, KEY_WOW64_64KEY,    KEY_WRITE};
    if (kind < 0 || kind >= static_cast<int>(sizeof masks / sizeof masks[0]))
        throw registry_exception(L"Unknown security mask specified");
    return masks[kind];
}

// These numbers are the project's own and differ from the Windows ones: REG_SZ is 1 in Windows but
// 10 here. key::query switches on the same numbers, so both must change together.
int to_data_kind(DWORD type) {
    switch (type) {
    case REG_NONE: return 7;
    case REG_SZ: return 10;
    case REG_EXPAND_SZ: return 4;
    case REG_BINARY: return 1;
    case REG_DWORD: return 2;
    case REG_DWORD_BIG_ENDIAN: return 3;
    case REG_LINK: return 5;
    case REG_MULTI_SZ: return 6;
    case REG_QWORD: return 8;
    default: throw registry_exception(L"Unknown registry data type specified");
    }
}

// Falls back to the bare number when Windows has no text for the code, so that building an error
// message does not itself throw a ds::exception.
std::wstring error_text(LONG code) {
    try {
        return ds::system_error_text(static_cast<DWORD>(code));
    } catch (const ds::exception&) {
        return L"system error " + std::to_wstring(code);
    }
}

key::key(const std::wstring& path, int access_kind) : path_(path), access_(access_kind) {
    const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, to_access_mask(access_kind), &handle_);
    if (rc != ERROR_SUCCESS) {
        handle_ = nullptr;
        throw registry_exception(error_text(rc));
    }
}

key::key(key&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)), access_(other.access_) {
    // The source gives up the handle, otherwise both destructors would close it.
    other.handle_ = nullptr;
}

key::~key() {
    if (handle_) RegCloseKey(handle_);
}

void key::close() {
    if (!handle_) return;
    const LONG rc = RegCloseKey(handle_);
    // Cleared before the possible throw, so the destructor does not close the same handle again. A
    // second close() simply returns.
    handle_ = nullptr;
    if (rc != ERROR_SUCCESS) throw registry_exception(error_text(rc));
}

namespace {
std::wstring wide_from_bytes(const unsigned char* data, DWORD size) {
    // Counts whole characters only; an odd last byte is dropped.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(&text[0], data, text.size() * sizeof(wchar_t));
    return text;
}
} // namespace

// Reads a value and converts it by its stored type. A negative kind accepts any type, while
// another kind must match the stored one or the call throws. Data larger than the 65535-byte
// buffer makes the Windows call fail, and that throws too.
value key::query(const std::wstring& name, int kind) const {
    std::vector<unsigned char> buffer(65535);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buffer.size());
    const LONG rc = RegQueryValueExW(handle_, name.c_str(), nullptr, &type, buffer.data(), &size);
    if (rc != ERROR_SUCCESS) throw registry_exception(error_text(rc));
    int stored;
    try {
        stored = to_data_kind(type);
    } catch (const registry_exception&) {
        throw registry_exception(L"Got unknown registry data type from RegQueryValueEx");
    }
    if (kind >= 0 && kind != stored) throw registry_exception(L"Registry value holds another kind of data");
    const unsigned char* d = buffer.data();
    switch (stored) {
    case 1: return value(stored, std::vector<unsigned char>(d, d + size));
    case 2:
    case 3: {
        if (size < 4) throw registry_exception(L"Registry value is too short for its type");
        // Kind 2 is stored low byte first and kind 3 high byte first: 10 00 00 00 and 00 00 00 10
        // (hex) both give 16.
        std::uint32_t n = stored == 2 ? std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24
                                      : std::uint32_t(d[3]) | std::uint32_t(d[2]) << 8 | std::uint32_t(d[1]) << 16 | std::uint32_t(d[0]) << 24;
        return value(stored, n);
    }
    case 8: {
        if (size < 8) throw registry_exception(L"Registry value is too short for its type");
        std::uint64_t n = 0;
        // Starts at the highest byte, since the value is stored low byte first: 01 02 followed by
        // six zeros gives 0x0201, or 513.
        for (int i = 7; i >= 0; --i) n = n << 8 | d[i];
        return value(stored, n);
    }
    case 4:
    case 5:
    case 10: {
        std::wstring text = wide_from_bytes(d, size); // stored strings need not end in a NUL
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return value(stored, std::move(text));
    }
    case 6: {
        std::vector<std::wstring> list;
        const std::wstring all = wide_from_bytes(d, size);
        std::size_t start = 0;
        // The items are separated by NULs and an empty item ends the list: a, NUL, b, NUL, NUL
        // gives a and b. Data that stops without its final NULs still yields its last item.
        while (start < all.size()) {
            const std::size_t end = all.find(L'\0', start);
            const std::wstring item = all.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            if (item.empty()) break;
            list.push_back(item);
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        return value(stored, std::move(list));
    }
    default: return value(stored, std::monostate());
    }
}

key open_current_user_key(const std::wstring& path, int access_kind) { return key(path, access_kind); }

key create_key(const key& parent, const std::wstring& name) {
    HKEY created = nullptr;
    const LONG rc = RegCreateKeyExW(parent.handle(), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ENUMERATE_SUB_KEYS | KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &created, nullptr);
    if (rc != ERROR_SUCCESS) throw registry_exception(L"Error while creating key");
    // The new key object takes over the handle and closes it. Its path is the parent's plus the
    // name, such as Software\Classes\.zvtrec.
    return key(created, parent.path() + L"\\" + name, 0);
}

void set_string_value(const key& k, const std::wstring& name, const std::wstring& text) {
    // The size is in bytes and includes the terminating NUL: the 10 characters of zvtrecfile are
    // written as 22 bytes.
    RegSetValueExW(k.handle(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

} // namespace ds::system::registry

namespace ds {

namespace reg = ds::system::registry;

// Points the extension at a file type, then gives that type its open command and icon, all under
// the current user's classes. A failure to open or create a key throws and leaves the keys made so
// far in place.
void register_recording_file_type() {
    const std::wstring exe = window_exe_name(GetCurrentProcessId());
    // created when missing: a fresh profile need not have its own classes key yet
    HKEY classes_handle = nullptr;
    const LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    reg::to_access_mask(0), nullptr, &classes_handle, nullptr);
    if (rc != ERROR_SUCCESS) throw reg::registry_exception(reg::error_text(rc));
    reg::key classes(classes_handle, L"Software\\Classes", 0);
    reg::key extension = reg::create_key(classes, L".zvtrec");
    reg::set_string_value(extension, L"", L"zvtrecfile");
    reg::key file_type = reg::create_key(classes, L"zvtrecfile");
    reg::key shell = reg::create_key(file_type, L"shell");
    reg::key open = reg::create_key(shell, L"open");
    reg::key command = reg::create_key(open, L"command");
    // the argument is quoted: a recording path with blanks must arrive as one argument
    reg::set_string_value(command, L"", L"\"" + exe + L"\" \"%1\"");
    reg::key icon = reg::create_key(file_type, L"DefaultIcon");
    // The number after the comma is a zero-based icon index, so this picks the executable's second
    // icon.
    reg::set_string_value(icon, L"", L"\"" + exe + L"\",1");
    // Closed by hand because close() reports an error, which the destructor would swallow. If one
    // throws, the destructors still release the remaining keys.
    icon.close();
    command.close();
    open.close();
    shell.close();
    file_type.close();
    extension.close();
    classes.close();
}

namespace {
const wchar_t internet_settings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// nothing when the proxy is off; throws registry_exception (or ds::exception for a host that
// cannot be narrowed)
std::optional<std::pair<std::string, std::uint16_t>> read_system_proxy() {
    reg::key k(internet_settings, 7);
    // A missing ProxyEnable value is not taken as off: query throws, and the callers log it and go
    // on without a proxy.
    if (k.query(L"ProxyEnable").as_number() == 0) {
        k.close();
        return std::nullopt;
    }
    const std::wstring server = k.query(L"ProxyServer").as_string();
    auto result = parse_proxy_server(server, std::wcout);
    k.close();
    return result;
}
} // namespace

// Null covers both a proxy that is switched off and settings that could not be read; only the
// second writes a message.
std::shared_ptr<proxy_settings> read_proxy_settings_from_registry() {
    try {
        const auto proxy = read_system_proxy();
        if (!proxy) return nullptr;
        auto settings = std::make_shared<proxy_settings>();
        settings->host = proxy->first;
        settings->port = proxy->second;
        return settings;
    } catch (const ds::exception& e) {
        std::wcerr << e.message << L"\n";
        return nullptr;
    }
}

system_proxy_info::system_proxy_info() {
    try {
        const auto proxy = read_system_proxy();
        if (!proxy) return;
        host = proxy->first;
        port = proxy->second;
        // Set last, so found is true only once host and port are filled in.
        found = true;
    } catch (const ds::exception& e) {
        std::wcerr << e.message << L"\n";
    }
}

} // namespace ds
