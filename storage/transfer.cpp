// myos: HTTP download to a local file, transfer between the store and local
// files, and serving stored files to web clients.
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>

#include "core/config.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/http.h"
#include "core/lazy_sequence.h"
#include "diagnostics/stack_context.h"
#include "core/redirects.h"
#include "storage/myos_common.h"
#include "storage/object_key.h"
#include "storage/object_stream.h"

namespace vexto::storage {

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr size_t kServeChunk = 8192;

// The bucket named in the configuration, read at each call as the
// section-switched functions do.
std::string configured_bucket() {
  std::optional<std::string> value = Config::load().get("minio", "bucket");
  if (!value) raise_host(PyExc_KeyError, "bucket");
  return *value;
}

// Sets a request header; names compare without regard to case, as the HTTP
// client's header mapping does, so a caller's "user-agent" replaces the
// default "User-Agent".
void set_header(HttpHeaders& headers, const std::string& name, const std::string& value) {
  auto same = [&name](const auto& header) { return strcasecmp(header.first.c_str(), name.c_str()) == 0; };
  auto found = std::find_if(headers.begin(), headers.end(), same);
  if (found == headers.end()) headers.emplace_back(name, value);
  else *found = {name, value};
}

// The client's timeout argument: seconds to connect and to wait for data,
// one number for both or a (connect, read) pair; None waits for ever. 0: none.
struct Timeouts {
  double connect = 0, read = 0;
};

[[noreturn]] void raise_value_error(const py::object& message) {
  PyErr_SetObject(PyExc_ValueError, message.ptr());
  throw py::error_already_set();
}

// One timeout as the client checks it: None, or a number above 0 that is
// no bool; the client's ValueError otherwise.
void check_timeout(py::handle value, const char* name) {
  if (value.is_none()) return;
  if (PyBool_Check(value.ptr())) raise_value_error(py::str("Timeout cannot be a boolean value. It must be an int, float or None."));
  auto not_a_number = [&] {
    PyErr_Clear();
    raise_value_error(py::str("Timeout value %s was %s, but it must be an int, float or None.")
                          .attr("__mod__")(py::make_tuple(name, value)));
  };
  PyObject* number = PyNumber_Float(value.ptr());
  if (number == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError)) not_a_number();
    throw py::error_already_set();
  }
  Py_DECREF(number);
  int not_positive = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_LE);
  if (not_positive < 0) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) not_a_number();
    throw py::error_already_set();
  }
  if (not_positive) {
    raise_value_error(py::str("Attempted to set %s timeout to %s, but the timeout cannot be set to a value less than "
                              "or equal to 0.").attr("__mod__")(py::make_tuple(name, value)));
  }
}

// A checked timeout in seconds (0: None) as the socket takes it: a float
// that is not NaN, or an integer (an index), within its nanosecond clock;
// the socket's own error otherwise.
double socket_seconds(py::handle value) {
  if (value.is_none()) return 0;
  double seconds = 0;
  if (PyFloat_Check(value.ptr())) {
    seconds = PyFloat_AS_DOUBLE(value.ptr());
    if (std::isnan(seconds)) raise_value_error(py::str("Invalid value NaN (not a number)"));
  } else {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) throw py::error_already_set();
    seconds = PyLong_AsDouble(index);
    Py_DECREF(index);
    if (seconds == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // beyond a double: beyond the clock too
      seconds = HUGE_VAL;
    }
  }
  if (!(seconds * 1e9 < 9223372036854775808.0)) {
    PyErr_SetString(PyExc_OverflowError, "timestamp too large to convert to C _PyTime_t");
    throw py::error_already_set();
  }
  return seconds;
}

// A tuple must be a valid (connect, read) pair; anything else is one value
// for both. Both are checked before either reaches the socket.
Timeouts timeouts_of(const py::object& timeout) {
  py::object connect = timeout, read = timeout;
  if (py::isinstance<py::tuple>(timeout)) {
    try {
      if (py::len(timeout) != 2) raise_value_error(py::str(""));
      connect = timeout[py::int_(0)];
      read = timeout[py::int_(1)];
      check_timeout(connect, "connect");
      check_timeout(read, "read");
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      raise_value_error(py::str("Invalid timeout {}. Pass a (connect, read) timeout tuple, or a single float to set "
                                "both timeouts to the same value.").attr("format")(timeout));
    }
  } else {
    check_timeout(timeout, "connect");
    check_timeout(timeout, "read");
  }
  return {socket_seconds(connect), socket_seconds(read)};
}

// The bytes per write of a chunk size, as the client's reading of the body
// takes it once the file is open (its first read comes also for an empty
// body): that many, or the whole body for None, -1, 0 (at which the client
// would read for ever) and sizes beyond 64 bits. Its TypeError for a value
// that is no int or None; the read's ValueError below -1, and OverflowError
// below an index's range.
constexpr size_t kWholeBody = SIZE_MAX;

size_t chunk_bytes(py::handle chunk_size) {
  if (chunk_size.is_none()) return kWholeBody;
  if (!PyLong_Check(chunk_size.ptr())) {
    PyErr_SetObject(PyExc_TypeError, py::str("chunk_size must be an int, it is instead a {}.")
                                         .attr("format")(py::type::handle_of(chunk_size)).ptr());
    throw py::error_already_set();
  }
  int overflow = 0;
  long long size = PyLong_AsLongLongAndOverflow(chunk_size.ptr(), &overflow);
  if (overflow < 0) {
    PyErr_SetString(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
    throw py::error_already_set();
  }
  if (overflow == 0 && size < -1) raise_value_error(py::str("read length must be non-negative or -1"));
  return overflow != 0 || size <= 0 ? kWholeBody : static_cast<size_t>(size);
}

// The address as the client takes it: bytes decoded as UTF-8, anything
// else str() of it, leading white space removed.
std::string request_url(const py::object& url) {
  py::object text = PyBytes_Check(url.ptr()) ? url.attr("decode")("utf8") : py::str(url);
  return py::str(text.attr("lstrip")()).cast<std::string>();
}

// A failed request, as the download loop tells them apart from other errors.
struct RequestFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The client's text for a refused answer: the server's reason phrase
// (Latin-1 text, stripped) and the address of the answer, the last of a
// redirect chain.
std::string status_error(const HttpResponse& answer) {
  auto text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeLatin1(answer.reason.data(), static_cast<Py_ssize_t>(answer.reason.size()), nullptr));
  if (!text) throw py::error_already_set();
  std::string reason = py::str(text.attr("strip")());
  long status = answer.status;
  std::string kind = status < 500 ? " Client Error: " : " Server Error: ";
  return std::to_string(status) + kind + reason + " for url: " + answer.url;
}

class Download {
 public:
  Download(py::object url, py::object save_path, py::object chunk_size, py::object timeout, bool verify,
           py::object progress, py::dict headers)
      : url_(std::move(url)),
        save_path_(std::move(save_path)),
        chunk_size_(std::move(chunk_size)),
        timeout_(std::move(timeout)),
        verify_(verify),
        progress_(std::move(progress)),
        headers_(std::move(headers)) {}

  // One attempt from `existing` bytes on (0: the whole file). RequestFailure
  // for a failed request; host errors of the file or the callback pass.
  bool attempt(int64_t existing, bool resume) {
    bool ranged = resume && existing > 0;
    Response head = fetch_head_and_body(ranged ? existing : 0, existing);
    if (ranged && head.status != 206) {
      print_context_line("服务器不支持断点续传，将重新下载");
      head = fetch_head_and_body(0, 0);
    }
    py::int_ downloaded(downloaded_);
    if (head.total > py::int_(0) && downloaded.not_equal(head.total)) {
      print_context_line("警告: 下载大小不匹配 (" + std::to_string(downloaded_) + "/" + py::str(head.total).cast<std::string>() + ")");
      return false;
    }
    diag({py::str("文件已保存到: " + py::str(save_path_).cast<std::string>())});
    return true;
  }

 private:
  struct Response {
    long status = 0;
    py::object total;  // the announced length as the host's int() reads it; 0 when none
  };

  // The Content-Length as the host's client gives it (several joined by
  // ", ") read by the host's int(): any size, and the host's ValueError for
  // a value that is not a number. 0 when absent.
  static py::object announced_length(const HttpResponse& head) {
    std::optional<std::string> length;
    for (const auto& [name, value] : head.headers) {
      if (strcasecmp(name.c_str(), "Content-Length") != 0) continue;
      length = length ? *length + ", " + value : value;
    }
    if (!length) return py::int_(0);
    auto text = py::reinterpret_steal<py::object>(PyUnicode_DecodeLatin1(length->data(), length->size(), nullptr));
    if (!text) throw py::error_already_set();
    PyObject* number = PyNumber_Long(text.ptr());
    if (number == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(number);
  }

  // GETs the URL and writes its body to the file as it arrives: appended
  // after `existing` bytes for a range request, else from the start.
  Response fetch_head_and_body(int64_t range_from, int64_t existing) {
    HttpRequest request;
    request.url = request_url(url_);
    for (auto [name, value] : headers_) set_header(request.headers, py::str(name), py::str(value));
    if (range_from > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(range_from) + "-");
    // The client checks its timeout as it sends each request.
    const Timeouts timeouts = timeouts_of(timeout_);
    request.connect_timeout_seconds = timeouts.connect;
    request.low_speed_seconds = std::ceil(timeouts.read);  // the transport counts whole seconds
    request.verify_tls = verify_;
    // A body shorter than its Content-Length is the size check's to report,
    // as the host's client hands it on.
    request.short_body_ok = true;

    Response response;
    response.total = py::int_(0);
    bool decided = false, refused = false;
    std::exception_ptr failure;
    py::object file;
    std::string pending;
    downloaded_ = existing;
    auto decide = [&](const HttpResponse& head) {
      decided = true;
      response.status = head.status;
      // The client's raise_for_status refuses 4xx and 5xx only: a redirect
      // it does not follow (no Location, 300, 304, ...) is the answer saved.
      if (head.status >= 400 && head.status < 600) {
        refused = true;
        return;
      }
      vexto::HostGilAcquire gil;
      response.total = announced_length(head);
      if (range_from > 0 && head.status != 206) return;  // the caller starts again
      if (range_from > 0) response.total = response.total + py::int_(existing);
      file = py::module_::import("builtins").attr("open")(save_path_, range_from > 0 ? "ab" : "wb");
      chunk_bytes_ = chunk_bytes(chunk_size_);
    };
    auto write = [&](std::string_view data) {
      vexto::HostGilAcquire gil;
      file.attr("write")(py::bytes(data.data(), data.size()));
      downloaded_ += static_cast<int64_t>(data.size());
      if (py::bool_(progress_)) progress_(py::int_(downloaded_), response.total);
    };
    auto flush_chunks = [&](bool all) {
      while (!pending.empty()) {
        size_t piece = chunk_bytes_;
        if (pending.size() < piece && !all) break;
        size_t n = std::min(piece, pending.size());
        write(std::string_view(pending).substr(0, n));
        pending.erase(0, n);
      }
    };
    HttpResponse head;
    try {
      vexto::HostGilRelease nogil;
      head = http_stream_following(
          request,
          [&](std::string_view chunk) {
            try {
              if (!decided) decide(head);
              if (refused || !file) return false;
              pending.append(chunk);
              flush_chunks(false);
              return true;
            } catch (...) {
              failure = std::current_exception();
              return false;
            }
          },
          [&](const HttpResponse& h) { head = h; });
      if (!decided && !failure) decide(head);
      if (!failure && file && !refused) flush_chunks(true);
    } catch (const HttpError& e) {
      // A body cut short of its framing is a broken stream, as the host's
      // client raises it: the attempt fails, whatever the file holds.
      close(file);
      throw RequestFailure(e.what());
    } catch (...) {
      close(file);
      throw;
    }
    close(file);
    if (failure) std::rethrow_exception(failure);
    if (refused) throw RequestFailure(status_error(head));
    return response;
  }

  static void close(py::object& file) {
    vexto::HostGilAcquire gil;
    if (file) file.attr("close")();
    file = py::object();
  }

  py::object url_;
  py::object save_path_;
  py::object chunk_size_;
  size_t chunk_bytes_ = 0;  // known once the file is open
  py::object timeout_;
  bool verify_;
  py::object progress_;
  py::dict headers_;
  int64_t downloaded_ = 0;
};

bool download_file(py::object url, py::object save_path, py::object chunk_size, py::object timeout,
                   py::object max_retries, py::object resume, py::object verify_ssl, py::object progress_callback,
                   py::object headers) {
  NativeFrame frame("myos", "download_file");
  py::object path = host_path();
  py::object folder = path.attr("dirname")(save_path);
  if (py::bool_(folder) && !py::bool_(path.attr("exists")(folder))) host_os().attr("makedirs")(folder);
  py::dict merged;
  merged["User-Agent"] = kUserAgent;
  if (py::bool_(headers)) merged.attr("update")(headers);
  bool resuming = py::bool_(resume);
  int64_t existing = 0;
  if (resuming && py::bool_(path.attr("exists")(save_path))) {
    existing = path.attr("getsize")(save_path).cast<int64_t>();
    print_context_line("检测到已下载 " + std::to_string(existing) + " 字节，继续下载...");
  }
  // An attempt count must be an integer, as for range(); one beyond 64 bits
  // is never used up.
  PyObject* count = PyNumber_Index(max_retries.ptr());
  if (count == nullptr) throw py::error_already_set();
  const std::string retries_text = py::str(py::handle(count));
  int overflow = 0;
  long long retries = PyLong_AsLongLongAndOverflow(count, &overflow);
  Py_DECREF(count);
  if (overflow != 0) retries = overflow > 0 ? LLONG_MAX : 0;
  Download download(url, save_path, chunk_size, timeout, py::bool_(verify_ssl), progress_callback, merged);
  for (long long attempt = 0; attempt < retries; ++attempt) {
    try {
      // A retry continues from what the file holds now, so no range is
      // appended twice.
      if (attempt > 0 && resuming && existing > 0) existing = path.attr("getsize")(save_path).cast<int64_t>();
      return download.attempt(existing, resuming);
    } catch (const RequestFailure& e) {
      print_context_line("行号 下载失败 (尝试 " + std::to_string(attempt + 1) + "/" + retries_text + "): " + e.what());
      if (attempt == retries - 1) return false;
    } catch (...) {
      print_context_line("行号 未知错误: " + current_error_text());
      return false;
    }
  }
  return false;
}

void download(py::object input, py::object output) {
  NativeFrame frame("myos", "download");
  diag({input, output});
  if (py::isinstance<py::str>(output) && output.cast<std::string>().empty()) output = input;
  long line = __LINE__;
  try {
    py::object os = host_os();
    if (backend().minio_section) {
      line = __LINE__ + 1;
      std::string key = path_to_object_key(input.cast<std::string>());
      diag({py::str(key)});
      line = __LINE__ + 1;
      std::string bucket_name = configured_bucket();
      std::string body;
      {
        vexto::HostGilRelease nogil;
        body = client().get_object(bucket_name, key);
      }
      diag({py::str(key)});
      py::object folder = os.attr("path").attr("dirname")(output);
      diag({folder});
      line = __LINE__ + 1;
      os.attr("makedirs")(folder, py::arg("exist_ok") = true);
      diag({output});
      line = __LINE__ + 1;
      py::object file = py::module_::import("builtins").attr("open")(output, "wb");
      diag({py::int_(body.size())});
      file.attr("write")(py::bytes(body));
      file.attr("close")();
      return;
    }
    std::string in = platform_path(input), out = platform_path(output);
    if (in == out || out.substr(0, 5) != "./tmp") return;
    line = __LINE__ + 1;
    os.attr("makedirs")(os.attr("path").attr("dirname")(output), py::arg("exist_ok") = true);
    line = __LINE__ + 1;
    os.attr("symlink")(host_path_text(fold_double_slashes(in)), host_path_text(fold_double_slashes(out)));
  } catch (...) {
    report_error(line, current_error_text());
  }
}

void upload(py::object output) {
  NativeFrame frame("myos", "upload");
  diag({output});
  long line = __LINE__;
  try {
    if (!backend().minio_section) return;
    line = __LINE__ + 1;
    py::object file = py::module_::import("builtins").attr("open")(output, "rb");
    try {
      int64_t size = host_path().attr("getsize")(output).cast<int64_t>();
      std::string key = path_to_object_key(output.cast<std::string>());
      diag({py::str(key)});
      int fd = file.attr("fileno")().cast<int>();
      line = __LINE__ + 1;
      std::string bucket_name = configured_bucket();
      vexto::HostGilRelease nogil;
      line = __LINE__ + 1;
      client().put_object_from_file(bucket_name, key, fd, size);
    } catch (...) {
      file.attr("close")();
      throw;
    }
    file.attr("close")();
  } catch (...) {
    report_error(line, current_error_text());
  }
}

std::string get_content_type(py::object filename) {
  static const std::map<std::string, std::string> kTypes = {
      {".txt", "text/plain; charset=utf-8"}, {".md", "text/plain; charset=utf-8"},
      {".html", "text/plain; charset=utf-8"}, {".htm", "text/plain; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".js", "application/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"}, {".xml", "application/xml; charset=utf-8"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".gif", "image/gif"},
      {".svg", "image/svg+xml"}, {".pdf", "application/pdf"}, {".zip", "application/zip"},
      {".mp4", "video/mp4"}, {".mp3", "audio/mpeg"}};
  std::string ext = py::str(host_path().attr("splitext")(filename)[py::int_(1)].attr("lower")());
  auto found = kTypes.find(ext);
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// The body of a served object, relayed in chunks as the store sends it.
class Generate : public LazySequence {
 public:
  explicit Generate(py::object key) : key_(std::move(key)) {}

  std::optional<py::object> next() override {
    NativeFrame frame("myos", "generate");
    if (!started_) {
      started_ = true;
      bucket_ = configured_bucket();
      try {
        std::string key = py::str(key_);
        client();  // S3Error when start-up built no client
        stream_ = std::make_unique<ObjectStream>(backend().client, bucket_, key, kServeChunk);
      } catch (...) {
        fail();
      }
    }
    if (!stream_) return std::nullopt;
    try {
      std::optional<std::string> chunk;
      {
        vexto::HostGilRelease nogil;
        chunk = stream_->next();
      }
      if (!chunk) {
        release();
        return std::nullopt;
      }
      return py::bytes(*chunk);
    } catch (...) {
      fail();
    }
  }

  void close() override { release(); }

 private:
  [[noreturn]] void fail() {
    std::exception_ptr error = std::current_exception();
    release();
    VEXTO_REPORT_ERROR(current_error_text());
    std::rethrow_exception(error);
  }

  void release() {
    if (!stream_) return;
    vexto::HostGilRelease nogil;
    stream_.reset();
  }

  py::object key_;
  std::string bucket_;
  bool started_ = false;
  std::unique_ptr<ObjectStream> stream_;
};

bool has_parent_segment(const std::string& file) {
  size_t start = 0;
  while (true) {
    size_t end = file.find('/', start);
    if (file.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

py::object send_from_directory(py::object module, py::object root, py::object file) {
  NativeFrame frame("myos", "os_send_from_directory");
  py::module_ flask = py::module_::import("flask");
  if (!backend().minio_section) return flask.attr("send_from_directory")(root, file);
  long line = __LINE__;
  try {
    std::string name = file.cast<std::string>();
    if (has_parent_segment(name)) return py::make_tuple("", 404);
    line = __LINE__ + 1;
    std::string key = path_to_object_key(root.cast<std::string>() + "/" + name);
    std::string content_type = get_content_type(py::str(key));
    line = __LINE__ + 1;
    py::object body = flask.attr("stream_with_context")(module.attr("generate")(key));
    return flask.attr("Response")(body, py::arg("content_type") = content_type, py::arg("direct_passthrough") = true);
  } catch (...) {
    report_error(line, current_error_text(), /*flush=*/false);
    return py::make_tuple("", 404);
  }
}

}  // namespace

void bind_transfer(py::module_& m) {
  m.def("download", &download, py::arg("input_pdf"), py::arg("output_pdf") = "");
  m.def("download_file", &download_file, py::arg("url"), py::arg("save_path"), py::arg("chunk_size") = 8192,
        py::arg("timeout") = 30, py::arg("max_retries") = 3, py::arg("resume") = false, py::arg("verify_ssl") = true,
        py::arg("progress_callback") = py::none(), py::arg("headers") = py::none());
  m.def("upload", &upload, py::arg("output_pdf"));
  m.def("get_content_type", &get_content_type, py::arg("filename"));
  py::object module = m;
  m.def("os_send_from_directory", [module](py::object root, py::object file) {
    return send_from_directory(module, root, file);
  }, py::arg("root"), py::arg("file"));
}

void bind_generate(py::module_& m) {
  m.def("generate", [](py::object path) { return make_lazy_sequence(std::make_unique<Generate>(path)); },
        py::arg("path"));
}

}  // namespace vexto::storage
