/*
 * enable() goes through a chain of COM steps and stores the IDirectDraw7 object only after the
 * last one has worked; a failing step releases what is held and leaves its name in failure_.
 * release() drops the object, after which enable() can start again.
 */
#include "windows/grabber/direct_draw.hpp"

#include <windows.h>

#include <ddraw.h>

#include <iostream>

namespace ds {

direct_draw& direct_draw::instance() {
    static direct_draw holder;
    return holder;
}

bool direct_draw::enable() {
    if (object_) return true;
    LPDIRECTDRAW first = nullptr;
    if (FAILED(DirectDrawCreate(nullptr, &first, nullptr)) || !first) {
        failure_ = "DirectDrawCreate";
        return false;
    }
    IDirectDraw7* seven = nullptr;
    const HRESULT hr = first->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&seven));
    // A successful QueryInterface added its own reference, so the first interface is released
    // whether or not that call worked.
    first->Release();
    if (FAILED(hr) || !seven) {
        failure_ = "QueryInterface";
        return false;
    }
    const HWND desktop = FindWindowW(L"Progman", L"Program Manager");
    if (!desktop) {
        seven->Release();
        failure_ = "Program Manager";
        return false;
    }
    if (FAILED(seven->SetCooperativeLevel(desktop, 0x19))) {
        seven->Release();
        failure_ = "SetCooperativeLevel";
        return false;
    }
    object_ = seven;
    failure_ = "";
    return true;
}

void direct_draw::release() {
    for (int i = 0; i < 3; ++i) std::cout << "STOP DD\n";
    if (!object_) return;
    static_cast<IDirectDraw7*>(object_)->Release();
    object_ = nullptr;
}

} // namespace ds
