// Sending a request body straight from an open file: the shared transport
// (core/http.h) sends bodies from memory only, which a big upload must not
// need.
#pragma once

#include <cstdint>
#include <string>

#include "core/http.h"

namespace vexto::storage {

// The SHA-256 (hex) of the first `size` bytes of the open file `fd`, read in
// pieces; HttpError when the file holds fewer bytes.
std::string file_sha256_hex(int fd, int64_t size);

// PUTs the first `size` bytes of `fd` as the body of `request` (its `body`
// is ignored) and returns the response's status and body (no headers). Each thread keeps one handle,
// so connections are reused across calls; a forked child starts afresh.
// HttpError when the transfer fails or the file ends early.
HttpResponse http_put_file(const HttpRequest& request, int fd, int64_t size);

}  // namespace vexto::storage
