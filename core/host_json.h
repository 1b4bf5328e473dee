// Host values <-> Json values, mapped as the host's json module maps them.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string_view>

#include "core/json_writer.h"

namespace vexto {

// json.JSONEncoder.default: turns a value JSON cannot hold into one it can.
using JsonFallback = std::function<pybind11::object(pybind11::handle)>;

// The Json value json.dumps would write for `value`: None, bool, int, float,
// str, list and tuple, dict (str, int, float, bool and None keys written as
// json.dumps writes them, in the dict's order). Any other value goes to
// `fallback` and its result is converted in turn; without one it raises
// TypeError as json.dumps does. Circular containers raise ValueError, ints
// outside the 64-bit range OverflowError. Requires the GIL.
Json json_from_host(pybind11::handle value, const JsonFallback& fallback = nullptr);

// The host value json.loads would give for `value`. Requires the GIL.
pybind11::object host_from_json(const Json& value);

// json.loads of raw bytes (encoding detected, NaN and Infinity accepted), by
// the host's own parser. Requires the GIL.
pybind11::object host_json_loads(std::string_view bytes);

}  // namespace vexto
