// Module-level values of `wordbase` that its functions share.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexto::wordbase {

// Logs `message` at level INFO through the logger "wordbase", with `line`
// as the record's line number (our source line, as the host's format
// shows it). Takes the GIL.
void log_info(int line, std::string_view message);

// Emits each text as a host UserWarning, as the numeral package does for a
// phrase it cannot convert. Requires the GIL.
void warn_all(const std::vector<std::string>& warnings);

}  // namespace vexto::wordbase
