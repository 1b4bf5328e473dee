#include "wordbase/services/content_encoding.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace vexto::wordbase {
namespace {

std::string trim_lower(std::string_view s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  std::string out(b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

enum class Inflated { kDone, kError, kTooLarge };

// One zlib stream (`window_bits` picks zlib, raw deflate or gzip framing)
// from the front of `in`, appended to `out`. `rest` gets what follows the
// stream. Input that ends inside the stream keeps what it gave, as the
// host's decompressobj does.
Inflated inflate_stream(std::string_view in, int window_bits, size_t max_bytes, std::string& out,
                        std::string_view& rest) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return Inflated::kError;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buffer[64 * 1024];
  Inflated result = Inflated::kDone;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > max_bytes) {
      result = Inflated::kTooLarge;
      break;
    }
    if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_in == 0)) break;
    if (rc != Z_OK) {
      result = Inflated::kError;
      break;
    }
  }
  rest = in.substr(in.size() - z.avail_in);
  inflateEnd(&z);
  return result;
}

// gzip: one member after another; trailing bytes that are no member after
// the first one are dropped.
Inflated gunzip(std::string_view in, size_t max_bytes, std::string& out) {
  for (bool first = true;; first = false) {
    std::string_view rest;
    Inflated r = inflate_stream(in, 16 + MAX_WBITS, max_bytes, out, rest);
    if (r == Inflated::kError && !first) return Inflated::kDone;
    if (r != Inflated::kDone || rest.empty()) return r;
    in = rest;
  }
}

// deflate: a zlib stream, or failing that raw deflate data.
Inflated inflate_deflate(std::string_view in, size_t max_bytes, std::string& out) {
  std::string_view rest;
  Inflated r = inflate_stream(in, MAX_WBITS, max_bytes, out, rest);
  if (r != Inflated::kError) return r;
  out.clear();
  return inflate_stream(in, -MAX_WBITS, max_bytes, out, rest);
}

}  // namespace

DecodedBody decode_content(std::string body, std::string_view content_encoding, size_t max_bytes) {
  const std::string encoding = trim_lower(content_encoding);
  std::vector<std::string> codings;
  for (size_t p = 0;;) {
    size_t comma = encoding.find(',', p);
    codings.push_back(trim_lower(std::string_view(encoding).substr(p, comma == std::string::npos ? comma : comma - p)));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  const bool known = std::any_of(codings.begin(), codings.end(), [](const std::string& c) {
    return c == "gzip" || c == "deflate";
  });
  DecodedBody out;
  if (!known) {
    out.bytes = std::move(body);
    return out;
  }
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    std::string decoded;
    Inflated r = *it == "gzip" ? gunzip(body, max_bytes, decoded) : inflate_deflate(body, max_bytes, decoded);
    if (r == Inflated::kError) {
      throw ContentDecodingError("Received response with content-encoding: " + encoding +
                                 ", but failed to decode it.");
    }
    body = std::move(decoded);
    if (r == Inflated::kTooLarge) {
      out.too_large = true;
      break;
    }
  }
  out.bytes = std::move(body);
  return out;
}

}  // namespace vexto::wordbase
