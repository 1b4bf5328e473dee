/*
 * Fetches an HTTP answer and turns it into host text, or its failure into a host exception.
 * request_without_gil gathers the body chunk by chunk into the returned response, and
 * response_text can then decode those bytes with the host's own codecs. A failed transfer leaves
 * through raise_http_error, which sets the host's error and throws it.
 */
#include "wordbase/services/response_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "core/host_gil.h"
#include "core/redirects.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 0x7F would give where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string s, const char* chars) {
  size_t b = s.find_first_not_of(chars);
  // Without this check, text made up only of `chars` would make substr throw std::out_of_range.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// The encoding requests would pick from the headers alone.
std::string header_encoding(const std::string& content_type) {
  if (content_type.empty()) return "";
  size_t semicolon = content_type.find(';');
  std::string type = lower(trim(content_type.substr(0, semicolon), " \t"));
  // A header without parameters starts at npos and skips the loop. For "text/html; Charset='GBK'"
  // the result is GBK, quotes stripped. The first charset wins even when empty, and the caller
  // then uses UTF-8.
  for (size_t p = semicolon; p != std::string::npos;) {
    size_t next = content_type.find(';', p + 1);
    std::string param = trim(content_type.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1), " \t");
    size_t eq = param.find('=');
    if (eq != std::string::npos && lower(trim(param.substr(0, eq), " \t")) == "charset") {
      return trim(param.substr(eq + 1), " \t'\"");
    }
    p = next;
  }
  if (type.find("text") != std::string::npos) return "ISO-8859-1";
  if (type == "application/json") return "utf-8";
  return "";
}

}  // namespace

py::str response_text(const HttpResponse& response) {
  py::bytes body(response.body);
  std::string encoding = header_encoding(response.header("Content-Type"));
  if (encoding.empty()) encoding = "utf-8";
  try {
    return py::str(body.attr("decode")(encoding, "replace"));
  } catch (py::error_already_set& e) {
    // An unknown codec name is a LookupError and falls back to UTF-8; other failures pass through.
    if (!e.matches(PyExc_LookupError)) throw;
    return py::str(body.attr("decode")("utf-8", "replace"));
  }
}

void raise_http_error(const HttpError& error, const HttpRequest& request) {
  const std::string message = error.code == CURLE_TOO_MANY_REDIRECTS
                                  ? "Exceeded " + std::to_string(request.max_redirects) + " redirects."
                                  : std::string(error.what());
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

HttpResponse request_without_gil(const HttpRequest& request) {
  try {
    // Declared inside the try block, so it is destroyed before the handler runs; raise_http_error
    // calls the Python API and needs the GIL.
    vexto::HostGilRelease nogil;
    std::string body;
    HttpResponse response = http_stream_following(request, [&body](std::string_view chunk) {
      body.append(chunk);
      return true;
    });
    response.body = std::move(body);
    return response;
  } catch (const HttpError& e) {
    raise_http_error(e, request);
  }
}

}  // namespace vexto::wordbase
