// The non-Windows build's NTLM context: there is no security interface to ask, so every NTLM
// step fails, and only a proxy that insists on NTLM stays out of reach.
#include "connection/proxy_auth.hpp"

#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

namespace ds {

namespace {

class unavailable_ntlm_context : public ntlm_context {
public:
    std::vector<unsigned char> type1_token() override { throw failure(); }
    std::vector<unsigned char> type3_token(const std::vector<unsigned char>&) override { throw failure(); }

private:
    static http_exception failure() {
        return http_exception(L"NTLM proxy authentication needs the Windows security interface");
    }
};

} // namespace

std::unique_ptr<ntlm_context> make_ntlm_context(const proxy_credentials&, const std::wstring&) {
    return std::make_unique<unavailable_ntlm_context>();
}

} // namespace ds
