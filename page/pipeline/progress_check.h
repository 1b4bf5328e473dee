// The scoring stream's progress check: the three counters read, the
// progress line built when chunk questions are planned and unfinished.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace vexto::page {

// The StyledStreamLine "process" line for `content`, as the host's
// json.dumps writes it (non-ASCII \u-escaped), with its line feed.
pybind11::str process_line(const pybind11::handle& content);

// The progress line, when there is one to give. Nothing without a Redis
// client. GIL held; Redis and counter errors raise.
std::optional<pybind11::str> progress_check(const pybind11::handle& task_id, const pybind11::handle& docsname,
                                            const pybind11::handle& factors);

}  // namespace vexto::page
