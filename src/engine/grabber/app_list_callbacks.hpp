#pragma once
// ds::app_list_callbacks: how the grabber tells the application chooser which applications run.
#include <functional>
#include <string>

namespace ds {

// The application list that the chooser shows: an application appeared (with the name of its
// executable and the text to show), went, or its text changed.
struct app_list_callbacks {
    std::function<void(const std::wstring& key, const std::wstring& executable, const std::wstring& display_name,
                       bool shared)>
        app_added;
    std::function<void(const std::wstring& key)> app_removed;
    std::function<void(const std::wstring& key, const std::wstring& display_name)> app_renamed;
};

} // namespace ds
