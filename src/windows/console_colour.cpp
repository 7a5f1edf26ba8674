#include "foundation/logging.hpp"
#include "windows/console_colour.hpp"

#include <windows.h>

namespace ds {

namespace {
void set_attribute(int attribute) {
    // without a console (a normal run) the call fails and nothing is coloured
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}
} // namespace

void install_console_colours() { logger::set_colour_function(&set_attribute); }

} // namespace ds
