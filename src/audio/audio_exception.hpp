#pragma once
// The sound's failures. audio_exception is only ever the base of the others.
#include "foundation/exception.hpp"

namespace ds::audio {

class audio_exception : public ds::exception {
protected:
    using ds::exception::exception;
};

// a capture or playback device refused
class wave_out_excpetion : public audio_exception {
public:
    using audio_exception::audio_exception;
};

// the Vorbis reader failed
class vorbis_player_excpetion : public audio_exception {
public:
    using audio_exception::audio_exception;
};

// the reader has no more samples
class end_of_vorbisfile_excpetion : public vorbis_player_excpetion {
public:
    end_of_vorbisfile_excpetion() : vorbis_player_excpetion(L"vorbis file EOF") {}
};

} // namespace ds::audio
