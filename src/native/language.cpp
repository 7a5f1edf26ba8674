// The native (test) build has no user locale to ask: English.
#include "foundation/texts.hpp"

namespace ds::texts {

int language_index() { return english; }

} // namespace ds::texts
