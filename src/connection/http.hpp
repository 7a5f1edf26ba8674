#pragma once
// The CONNECT tunnel through an HTTP proxy: a polled state machine over the plain socket to the
// proxy, answering a demand for credentials with Basic or NTLM, until the proxy answers 200.
#include "connection/proxy_auth.hpp" // ds::proxy_credentials
#include "foundation/server_address.hpp"
#include "connection/socket_stream.hpp"
#include "foundation/logging.hpp"
#include "connection/exceptions.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ds {

class http : protected log_source {
public:
    enum state_type : std::int32_t {
        connecting = 0,
        connected = 1,
        sending_first_http_header = 2,
        waiting_for_first_http_response = 3,
        waiting_for_reconnect = 4,
        sending_http_header = 5,
        waiting_for_http_response = 6,
        ready = 7,
    };
    enum auth_kind : std::int32_t { auth_unknown = 0, auth_none = 1, auth_basic = 2, auth_ntlm = 3, auth_digest = 4 };

    // stream: over the socket to the proxy (not owned); name: the owner's
    // A target host with blanks or control characters is ds::http_exception.
    http(socket_stream& stream, const server_address& target, const server_address& proxy,
         const proxy_credentials& credentials, const std::wstring& name);
    // with a given NTLM context instead of the platform's
    http(socket_stream& stream, const server_address& target, const server_address& proxy,
         const proxy_credentials& credentials, const std::wstring& name, std::unique_ptr<ntlm_context> ntlm);
    ~http();
    http(const http&) = delete;
    http& operator=(const http&) = delete;

    // one step; failures are ds::http_exception (or derived)
    void process();
    bool is_ready() const { return state_ == ready; }
    // its next step goes on without waiting for the proxy: it sends, or its connect stands
    bool has_work_now() const;
    std::int32_t state() const { return state_; }
    std::int32_t auth_type() const { return auth_type_; }
    std::int32_t status() const { return status_; }
    std::int32_t ntlm_exchange_state() const { return ntlm_state_; }
    // the last complete answer header of the proxy
    const std::string& answer_header() const { return answer_; }

private:
    void go(std::int32_t next);
    void send_request();
    // true once a whole answer header has been read and handled
    bool read_answer();
    void handle_answer(const std::string& header);

    socket_stream& stream_;
    server_address target_;
    server_address proxy_;
    proxy_credentials credentials_;
    std::int32_t state_ = connecting;
    std::int32_t auth_type_ = auth_unknown;
    std::int32_t status_ = 0;
    std::int32_t ntlm_state_ = 0;
    std::unique_ptr<ntlm_context> ntlm_;
    std::vector<unsigned char> challenge_;
    std::string partial_;          // an answer header still incomplete
    std::string answer_;           // the last complete one
    proxy_answer last_;
    std::uint64_t body_to_skip_ = 0; // of a 407 on a connection that stays open
};

} // namespace ds
