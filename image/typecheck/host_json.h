// Conversions between host values and Json documents for the side files.
#pragma once

#include <pybind11/pybind11.h>

#include "core/json_writer.h"

namespace vexto::image {

// What json.dumps would write for `value`. A value JSON does not represent
// is handed to `fallback` (the encoder's `default`), whose result is
// converted in turn; without a fallback it raises TypeError as json.dumps
// does. Requires the GIL.
Json json_from_host(pybind11::handle value, const pybind11::object& fallback = pybind11::object());

// The host value json.loads would give for `value`. Requires the GIL.
pybind11::object host_from_json(const Json& value);

// json.loads of raw bytes (encoding detected, NaN and Infinity accepted), by
// the host's own parser. Requires the GIL.
pybind11::object host_json_loads(const std::string& bytes);

}  // namespace vexto::image
