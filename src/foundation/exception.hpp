#pragma once
// The root of every exception the program throws: one wide message, nothing else.
#include <string>

namespace ds {

class exception {
public:
    exception() = default;
    explicit exception(std::wstring message) : message(std::move(message)) {}
    virtual ~exception() = default;

    std::wstring message;
};

namespace filesystem {

class file_does_not_exist : public ds::exception {
public:
    explicit file_does_not_exist(const std::wstring& path)
        : ds::exception(L"Die Datei " + path + L" existiert nicht.") {}
};

class open_failed : public ds::exception {
public:
    explicit open_failed(const std::wstring& path) : ds::exception(L"Failed to open " + path) {}
};

} // namespace filesystem
} // namespace ds
