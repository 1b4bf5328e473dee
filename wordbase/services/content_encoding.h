// Response bodies with their content encoding undone as the host's HTTP
// client undoes it: gzip and deflate only, every other body kept as sent.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexto::wordbase {

// A body that names gzip or deflate and does not inflate.
struct ContentDecodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DecodedBody {
  std::string bytes;
  bool too_large = false;  // inflating passed `max_bytes`; `bytes` is incomplete
};

// `content_encoding` is the header's value (case does not matter). A list
// ("gzip, deflate") is undone last coding first once it names gzip or
// deflate; its other entries are then taken for deflate, as the host's
// client takes them.
DecodedBody decode_content(std::string body, std::string_view content_encoding, size_t max_bytes);

}  // namespace vexto::wordbase
