#pragma once
// The main loop's wait between two turns that have nothing to do: it ends at the first window
// message (sent, posted, input, timer), when one of the links' sockets has bytes or closes (or,
// watched for writing, connects or takes bytes), or when the time is up, whichever comes first.
#include "connection/socket.hpp"

#include <cstdint>
#include <vector>

namespace ds {

void wait_for_input(const std::vector<socket_watch>& sockets, std::uint32_t ms);

} // namespace ds
