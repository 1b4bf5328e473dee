// Printing to the host's standard output.
#pragma once

#include <string_view>

namespace vexto {

// Writes `text` and a newline to the host's sys.stdout in one write call, so
// concurrent lines never interleave and host redirection is honoured. Takes
// the GIL itself; callable from any thread. Does nothing when sys.stdout is
// None (a host without a console).
void print_line(std::string_view text, bool flush = false);

}  // namespace vexto
