// Uploading straight from an open file: its hash for the signature and a
// request body read from it while it is sent, so a big upload never sits in
// memory.
#pragma once

#include <cstdint>
#include <string>

#include "core/http.h"

namespace vexto::storage {

// The SHA-256 (hex) of the first `size` bytes of the open file `fd`, read in
// pieces; HttpError when the file holds fewer bytes.
std::string file_sha256_hex(int fd, int64_t size);

// Makes the first `size` bytes of `fd` the body of `request`, read while it
// is sent (the file must stay open until then). The transfer fails with an
// HttpError when the file ends early or cannot be read.
void set_file_body(HttpRequest& request, int fd, int64_t size);

}  // namespace vexto::storage
