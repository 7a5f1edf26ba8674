/*
 * Logs one line through the shared logger with console colours installed, then restores sink and
 * colour function before checking that the text arrived unadorned.
 */
#include "foundation/logging.hpp"
#include "windows/console_colour.hpp"

#include <gtest/gtest.h>

#include <sstream>

TEST(ConsoleColours, LoggingWorksWithTheRealConsoleCalls) {
    ds::install_console_colours();
    std::ostringstream out;
    logger::instance().set_sink(&out);
    logger::instance().error_at(__FILE__, __func__, __LINE__) << "red " << 1 << "\n";
    logger::instance().set_sink(&std::cout);
    logger::set_colour_function(nullptr);
    EXPECT_EQ(out.str(), "red 1\n");
}
