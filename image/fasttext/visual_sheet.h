// The nine-panel inspection sheet of a heavy-text analysis's intermediate
// images, with a text summary of its verdict.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto::image {

// Lays the dictionary's images out on a 3 x 3 sheet (every cell the size of
// "original"), writes it to `save_path` and prints the confirmation once the
// file is written. Returns quietly when "original" is missing or None; the
// host's errors of a malformed dictionary pass through.
void save_visualization(const pybind11::object& intermediate_results, const std::string& save_path);

}  // namespace vexto::image
