// gpt: one message to the outside chat service's "talk" endpoint.
#include <curl/curl.h>
#include <pybind11/pybind11.h>

#include <strings.h>

#include <memory>

#include "core/http.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "wordbase/binding_order.h"
#include "wordbase/extraction/question_text.h"
#include "wordbase/services/response_text.h"
#include "wordbase/services/settings.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

constexpr long kMaxRedirects = 30;

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

[[noreturn]] void raise_os_error(const std::string& message) {
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

// `location` resolved against `base` as an absolute http(s) address.
std::string redirect_target(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  char* text = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    raise_os_error("Invalid URL '" + location + "'");
  }
  std::string out(text);
  curl_free(text);
  if (out.rfind("http://", 0) != 0 && out.rfind("https://", 0) != 0) {
    raise_os_error("No connection adapters were found for '" + out + "'");
  }
  return out;
}

// The next request after a redirect, as the host's client makes it: 301
// and 302 of a POST and every 303 go on as a GET without the body and its
// headers, 307 and 308 repeat the request; the Cookie header is not sent on.
HttpRequest redirected(HttpRequest request, const HttpResponse& response) {
  request.url = redirect_target(request.url, response.header("Location"));
  if (response.status != 307 && response.status != 308) {
    if (response.status != 301 || request.method == "POST") request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "Content-Type") == 0; });
  }
  std::erase_if(request.headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "Cookie") == 0; });
  return request;
}

py::str gpt(py::handle text) {
  const ServiceSettings& s = service_settings();
  HttpRequest request;
  request.method = "POST";
  request.url = required(s.chat_url, "chat_url") + "/talk";
  request.headers = {{"Connection", "close"},
                     {"Cookie", "token=" + required(s.chat_token, "chat_token")},
                     {"content-type", "application/x-www-form-urlencoded; charset=UTF-8"}};
  // The message is percent-encoded, so "&", "=", "+" and "%" in it stay
  // part of the one field.
  request.body = "send_time=&send_message=" + url_encode(u32_to_utf8(strip_space(to_u32(text))));
  request.timeout_seconds = s.chat_timeout;
  request.ca_file = s.ca_file;
  HttpResponse response = request_without_gil(request);
  for (long followed = 0; is_redirect(response.status) && !response.header("Location").empty(); ++followed) {
    if (followed == kMaxRedirects) raise_os_error("Exceeded " + std::to_string(kMaxRedirects) + " redirects.");
    request = redirected(std::move(request), response);
    response = request_without_gil(request);
  }
  return response_text(response);
}

void bind_gpt(py::module_& m) { m.def("gpt", &gpt, py::arg("text")); }

const BindingRegistrar kGpt("wordbase", order::kGpt, bind_gpt);

}  // namespace
}  // namespace vexto::wordbase
