/*
 * Speaks a text through the default SAPI voice and blocks the caller until it is done; COM is
 * opened and closed around each call, and failures produce no speech.
 */
#include "windows/critical_section.hpp"

#include <iostream>

#include <windows.h>
#include <sapi.h>

namespace ds {

void Text_to_speech(const wchar_t* text) {
    if (FAILED(CoInitialize(nullptr))) {
        std::wcerr << L"Text_to_speech: Error to intiliaze COM\n";
        return;
    }
    ISpVoice* voice = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice, reinterpret_cast<void**>(&voice))) &&
        voice) {
        voice->Speak(text, 0, nullptr); // returns when speaking ends
        voice->Release();
    }
    CoUninitialize();
}

} // namespace ds
