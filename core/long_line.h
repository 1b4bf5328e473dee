// Printing one long text (a whole result) to the host's standard output.
#pragma once

#include <string>

namespace vexto {

// print_line for a long text the caller gives up: it is not copied on the
// way, and its UTF-8 is freed once the host's string is made, so a printed
// result costs what the host's own write of it costs.
void print_long_line(std::string text, bool flush = false);

}  // namespace vexto
