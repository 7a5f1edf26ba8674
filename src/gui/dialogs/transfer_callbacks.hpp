/*
 * Bundles the functions a transfer window is given when it is made, with one bundle for uploads
 * and one for downloads. Both embed the same cancel and remove pair, so code that handles a
 * running transfer can work with either. The constructors take each function by value and move it
 * into place, and none is checked for being empty; calling an empty one throws
 * std::bad_function_call.
 */
#pragma once
// What the file-transfer windows call on their controllers.
#include <cstdint>
#include <functional>
#include <string>

namespace ds::gui::dialogs {

struct du_callbacks {
    std::function<void()> cancel;                 // the running transfer
    std::function<void(std::uint32_t)> remove;    // an item, by id

    du_callbacks(std::function<void()> cancel_f, std::function<void(std::uint32_t)> remove_f)
        : cancel(std::move(cancel_f)), remove(std::move(remove_f)) {}
};

struct upload_callbacks {
    std::function<void(std::int32_t, const std::wstring&)> send; // recipient key, path
    du_callbacks du;

    upload_callbacks(std::function<void(std::int32_t, const std::wstring&)> send_f, std::function<void()> cancel_f,
                     std::function<void(std::uint32_t)> remove_f)
        : send(std::move(send_f)), du(std::move(cancel_f), std::move(remove_f)) {}
};

struct download_callbacks {
    std::function<void(std::uint32_t, const std::wstring&)> fetch; // file id, destination path
    std::function<void(std::int32_t)> fetch_answer;                // not called by the window
    std::function<void(const std::wstring&)> clipboard_text;
    std::function<void(const std::wstring&)> link;
    std::function<void(const std::wstring&)> file_received; // destination path
    du_callbacks du;

    // The parameters do not follow the member order: cancel and remove come second and third
    // although du is the last member. The last three share one type, so swapping two of them still
    // compiles and sends a path to the wrong function.
    download_callbacks(std::function<void(std::uint32_t, const std::wstring&)> fetch_f, std::function<void()> cancel_f,
                       std::function<void(std::uint32_t)> remove_f, std::function<void(std::int32_t)> answer_f,
                       std::function<void(const std::wstring&)> clipboard_f, std::function<void(const std::wstring&)> link_f,
                       std::function<void(const std::wstring&)> received_f)
        : fetch(std::move(fetch_f)), fetch_answer(std::move(answer_f)), clipboard_text(std::move(clipboard_f)),
          link(std::move(link_f)), file_received(std::move(received_f)), du(std::move(cancel_f), std::move(remove_f)) {}
};

} // namespace ds::gui::dialogs
