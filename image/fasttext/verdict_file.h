// The ".istext" side file: one heavy-text verdict (is_text, confidence,
// reason) next to its image, kept through the storage facade, and the fast
// text check, which reports the image-type check's verdict.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image {

// Writes {"is_text", "confidence", "reason"} to image_path + ".istext" as
// json.dumps(record, cls=NumpyEncoder, ensure_ascii=False), UTF-8, replacing
// the file whole. False after an error line.
bool save_istext(const pybind11::object& image_path, const pybind11::object& is_text,
                 const pybind11::object& confidence, const pybind11::object& reason);

// The three members as stored; three Nones when there is no side file
// (silently) or it cannot be read (after an error line).
pybind11::tuple load_istext(const pybind11::object& image_path);

// Prints the image-type check's result for `image_path` as the host prints
// a tuple; the check's errors pass through.
void fast_text_check(const pybind11::object& image_path);

}  // namespace vexto::image
