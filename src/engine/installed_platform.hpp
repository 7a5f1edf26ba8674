#pragma once
// Where a machine's platform is kept: the program's start-up (or a test) installs it, each new
// machine takes a copy, from any thread, with what every machine needs made good: no recorder,
// the connection manager's session.
#include "engine/session_access.hpp"
#include "engine/session_recorder_link.hpp"

#include <mutex>
#include <utility>

namespace ds {

template <class Platform> class installed_platform {
public:
    void set(Platform platform) {
        std::lock_guard<std::mutex> lock(mutex_);
        platform_ = std::move(platform);
    }

    Platform get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        Platform p = platform_;
        if (!p.recorder) p.recorder = &no_recorder;
        if (!p.session) p.session = connection_session();
        return p;
    }

private:
    mutable std::mutex mutex_;
    Platform platform_;
};

} // namespace ds
