// downloadurl: fetches the http(s) links of an HTML text into a directory
// of the storage facade, naming each file from its Content-Disposition.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <pybind11/pybind11.h>

#include <memory>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/http.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "core/redirects.h"
#include "storage/myos_common.h"
#include "storage/s3_client.h"
#include "storage/storage.h"
#include "wordbase/binding_order.h"
#include "wordbase/extraction/question_text.h"
#include "wordbase/services/content_encoding.h"
#include "wordbase/services/file_type.h"
#include "wordbase/services/response_text.h"
#include "wordbase/services/settings.h"

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// The href of every <a> element, in document order, as the HTML parser
// the host's lxml wraps builds the tree (absent attributes give none).
std::vector<std::string> link_targets(const std::string& html) {
  std::vector<std::string> out;
  if (html.empty()) return out;
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      xmlFreeDoc);
  if (!doc) return out;
  std::vector<xmlNodePtr> stack = {xmlDocGetRootElement(doc.get())};
  while (!stack.empty()) {
    xmlNodePtr node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->next) stack.push_back(node->next);
    if (node->type != XML_ELEMENT_NODE) continue;
    if (node->children) stack.push_back(node->children);
    if (xmlStrcmp(node->name, BAD_CAST "a") != 0) continue;
    if (xmlAttrPtr attr = xmlHasProp(node, BAD_CAST "href")) {
      xmlChar* value = xmlNodeListGetString(doc.get(), attr->children, 1);
      out.emplace_back(value ? reinterpret_cast<const char*>(value) : "");
      xmlFree(value);
    }
  }
  return out;
}

bool starts_with_lower(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

struct Fetched {
  HttpResponse response;
  bool too_large = false;
};

// One GET with the browser-like header set; fetch() follows up to 30
// redirects as the host's client does. The body comes raw and its gzip or deflate coding is undone here, so a
// coding the client does not know leaves the bytes as sent. The time-out
// bounds the connect and each wait for data.
HttpRequest download_request(const std::string& url, const ServiceSettings& s) {
  HttpRequest request;
  request.url = url;
  request.headers = {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8"},
      {"Accept-Encoding", "gzip, deflate"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
      {"Connection", "keep-alive"},
      {"Upgrade-Insecure-Requests", "1"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/66.0.3359.139 "
       "Safari/537.36"}};
  request.decode_content = false;
  request.connect_timeout_seconds = s.download_timeout;
  request.idle_timeout_seconds = s.download_timeout;
  request.ca_file = s.ca_file;
  return request;
}

Fetched fetch(const HttpRequest& request, const ServiceSettings& s) {
  Fetched out;
  std::string body;
  out.response = http_stream_following(request, [&](std::string_view chunk) {
    if (body.size() + chunk.size() > s.download_max_bytes) {
      out.too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (out.too_large) return out;
  DecodedBody decoded = decode_content(std::move(body), out.response.header("Content-Encoding"), s.download_max_bytes);
  out.too_large = decoded.too_large;
  out.response.body = std::move(decoded.bytes);
  return out;
}

// Header bytes as text, each byte one character, as the host's HTTP client
// reads them (so a name in GBK or UTF-8 bytes arrives as Latin-1 text).
std::string latin1_text(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) append_utf8(out, b);
  return out;
}

// The file name of a Content-Disposition value: everything after the
// first "=" (quotes and later parameters included), or the whole value.
std::string disposition_name(const std::string& value) {
  size_t eq = value.find('=');
  return eq == std::string::npos ? value : value.substr(eq + 1);
}

// The last path component, so the file lands directly in the directory.
std::string last_component(const std::string& name) {
  std::string base = name.substr(name.rfind('/') + 1);
  return base == "." || base == ".." ? "" : base;
}

[[noreturn]] void raise_storage(const storage::StorageError& e) {
  storage::raise_host(storage::host_exception_type(e.kind), e.what());
}

void write_stored(const std::string& path, const std::string& body) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  try {
    vexto::HostGilRelease nogil;
    storage::write_file(path, body);
  } catch (const storage::StorageError& e) {
    raise_storage(e);
  } catch (const storage::S3Error& e) {
    storage::raise_host(PyExc_OSError, e.what());
  }
}

py::str downloadurl(py::handle sdir_arg, py::handle ss) {
  const std::string sdir = to_utf8(sdir_arg);
  const std::vector<std::string> hrefs = link_targets(to_utf8(ss));
  const ServiceSettings& s = service_settings();
  std::string result;
  for (const std::string& raw : hrefs) {
    const std::string h = u32_to_utf8(strip_space(utf8_to_u32(raw)));
    if (!starts_with_lower(h, "http") && !starts_with_lower(h, "ftp")) continue;
    const HttpRequest request = download_request(h, s);
    Fetched fetched;
    try {
      vexto::HostGilRelease nogil;
      fetched = fetch(request, s);
    } catch (const HttpError& e) {
      raise_http_error(e, request);
    } catch (const ContentDecodingError& e) {
      storage::raise_host(PyExc_OSError, e.what());
    }
    // An error page or an oversized body is not a document: nothing is
    // saved or listed, and the next link follows.
    if (fetched.too_large) {
      print_line(h + " 响应超过 " + std::to_string(s.download_max_bytes) + " 字节");
      continue;
    }
    if (fetched.response.status >= 400) {
      print_line(h + " " + std::to_string(fetched.response.status));
      continue;
    }
    bool has_disposition = false;
    std::string disposition;
    for (const auto& [name, value] : fetched.response.headers) {
      if (strcasecmp(name.c_str(), "Content-Disposition") == 0) {
        disposition = latin1_text(value);
        has_disposition = true;
        break;
      }
    }
    if (!has_disposition) throw py::key_error("content-disposition");
    std::string name = disposition_name(disposition);
    print_line(name);
    name = last_component(name);
    print_line(name);
    if (name.empty()) name = "0";
    const std::string path = sdir + "/" + name;
    write_stored(path, fetched.response.body);
    if (name.find('.') == std::string::npos) {
      // The type comes from the body in memory, which both back ends have.
      const FileType* type = guess_file_type(fetched.response.body);
      if (type == nullptr) {
        print_line("无法判断该文件类型");
        continue;
      }
      print_line("文件扩展名为：" + std::string(type->extension));
      print_line("文件类型为：" + std::string(type->mime));
      const std::string renamed = path + "." + std::string(type->extension);
      import_carried("myos").attr("rename")(path, renamed);
      print_line(renamed);
    }
    result += "\n" + h;
  }
  return to_py(strip_space(utf8_to_u32(result)));
}

void bind_downloadurl(py::module_& m) { m.def("downloadurl", &downloadurl, py::arg("sdir"), py::arg("ss")); }

const BindingRegistrar kDownloadUrl("wordbase", order::kDownloadUrl, bind_downloadurl);

}  // namespace
}  // namespace vexto::wordbase
