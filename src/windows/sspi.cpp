/*
 * Produces the two client tokens of an NTLM login at a proxy through the SSPI function table,
 * which is fetched at run time. Construction only loads the module and its table and records a
 * failure; the token steps report it later by throwing. type1_token starts an exchange: it drops
 * old handles, learns the largest token size, acquires credentials and creates the security
 * context. type3_token carries that same context on with the proxy's challenge, so it has to
 * follow a successful type1_token on the same object.
 */
#include "windows/sspi.hpp"

#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <cstdio>

namespace ds {

namespace {

constexpr ULONG request_flags = ISC_REQ_CONFIDENTIALITY | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONNECTION; // 0x814

// SEC_E_INVALID_TOKEN reads 0x80090308 here: ten characters, which with the terminator fit the 16.
std::wstring status_text(SECURITY_STATUS status) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(status));
    return text;
}

const wchar_t* module_name() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 4)
        return L"security.dll";
    return L"secur32.dll";
}

// Keeps to the one exception type of the token steps; the failure text tells which of the three
// fields could not be converted.
std::string narrowed(const std::wstring& text, const wchar_t* failure) {
    try {
        return to_narrow(text);
    } catch (const ds::exception&) {
        throw http_exception(failure);
    }
}

// clear() alone leaves the characters in the buffer, and a plain memset of memory that is not read
// again may be optimized away.
void scrub(std::string& s) {
    if (!s.empty()) SecureZeroMemory(&s[0], s.size());
    s.clear();
}

} // namespace

sspi_ntlm_context::sspi_ntlm_context(const proxy_credentials& credentials, const std::wstring& name)
    : log_source(name + L" (ntlm)"), credentials_(credentials) {
    const wchar_t* dll = module_name();
    module_ = LoadLibraryW(dll);
    if (!module_) {
        load_error_ = std::wstring(L"NTLM: the security module ") + dll + L" could not be loaded";
        elog(load_error_ + L"\n");
        return;
    }
    const auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void*>(GetProcAddress(module_, "InitSecurityInterfaceA")));
    table_ = init ? init() : nullptr;
    if (!table_) {
        load_error_ = std::wstring(L"NTLM: ") + dll + L" has no security function table";
        elog(load_error_ + L"\n");
    }
}

// The order matters: release() calls through table_, which belongs to the module, so the module is
// unloaded last.
sspi_ntlm_context::~sspi_ntlm_context() {
    release();
    scrub(password_);
    if (module_) FreeLibrary(module_);
}

// The flags tell which handles exist and are cleared afterwards, so repeated calls free nothing
// twice. The context goes before the credentials it was made from.
void sspi_ntlm_context::release() {
    if (!table_) return;
    if (have_context_) table_->DeleteSecurityContext(&context_);
    if (have_credentials_) table_->FreeCredentialsHandle(&credentials_handle_);
    have_context_ = have_credentials_ = false;
}

void sspi_ntlm_context::require_table() const {
    if (!table_) throw http_exception(load_error_);
    // CompleteAuthToken is not demanded here; the steps test for it themselves when a status asks
    // for it.
    if (!table_->QuerySecurityPackageInfoA || !table_->AcquireCredentialsHandleA ||
        !table_->InitializeSecurityContextA || !table_->FreeCredentialsHandle || !table_->DeleteSecurityContext ||
        !table_->FreeContextBuffer)
        throw http_exception(L"NTLM: the security function table is incomplete");
}

std::vector<unsigned char> sspi_ntlm_context::type1_token() {
    require_table();
    release(); // a new exchange

    char package[] = "NTLM";
    PSecPkgInfoA info = nullptr;
    const SECURITY_STATUS queried = table_->QuerySecurityPackageInfoA(package, &info);
    if (queried != SEC_E_OK || !info) {
        elog(L"NTLM: QuerySecurityPackageInfo failed: " + status_text(queried) + L"\n");
        throw http_exception(L"NTLM: the security package is not available");
    }
    // Copied out before the structure goes back to SSPI, which allocated it.
    max_token_ = info->cbMaxToken;
    table_->FreeContextBuffer(info);
    // This size becomes the length of the output buffers in both steps, so zero and anything above
    // 1,048,576 bytes is refused before allocating.
    if (max_token_ == 0 || max_token_ > 1u << 20) throw http_exception(L"NTLM: the security package has no usable token size");

    const ntlm_user who = split_ntlm_user(credentials_.user);
    // Stays null for an empty user, which makes SSPI take the logged-on user; a configured
    // password or domain then plays no part.
    SEC_WINNT_AUTH_IDENTITY_A* identity = nullptr;
    if (!who.user.empty()) {
        user_ = narrowed(who.user, L"fehler 1");
        // Wiped first, because the assignment may switch to another buffer and leave an earlier
        // password in the old one.
        scrub(password_);
        password_ = narrowed(credentials_.password, L"fehler 2");
        domain_ = narrowed(who.domain, L"fehler 3");
        identity_ = {};
        // identity_ points into the three member strings. They may be rewritten here only because
        // release() has already freed the handles of the previous exchange.
        identity_.User = reinterpret_cast<unsigned char*>(&user_[0]);
        identity_.UserLength = static_cast<unsigned long>(user_.size());
        identity_.Domain = reinterpret_cast<unsigned char*>(domain_.empty() ? nullptr : &domain_[0]);
        identity_.DomainLength = static_cast<unsigned long>(domain_.size());
        identity_.Password = reinterpret_cast<unsigned char*>(password_.empty() ? nullptr : &password_[0]);
        identity_.PasswordLength = static_cast<unsigned long>(password_.size());
        identity_.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
        identity = &identity_;
    }

    TimeStamp expiry{};
    const SECURITY_STATUS acquired = table_->AcquireCredentialsHandleA(
        nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, identity, nullptr, nullptr, &credentials_handle_, &expiry);
    if (acquired != SEC_E_OK) {
        elog(L"NTLM: AcquireCredentialsHandle failed: " + status_text(acquired) + L"\n");
        throw http_exception(L"fehler");
    }
    // Set only after success, so that release() does not free a handle that was never acquired.
    have_credentials_ = true;

    std::vector<unsigned char> token(max_token_);
    // cbBuffer goes in as the capacity and comes back as the length written, to which the token is
    // cut at the end.
    SecBuffer out{static_cast<unsigned long>(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    char target[] = "";
    ULONG attributes = 0;
    const SECURITY_STATUS status = table_->InitializeSecurityContextA(
        &credentials_handle_, nullptr, target, request_flags, 0, 0, nullptr, 0, &context_, &out_desc, &attributes,
        &expiry);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_COMPLETE_AND_CONTINUE &&
        status != SEC_I_COMPLETE_NEEDED) {
        elog(L"NTLM: InitializeSecurityContext (type 1) failed: " + status_text(status) + L"\n");
        release();
        throw http_exception(L"fehler 4");
    }
    have_context_ = true;
    // Both COMPLETE statuses mean that the token is not finished until CompleteAuthToken has
    // worked on it.
    if ((status == SEC_I_COMPLETE_AND_CONTINUE || status == SEC_I_COMPLETE_NEEDED) && table_->CompleteAuthToken) {
        const SECURITY_STATUS completed = table_->CompleteAuthToken(&context_, &out_desc);
        if (completed != SEC_E_OK) {
            elog(L"NTLM: CompleteAuthToken failed: " + status_text(completed) + L"\n");
            release();
            throw http_exception(L"fehler 4");
        }
    }
    if (out.cbBuffer > token.size()) throw http_exception(L"fehler 4");
    token.resize(out.cbBuffer);
    return token;
}

std::vector<unsigned char> sspi_ntlm_context::type3_token(const std::vector<unsigned char>& challenge) {
    require_table();
    if (!have_context_ || !have_credentials_) throw http_exception(L"Bad logic in ntlm proxy code");
    // SecBuffer takes a non-const pointer, hence the copy of the challenge.
    std::vector<unsigned char> input(challenge);
    SecBuffer in{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 1, &in};
    std::vector<unsigned char> token(max_token_);
    SecBuffer out{static_cast<unsigned long>(token.size()), SECBUFFER_TOKEN, token.data()};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    char target[] = "";
    ULONG attributes = 0;
    TimeStamp expiry{};
    // context_ is both input and output, so the exchange goes on in place. After a failure the
    // handles stay until the next type1_token or the destructor.
    const SECURITY_STATUS status = table_->InitializeSecurityContextA(
        &credentials_handle_, &context_, target, request_flags, 0, 0, &in_desc, 0, &context_, &out_desc,
        &attributes, &expiry);
    // This is the last leg: a status asking for another round counts as a failure, and so does
    // SEC_I_COMPLETE_NEEDED when the table has no CompleteAuthToken.
    if (status == SEC_I_COMPLETE_NEEDED && table_->CompleteAuthToken) {
        const SECURITY_STATUS completed = table_->CompleteAuthToken(&context_, &out_desc);
        if (completed != SEC_E_OK) {
            elog(L"NTLM: CompleteAuthToken failed: " + status_text(completed) + L"\n");
            throw http_exception(L"fehler");
        }
    } else if (status != SEC_E_OK) {
        elog(L"NTLM: InitializeSecurityContext (type 3) failed: " + status_text(status) + L"\n");
        throw http_exception(L"fehler");
    }
    if (out.cbBuffer > token.size()) throw http_exception(L"fehler");
    token.resize(out.cbBuffer);
    return token;
}

std::unique_ptr<ntlm_context> make_ntlm_context(const proxy_credentials& credentials, const std::wstring& name) {
    return std::make_unique<sspi_ntlm_context>(credentials, name);
}

} // namespace ds
