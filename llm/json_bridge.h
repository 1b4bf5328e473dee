// Host values <-> JSON values, as the host's json module maps them.
#pragma once

#include <pybind11/pybind11.h>

#include "core/json_writer.h"

namespace vexto::llm {

// None, bool, int, float, str, list, tuple and dict (str keys; int, float,
// bool and None keys written as json.dumps writes them). Anything else
// raises TypeError as json.dumps does. GIL held.
Json to_json(pybind11::handle value);

// The host value of a parsed JSON value. GIL held.
pybind11::object from_json(const Json& value);

// The host's json.dumps(value, ensure_ascii=False) of a JSON value.
inline std::string dumps_kept(const Json& value) { return json_dumps(value, {/*ensure_ascii=*/false}); }

}  // namespace vexto::llm
