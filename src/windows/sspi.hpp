#pragma once
// NTLM through the Windows Security Support Provider Interface, loaded at run time from
// secur32.dll (security.dll on NT 4). Without the module or its function table the context is
// still made; its steps then fail with ds::http_exception, as do all SSPI failures.
#include "connection/proxy_auth.hpp"
#include "connection/exceptions.hpp"

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include <string>
#include <vector>

namespace ds {

class sspi_ntlm_context : public ntlm_context, protected log_source {
public:
    sspi_ntlm_context(const proxy_credentials& credentials, const std::wstring& name);
    ~sspi_ntlm_context() override;
    sspi_ntlm_context(const sspi_ntlm_context&) = delete;
    sspi_ntlm_context& operator=(const sspi_ntlm_context&) = delete;

    // Empty user: the logged-on user's own credentials.
    std::vector<unsigned char> type1_token() override;
    std::vector<unsigned char> type3_token(const std::vector<unsigned char>& challenge) override;

    bool loaded() const { return table_ != nullptr; }
    // the package's largest token, known after the first step
    unsigned long max_token() const { return max_token_; }

private:
    void release();
    void require_table() const;

    proxy_credentials credentials_;
    HMODULE module_ = nullptr;
    PSecurityFunctionTableA table_ = nullptr;
    std::wstring load_error_;
    CredHandle credentials_handle_{};
    CtxtHandle context_{};
    bool have_credentials_ = false;
    bool have_context_ = false;
    unsigned long max_token_ = 0;
    // SSPI reads the identity's texts; they live as long as the handles
    std::string user_, domain_, password_;
    SEC_WINNT_AUTH_IDENTITY_A identity_{};
};

} // namespace ds
