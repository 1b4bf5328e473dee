// Reading the documents a comparison gets: local files and http(s) URLs.
// Host-level: errors are the host's own exceptions.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::similarity {

// Whether `path` starts with "http://" or "https://".
bool is_url(pybind11::handle path);

// GET with retries; the body decoded as UTF-8, else GBK. None when
// `max_retries` is below 1.
pybind11::object download_file(pybind11::handle url, double timeout, int64_t max_retries);

// A local file read as UTF-8 text, line ends normalised.
pybind11::str read_local_text(pybind11::handle path);

// A URL downloaded (30 s, 5 attempts) or a local file read.
pybind11::str read_file_or_url(pybind11::handle path);

}  // namespace vexto::similarity
