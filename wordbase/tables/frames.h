// The host's table reader and writer, as the table functions use them:
// read_html with its defaults, frames of dtype object, empty rows dropped,
// written back without labels. Every function requires the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vexto::wordbase {

// pandas.read_html(html): one frame per table element.
pybind11::list read_frames(pybind11::handle html);

// pandas.read_html(html)[0], the indexing done by the host so that a
// missing frame fails with the host's IndexError and its traceback.
pybind11::object read_first_frame(pybind11::handle html);

// DataFrame(frame, dtype=object).
pybind11::object object_frame(pybind11::handle frame);

// frame.dropna(axis=0, how="all").
pybind11::object drop_empty_rows(pybind11::handle frame);

// frame.to_html(header=False, index=False).
std::u32string write_bare_table(pybind11::handle frame);

// Logs `head` and then the failure's type, value and traceback, each in
// its text form, as four INFO records of the module's logger.
void log_failure(int line, const std::string& head, const pybind11::error_already_set& e);

}  // namespace vexto::wordbase
