/*
 * Holds the installed guest platform for the process and hands it out by value.
 */
#include "engine/guest/guest_platform.hpp"

#include "engine/installed_platform.hpp"

namespace ds {

namespace {
installed_platform<guest_platform> installed;
} // namespace

void set_guest_platform(guest_platform platform) { installed.set(std::move(platform)); }

guest_platform get_guest_platform() { return installed.get(); }

} // namespace ds
