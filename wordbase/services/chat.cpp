// gpt: one message to the outside chat service's "talk" endpoint.
#include <pybind11/pybind11.h>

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
  return response_text(request_without_gil(request));
}

void bind_gpt(py::module_& m) { m.def("gpt", &gpt, py::arg("text")); }

const BindingRegistrar kGpt("wordbase", order::kGpt, bind_gpt);

}  // namespace
}  // namespace vexto::wordbase
