// Document input: local files and http(s) URLs, and the layout-file
// location of a page. Host functions.
#include "similarity/document_input.h"

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/http.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "similarity/host_records.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {

bool is_url(py::handle path) {
  auto starts_with = [&](const char* prefix) { return path.attr("startswith")(prefix).cast<bool>(); };
  return starts_with("http://") || starts_with("https://");
}

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

// The body as text: UTF-8 when it is valid UTF-8 throughout, else GBK with
// what GBK cannot read dropped (the host's own codecs).
py::str decode_body(const std::string& body) {
  py::bytes bytes(body);
  try {
    return bytes.attr("decode")("utf-8");
  } catch (py::error_already_set& e) {
    // Invalid UTF-8 alone leads on to the GBK attempt; other host errors go on to the caller.
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
  }
  return bytes.attr("decode")("gbk", "ignore");
}

// One attempt; the failure's text when it fails.
std::optional<std::string> fetch(const std::string& url, double timeout, std::string& body) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", kUserAgent}};
  request.follow_redirects = true;
  // The same number of seconds serves as the connect limit and the low-speed limit; no limit on
  // the total time is set here.
  request.connect_timeout_seconds = timeout;
  request.low_speed_seconds = timeout;
  try {
    HttpResponse response = http_request(request);
    // A status outside 200-299 counts as a failed attempt: 404 returns "HTTP Error 404" and leaves
    // `body` untouched.
    if (response.status < 200 || response.status > 299) return "HTTP Error " + std::to_string(response.status);
    body = std::move(response.body);
    return std::nullopt;
  } catch (const std::exception& e) {
    // Turned into text so that the retry loop treats a thrown error like a bad status.
    return std::string(e.what());
  }
}

}  // namespace

py::object download_file(py::handle url, double timeout, int64_t max_retries) {
  const std::string target = to_utf8(url);
  std::string failure;
  // `max_retries` counts all attempts, the first included: 3 gives attempts 0, 1 and 2.
  for (int64_t attempt = 0; attempt < max_retries; ++attempt) {
    if (attempt == 0)
      print_line("正在从URL下载: " + target);
    else
      print_line("重试下载 (" + std::to_string(attempt + 1) + "/" + std::to_string(max_retries) + "): " + target);
    std::string body;
    std::optional<std::string> error;
    {
      // The GIL is given up for the transfer and the wait. The block must close before decode_body
      // or the next print_line, which work with host objects; `target` is a native copy, so `url`
      // is not touched in here.
      HostGilRelease release;
      error = fetch(target, timeout, body);
      // The wait grows by half a second per failure, and none follows the last attempt: 5 failed
      // attempts wait 0.5 + 1 + 1.5 + 2 = 5 seconds in all.
      if (error && attempt + 1 < max_retries) sleep_checking_host_signals(0.5 * static_cast<double>(attempt + 1));
    }
    if (!error) return decode_body(body);
    failure = *error;
  }
  // With zero or a negative count the loop did not run, so there is no failure to report.
  if (max_retries < 1) return py::none();
  std::string message = "下载文件失败（已重试" + std::to_string(max_retries) + "次）: " + target + ", 错误: " + failure;
  PyErr_SetString(PyExc_Exception, message.c_str());
  throw py::error_already_set();
}

py::str read_local_text(py::handle path) {
  py::object file = py::module_::import("io").attr("open")(path, "r", "encoding"_a = "utf-8");
  py::object text;
  try {
    text = file.attr("read")();
  } catch (...) {
    // Closes the file when reading or decoding fails, then passes the same exception on.
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return text;
}

py::str read_file_or_url(py::handle path) {
  // A count below 1 would make download_file return None, which the conversion to py::str would
  // turn into the text "None"; 5 rules that out.
  if (is_url(path)) return download_file(path, 30, 5);
  return read_local_text(path);
}

namespace {

py::list get_json_path_from_file_path(py::handle file_path, py::handle page_num) {
  std::string name = "page_" + py::str(page_num).cast<std::string>();
  py::list paths;
  if (!is_url(file_path)) {
    py::object path = import_carried("myos").attr("path");
    paths.append(path.attr("join")(path.attr("dirname")(file_path), name + ".out_file"));
    return paths;
  }
  py::module_ parse = py::module_::import("urllib.parse");
  py::tuple parts = parse.attr("urlparse")(file_path);
  std::string url_path = parts[2].cast<std::string>();
  size_t slash = url_path.rfind('/');
  if (slash == std::string::npos) return paths;
  std::string new_path = url_path.substr(0, slash) + "/" + name + ".json";
  // Only the path, part 2, is replaced; scheme, host, parameters, query and fragment carry over.
  paths.append(parse.attr("urlunparse")(py::make_tuple(parts[0], parts[1], new_path, parts[3], parts[4], parts[5])));
  print_line("paths=" + py::repr(paths).cast<std::string>());
  return paths;
}

void bind_document_input(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "is_url", [](py::handle path) { return is_url(path); }, "path"_a);
  m.def("download_file", &download_file, "url"_a, "timeout"_a = 30, "max_retries"_a = 5);
  m.def("read_file_or_url", &read_file_or_url, "path"_a);
  m.def("get_json_path_from_file_path", &get_json_path_from_file_path, "file_path"_a, "page_num"_a);
}

const BindingRegistrar kDocumentInput("vexto_similarity", 5, bind_document_input);

}  // namespace
}  // namespace vexto::similarity
