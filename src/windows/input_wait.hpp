#pragma once
// The main loop's wait between two turns that have nothing to do: it ends at the first window
// message (sent, posted, input, timer), when one of the links' sockets has bytes or closes, or
// when the time is up, whichever comes first.
#include "connection/socket.hpp"

#include <cstdint>
#include <vector>

namespace ds {

void wait_for_input(const std::vector<native_socket>& sockets, std::uint32_t ms);

} // namespace ds
