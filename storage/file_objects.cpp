// myos: the file objects that `open` returns, MinioFileHandler for the
// object store (the whole object in memory, uploaded at close) and
// LocalFileHandler (a host file opened at the link-resolved path).
#include <chrono>

#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "storage/myos_common.h"
#include "storage/object_key.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace {

constexpr const char* kClosed = "文件已关闭";

bool has(const std::string& mode, char c) { return mode.find(c) != std::string::npos; }

struct MinioFileHandler {
  std::string original_path;
  std::string mode;
  py::object encoding;
  std::string bucket;
  py::object content = py::none();
  py::ssize_t position = 0;
  bool closed = false;
  std::string path;
  bool written = false;  // a "+" mode uploads at close only what was written

  MinioFileHandler(std::string file, std::string mode_, py::object encoding_, py::object bucket_)
      : original_path(std::move(file)), mode(std::move(mode_)), encoding(std::move(encoding_)) {
    bucket = py::bool_(bucket_) ? bucket_.cast<std::string>() : storage::bucket();
    resolve_symlink();
    init_content();
  }

  bool binary() const { return has(mode, 'b'); }
  std::string codec() const { return py::bool_(encoding) ? py::str(encoding).cast<std::string>() : "utf-8"; }
  py::object empty() const { return binary() ? py::object(py::bytes("")) : py::object(py::str("")); }
  py::ssize_t length() const { return content.is_none() ? 0 : py::len(content); }
  bool uploads() const { return has(mode, 'w') || has(mode, 'a') || has(mode, '+'); }

  void check_open() const {
    if (closed) raise_host(PyExc_ValueError, kClosed);
  }

  py::object slice(py::ssize_t from, py::ssize_t to) const {
    return py::reinterpret_steal<py::object>(PySequence_GetSlice(content.ptr(), from, to));
  }

  void resolve_symlink() {
    vexto::HostGilRelease nogil;
    path = path_to_object_key(resolve_symlink_path(original_path));
  }

  void init_content() {
    if (!has(mode, 'r') && !has(mode, 'a')) return;
    try {
      std::string body;
      {
        vexto::HostGilRelease nogil;
        body = client().get_object(bucket, path);
      }
      py::bytes data(body);
      content = binary() ? py::object(data) : data.attr("decode")(codec(), "strict");
    } catch (...) {
      if (current_error_text().find("NoSuchKey") == std::string::npos) throw;
      if (!has(mode, 'w') && !has(mode, 'a')) raise_host(PyExc_FileNotFoundError, "文件不存在: " + path);
      content = empty();
    }
    if (has(mode, 'a')) position = length();
  }

  py::object read(py::object size) {
    check_open();
    if (content.is_none()) return empty();
    py::ssize_t end = size.is_none() ? length() : std::min(length(), position + size.cast<py::ssize_t>());
    py::object out = slice(position, end);
    position += py::len(out);
    return out;
  }

  py::object readline() {
    check_open();
    if (content.is_none()) return empty();
    py::object newline = binary() ? py::object(py::bytes("\n")) : py::object(py::str("\n"));
    py::ssize_t e = content.attr("find")(newline, position).cast<py::ssize_t>();
    py::ssize_t end = e < 0 ? length() : e + 1;
    py::object out = slice(position, end);
    position = end;
    return out;
  }

  py::list readlines() {
    py::list lines;
    for (py::object line = readline(); py::len(line) > 0; line = readline()) {
      poll_host_signals();
      lines.append(line);
    }
    return lines;
  }

  py::ssize_t write(py::object data) {
    check_open();
    // A handler that never uploads would drop the data at close: refuse it,
    // as a host file opened for reading does.
    if (!uploads()) {
      raise_host(py::module_::import("io").attr("UnsupportedOperation").ptr(), "not writable");
    }
    if (binary() && py::isinstance<py::str>(data)) data = data.attr("encode")(codec());
    if (!binary() && py::isinstance<py::bytes>(data)) data = data.attr("decode")(codec());
    py::ssize_t n = py::len(data);
    if (has(mode, 'a')) {
      content = content.is_none() ? data : content + data;
    } else if (has(mode, '+') && !content.is_none()) {
      // A read-write handler behaves as a local file: the data replaces the
      // units it covers and the rest of the content stays.
      content = slice(0, position) + data + slice(position + n, length());
    } else if (position == 0 || content.is_none()) {
      content = data;
    } else {
      content = slice(0, position) + data;
    }
    position += n;
    written = true;
    return n;
  }

  void writelines(py::iterable lines) {
    // Each write copies the content so far, so the loop can last: it hears
    // the host's signals and lets the host's other threads run (the
    // interpreter's end among them) a moment in every time slice.
    auto pause_at = std::chrono::steady_clock::now();
    for (py::handle line : lines) {
      poll_host_signals();
      if (std::chrono::steady_clock::now() >= pause_at) {
        vexto::HostGilRelease pause;
        pause_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      }
      write(py::reinterpret_borrow<py::object>(line));
    }
  }

  void seek(py::ssize_t offset, int whence) {
    check_open();
    if (content.is_none()) content = empty();
    if (whence == 0) position = offset;
    else if (whence == 1) position += offset;
    else if (whence == 2) position = length() + offset;
    position = std::max<py::ssize_t>(0, std::min(position, length()));
  }

  py::ssize_t tell() const {
    check_open();
    return position;
  }

  void close() {
    if (closed) return;
    bool upload = (has(mode, 'w') || has(mode, 'a') || (has(mode, '+') && written)) && !content.is_none();
    if (upload) {
      py::object data = py::isinstance<py::str>(content) ? content.attr("encode")(codec()) : content;
      std::string bytes = data.cast<std::string>();
      vexto::HostGilRelease nogil;
      client().put_object(bucket, path, bytes, "application/octet-stream");
    }
    closed = true;
  }

  py::object next() {
    py::object line = readline();
    if (py::len(line) == 0) throw py::stop_iteration();
    return line;
  }
};

struct LocalFileHandler {
  HostPath original_path;
  std::string mode;
  py::object encoding;
  py::object file;

  LocalFileHandler(HostPath path, std::string mode_, py::object encoding_)
      : original_path(std::move(path)), mode(std::move(mode_)), encoding(std::move(encoding_)) {
    HostPath resolved;
    {
      vexto::HostGilRelease nogil;
      resolved.bytes = resolve_symlink_path(original_path);
    }
    py::object open = py::module_::import("builtins").attr("open");
    file = has(mode, 'b') ? open(resolved, mode) : open(resolved, mode, py::arg("encoding") = encoding);
  }
};

py::object open_file(py::object module, py::object file, py::object mode, py::object buffering, py::object encoding,
                     py::object errors, py::object newline, py::object closefd, py::object opener) {
  const char* handler = minio() ? "MinioFileHandler" : "LocalFileHandler";
  return module.attr(handler)(file, mode, encoding);
}

}  // namespace

void bind_file_objects(py::module_& m) {
  py::class_<MinioFileHandler>(m, "MinioFileHandler")
      .def(py::init<std::string, std::string, py::object, py::object>(), py::arg("path"), py::arg("mode") = "r",
           py::arg("encoding") = py::none(), py::arg("bucket") = py::none())
      .def_readwrite("original_path", &MinioFileHandler::original_path)
      .def_readwrite("mode", &MinioFileHandler::mode)
      .def_readwrite("encoding", &MinioFileHandler::encoding)
      .def_readwrite("bucket", &MinioFileHandler::bucket)
      .def_readwrite("content", &MinioFileHandler::content)
      .def_readwrite("position", &MinioFileHandler::position)
      .def_readwrite("closed", &MinioFileHandler::closed)
      .def_readwrite("path", &MinioFileHandler::path)
      .def("_resolve_symlink", &MinioFileHandler::resolve_symlink)
      .def("_init_content", &MinioFileHandler::init_content)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](MinioFileHandler& h, py::object, py::object, py::object) { h.close(); })
      .def("read", &MinioFileHandler::read, py::arg("size") = py::none())
      .def("readline", &MinioFileHandler::readline)
      .def("readlines", &MinioFileHandler::readlines)
      .def("write", &MinioFileHandler::write, py::arg("content"))
      .def("writelines", &MinioFileHandler::writelines, py::arg("lines"))
      .def("seek", &MinioFileHandler::seek, py::arg("offset"), py::arg("whence") = 0)
      .def("tell", &MinioFileHandler::tell)
      .def("close", &MinioFileHandler::close)
      .def("flush", [](MinioFileHandler&) {})
      .def_property_readonly("name", [](const MinioFileHandler& h) { return h.path; })
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &MinioFileHandler::next);

  py::class_<LocalFileHandler>(m, "LocalFileHandler")
      .def(py::init<HostPath, std::string, py::object>(), py::arg("path"), py::arg("mode") = "r",
           py::arg("encoding") = py::none())
      .def_readonly("original_path", &LocalFileHandler::original_path)
      .def_readonly("mode", &LocalFileHandler::mode)
      .def_readonly("encoding", &LocalFileHandler::encoding)
      .def_readonly("_file", &LocalFileHandler::file)
      .def("__enter__", [](LocalFileHandler& h) { return h.file.attr("__enter__")(); })
      .def("__exit__", [](LocalFileHandler& h, py::object type, py::object value, py::object tb) {
        return h.file.attr("__exit__")(type, value, tb);
      })
      .def("__getattr__", [](LocalFileHandler& h, py::str name) { return h.file.attr(name); });

  py::object module = m;
  for (const char* name : {"myopen", "open"}) {
    m.def(
        name,
        [module](py::object file, py::object mode, py::object buffering, py::object encoding, py::object errors,
                 py::object newline, py::object closefd, py::object opener) {
          return open_file(module, file, mode, buffering, encoding, errors, newline, closefd, opener);
        },
        py::arg("file"), py::arg("mode") = "r", py::arg("buffering") = -1, py::arg("encoding") = py::none(),
        py::arg("errors") = py::none(), py::arg("newline") = py::none(), py::arg("closefd") = true,
        py::arg("opener") = py::none());
  }
}

}  // namespace vexto::storage
