// A presenter's session recorded while a participant watches, both in this process through the
// local server; the saved recording read back against what the participant received.
#include "recorded_session.hpp"

#include <gtest/gtest.h>
