#pragma once
// The presenter's share switches: the grabber holds them, the rules and the drawing read them.
// They lie this low so that the chooser's window can show them without including the engine.

namespace ds::grab {

struct share_switches {
    bool desktop = false;
    bool taskbar = false;
    bool new_apps = false;
    bool transparent = false;
    bool own = false;
    bool modern_ui = false;
    bool both_monitors = true;
    bool secondary_monitor = false;
    friend bool operator==(const share_switches& a, const share_switches& b) {
        return a.desktop == b.desktop && a.taskbar == b.taskbar && a.new_apps == b.new_apps &&
               a.transparent == b.transparent && a.own == b.own && a.modern_ui == b.modern_ui &&
               a.both_monitors == b.both_monitors && a.secondary_monitor == b.secondary_monitor;
    }
    friend bool operator!=(const share_switches& a, const share_switches& b) { return !(a == b); }
};

} // namespace ds::grab
