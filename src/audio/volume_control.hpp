#pragma once
// The speakers' mute switch (the first mixer) and the wave-out volume, for the player's panel.
#include <cstdint>
#include <memory>
#include <optional>

namespace ds::audio {

// percent 0-100 to the device's value of one channel (0-65535), and back (the louder channel)
std::uint16_t volume_to_device(int percent);
int volume_from_device(std::uint32_t both_channels);

class volume_control {
public:
    // finds the speakers' line and its mute control; without them the control is unavailable
    volume_control();
    ~volume_control();
    volume_control(const volume_control&) = delete;
    volume_control& operator=(const volume_control&) = delete;

    bool available() const;
    // nothing when unavailable; a refusal throws ds::exception "Could not mute"
    void mute(bool on);
    // true when unavailable; a refusal throws ds::exception "Could not get mute state"
    bool is_muted();
    // Of the first device, or of the open player's where the system wants a handle (a player
    // opened later takes it). False when it could not be set now.
    bool set_volume(int percent);
    // empty when the device has no volume to report
    std::optional<int> volume();

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace ds::audio
