#include "core/redirects.h"

#include <curl/curl.h>
#include <pybind11/pybind11.h>
#include <strings.h>

#include <optional>
#include <string>

#include "core/host_gil.h"
#include "core/host_text.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto {
namespace {

void check_scheme(const std::string& url) {
  if (strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0) return;
  throw HttpError(CURLE_UNSUPPORTED_PROTOCOL,
                  "No connection adapters were found for " + u32_to_utf8(host_repr(utf8_to_u32(url))));
}

void drop_header(HttpHeaders& headers, const char* name) {
  std::erase_if(headers, [name](const auto& header) { return strcasecmp(header.first.c_str(), name) == 0; });
}

bool has_header(const HttpHeaders& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const auto& header) { return strcasecmp(header.first.c_str(), name) == 0; });
}

struct InvalidPercentEscape {};

py::str substring(const py::str& text, Py_ssize_t start, Py_ssize_t end) {
  return py::reinterpret_steal<py::str>(PyUnicode_Substring(text.ptr(), start, end));
}

// Percent escapes of letters, digits and "-._~" decoded, the others kept;
// an escape of two letters or digits that is not hexadecimal is invalid.
py::str unquote_unreserved(const py::str& uri) {
  constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  py::list parts = uri.attr("split")("%");
  py::str percent("%");
  for (size_t i = 1; i < parts.size(); ++i) {
    py::str part = parts[i];
    py::str h = substring(part, 0, 2);
    if (py::len(h) == 2 && h.attr("isalnum")().cast<bool>()) {
      PyObject* value = PyLong_FromUnicodeObject(h.ptr(), 16);
      if (value == nullptr) {
        PyErr_Clear();
        throw InvalidPercentEscape{};
      }
      long c = PyLong_AsLong(value);
      Py_DECREF(value);
      if (c > 0 && c < 128 && kUnreserved.find(static_cast<char>(c)) != std::string_view::npos) {
        parts[i] = py::str(std::string(1, static_cast<char>(c))) + substring(part, 2, PY_SSIZE_T_MAX);
        continue;
      }
    }
    parts[i] = percent + part;
  }
  return py::str("").attr("join")(parts);
}

// The target re-quoted: unreserved escapes decoded, then every character
// outside the URL's reserved and unreserved sets percent-encoded ("%" too
// when the text holds an invalid escape).
py::str requote_uri(const py::module_& parse, const py::str& uri) {
  try {
    return parse.attr("quote")(unquote_unreserved(uri), py::arg("safe") = "!#$%&'()*+,/:;=?@[]~");
  } catch (const InvalidPercentEscape&) {
    return parse.attr("quote")(uri, py::arg("safe") = "!#$&'()*+,/:;=?@[]~");
  }
}

// Whether Authorization stays off a hop from `old_url` to `new_url`: another
// host, or another scheme or port, except http to https on default ports.
bool should_strip_auth(const py::module_& parse, const py::str& old_url, const py::str& new_url) {
  py::object old_parts = parse.attr("urlparse")(old_url), new_parts = parse.attr("urlparse")(new_url);
  if (!old_parts.attr("hostname").equal(new_parts.attr("hostname"))) return true;
  py::object old_port = old_parts.attr("port"), new_port = new_parts.attr("port");
  std::string old_scheme = py::str(old_parts.attr("scheme")), new_scheme = py::str(new_parts.attr("scheme"));
  auto default_or = [](const py::object& port, long standard) {
    return port.is_none() || (standard != 0 && port.equal(py::int_(standard)));
  };
  if (old_scheme == "http" && default_or(old_port, 80) && new_scheme == "https" && default_or(new_port, 443)) {
    return false;
  }
  bool changed_scheme = old_scheme != new_scheme;
  long standard = old_scheme == "http" ? 80 : old_scheme == "https" ? 443 : 0;
  if (!changed_scheme && default_or(old_port, standard) && default_or(new_port, standard)) return false;
  return changed_scheme || !old_port.equal(new_port);
}

}  // namespace

std::string url_without_user_info(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

void apply_url_credentials(HttpRequest& request) {
  if (url_without_user_info(request.url) == request.url) return;
  vexto::HostGilAcquire gil;
  py::module_ parse = py::module_::import("urllib.parse");
  py::object parts = parse.attr("urlparse")(py::str(request.url));
  py::object user = parts.attr("username"), password = parts.attr("password");
  if (user.is_none() || password.is_none()) return;
  py::str user_text = parse.attr("unquote")(user), password_text = parse.attr("unquote")(password);
  if (py::len(user_text) == 0 && py::len(password_text) == 0) return;
  py::bytes pair = py::bytes(user_text.attr("encode")("latin1")) + py::bytes(":") +
                   py::bytes(password_text.attr("encode")("latin1"));
  py::bytes coded = py::module_::import("base64").attr("b64encode")(pair);
  drop_header(request.headers, "Authorization");
  request.headers.emplace_back("Authorization", "Basic " + coded.cast<std::string>());
}

HttpRequest redirect_request(HttpRequest request, const HttpResponse& answer, std::optional<std::string>& fragment) {
  vexto::HostGilAcquire gil;
  py::module_ parse = py::module_::import("urllib.parse");
  py::str previous(request.url);
  if (!fragment) fragment = py::str(parse.attr("urlparse")(previous).attr("fragment")).cast<std::string>();
  py::str url = py::bytes(answer.header("Location")).attr("decode")("utf-8");
  if (url.attr("startswith")("//").cast<bool>()) {
    url = py::str(parse.attr("urlparse")(previous).attr("scheme")) + py::str(":") + url;
  }
  py::object parsed = parse.attr("urlparse")(url);
  std::string own_fragment = py::str(parsed.attr("fragment"));
  if (own_fragment.empty() && !fragment->empty()) parsed = parsed.attr("_replace")(py::arg("fragment") = *fragment);
  else if (!own_fragment.empty()) fragment = own_fragment;
  url = parsed.attr("geturl")();
  if (py::bool_(parsed.attr("netloc"))) url = requote_uri(parse, url);
  else url = parse.attr("urljoin")(previous, requote_uri(parse, url));

  long status = answer.status;
  if (((status == 302 || status == 303) && request.method != "HEAD") || (status == 301 && request.method == "POST")) {
    request.method = "GET";
  }
  if (status != 307 && status != 308) {
    for (const char* name : {"Content-Length", "Content-Type", "Transfer-Encoding"}) drop_header(request.headers, name);
    request.body.clear();
    request.body_reader = nullptr;
    request.body_size = 0;
  }
  drop_header(request.headers, "Cookie");
  if (has_header(request.headers, "Authorization") && should_strip_auth(parse, previous, url)) {
    drop_header(request.headers, "Authorization");
  }
  // A proxy's credential goes to the proxy of the first request only: the
  // transport adds the configured proxy's own on every hop.
  drop_header(request.headers, "Proxy-Authorization");
  request.url = url.cast<std::string>();
  return request;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectChain::RedirectChain(HttpRequest& first) { apply_url_credentials(first); }

bool RedirectChain::follow(HttpRequest& request, const HttpResponse& answer) {
  if (!is_redirect_status(answer.status) || answer.header("Location").empty()) return false;
  if (followed_ == request.max_redirects) {
    throw HttpError(CURLE_TOO_MANY_REDIRECTS, "Exceeded " + std::to_string(request.max_redirects) + " redirects.");
  }
  ++followed_;
  request = redirect_request(std::move(request), answer, fragment_);
  check_scheme(request.url);
  return true;
}

HttpResponse http_stream_following(HttpRequest request, const std::function<bool(std::string_view)>& on_data,
                                   const std::function<void(const HttpResponse&)>& on_headers) {
  request.follow_redirects = false;
  request.host_framing = true;
  check_scheme(request.url);
  RedirectChain chain(request);
  while (true) {
    bool redirect = false;
    HttpRequest hop = request;
    hop.url = url_without_user_info(request.url);
    // A redirect's own body is not read: the transfer ends at its head.
    HttpResponse answer = http_stream(
        hop, [&](std::string_view chunk) { return !redirect && on_data(chunk); },
        [&](const HttpResponse& head) {
          redirect = is_redirect_status(head.status) && !head.header("Location").empty();
          if (redirect || !on_headers) return;
          HttpResponse named = head;
          named.url = request.url;
          on_headers(named);
        });
    answer.url = request.url;
    if (!chain.follow(request, answer)) return answer;
  }
}

}  // namespace vexto
