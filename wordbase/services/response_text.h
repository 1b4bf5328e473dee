// Response bodies as text, decoded as the host's HTTP client decodes them.
#pragma once

#include <pybind11/pybind11.h>

#include "core/http.h"

namespace vexto::wordbase {

// The charset the Content-Type names; ISO-8859-1 for other text types;
// UTF-8 otherwise. Undecodable bytes become U+FFFD. Requires the GIL.
pybind11::str response_text(const HttpResponse& response);

// An HTTP failure of `request` as the host's OSError (the base of the
// host client's errors); too many redirects in the host client's words.
[[noreturn]] void raise_http_error(const HttpError& error, const HttpRequest& request);

// The whole answer to `request`, its redirects followed as the host's client
// follows them (core/redirects.h), with the GIL released; a failed
// transfer raises OSError.
HttpResponse request_without_gil(const HttpRequest& request);

}  // namespace vexto::wordbase
