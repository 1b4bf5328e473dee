// Reading JSON text from outside (server answers, per-task files).
//
// Errors never quote the text: it may hold secrets. A strict read fails with
// the host json module's own JSONDecodeError ("Expecting ',' delimiter: line
// 1 column 69 (char 68)"), which names the position and kind only.
#pragma once

#include <optional>
#include <string_view>

#include "core/json_writer.h"

namespace vexto {

// json.loads of a text. Throws pybind11::error_already_set holding the
// host's JSONDecodeError for text that is not JSON (takes the GIL for that
// only; a valid text is read without the host).
Json json_loads_strict(std::string_view text);

// What a model writes when asked for JSON, read as well as it can be:
// prose and code fences around the value, single or typographic quotes,
// unquoted keys and words, Python's True/False/None, comments, missing or
// trailing commas, and brackets or strings left open at the end. The value
// starts at the first "{" or "["; several values one after another come
// back as one list. Valid JSON reads as json.loads reads it. std::nullopt
// when the text holds no such value. Needs no GIL.
std::optional<Json> json_loads_tolerant(std::string_view text);

}  // namespace vexto
