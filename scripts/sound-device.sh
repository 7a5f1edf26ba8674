# Sourced by wine-harness.sh and run.sh: the sound device their Wine programs get.

# null_sound_device DIR: a null ALSA device under DIR/xdg, named through XDG_CONFIG_HOME, so that
# winmm finds one waveIn and one waveOut and the mixers (capture gives silence)
null_sound_device() {
    export XDG_CONFIG_HOME="$1/xdg"
    mkdir -p "$XDG_CONFIG_HOME/alsa"
    printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$XDG_CONFIG_HOME/alsa/asoundrc"
}
