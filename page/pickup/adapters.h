// The locator adapters fun_d, fun_x, fun_h and fun_w: each runs its
// locator by flag and model, passes its findings on and ends with one pair.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::page {

enum class Letter { kD, kX, kH, kW };

// The adapter's lazy sequence, for arguments (user_id, task_id, filename,
// content, ssdir1, ssdir, question, model_id, bb). GIL held.
pybind11::object make_adapter(Letter letter, const pybind11::args& args);

}  // namespace vexto::page
