// The locator adapters fun_d, fun_x, fun_h and fun_w: each runs its
// locator by flag and model, passes its findings on and ends with one pair.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::page {

enum class Letter { kD, kX, kH, kW };

// The adapter's lazy sequence, for arguments (user_id, task_id, filename,
// content, ssdir1, ssdir, question, model_id, bb). GIL held.
pybind11::object make_adapter(Letter letter, const pybind11::args& args);

// Whether an item that the adapter of `letter` yields is one of the page
// items it accumulates, not a bracketed answer nor (W) a keyword text. GIL held.
bool is_page_item(Letter letter, const pybind11::object& item);

// The accumulator after `item`: the item itself when the accumulator is
// empty, else accumulator + "," + item. GIL held.
pybind11::object accumulate_pages(const pybind11::object& acc, const pybind11::object& item);

}  // namespace vexto::page
