#pragma once
// The engine's surroundings on Windows, as the program's start-up installs them: for a host the
// screen grabber (with its control monitor), the participants' pointer windows and the
// presenter's input; for a guest the window display and the pointer position. The recorder and
// the session's links are left to their defaults.
#include "engine/guest/guest_platform.hpp"
#include "engine/host/host_platform.hpp"
#include "windows/display/waiting_notice.hpp"

namespace ds {

host_platform windows_host_platform();
// each display waits behind the notice `notices` makes (none without it)
guest_platform windows_guest_platform(waiting_notice_factory notices = {});

} // namespace ds
