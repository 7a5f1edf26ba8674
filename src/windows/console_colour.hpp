#pragma once
namespace ds {
// Lets the logger colour its records on the process's console (called at start-up).
void install_console_colours();
} // namespace ds
