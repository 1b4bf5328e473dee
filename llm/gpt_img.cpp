// The image question gpt_img: the stored image shrunk to a JPEG of at most
// 1 MiB (longest side 1280 px) with the host's Pillow, sent through gpt_api.
#include <pybind11/pybind11.h>

#include <atomic>
#include <filesystem>
#include <random>

#include <unistd.h>

#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "llm/chat_calls.h"
#include "llm/diag_line.h"
#include "llm/settings.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

constexpr int kMaxDimension = 1280;

// A local name of its own for every call, below "./tmp/" where the storage
// facade places downloads.
std::string unique_local_copy() {
  static std::atomic<unsigned> serial{0};
  thread_local std::mt19937_64 engine{std::random_device{}()};
  char name[64];
  std::snprintf(name, sizeof name, "./tmp/gpt_img_%d_%u_%016llx", static_cast<int>(getpid()), serial.fetch_add(1),
                static_cast<unsigned long long>(engine()));
  return name;
}

py::object flatten_and_scale(py::object img) {
  py::module_ image = py::module_::import("PIL.Image");
  std::string mode = py::str(img.attr("mode"));
  if (mode == "RGBA" || mode == "LA" || mode == "P") {
    py::object canvas = image.attr("new")("RGB", img.attr("size"), py::make_tuple(255, 255, 255));
    py::object mask = mode == "RGBA" ? py::object(img.attr("split")()[py::int_(-1)]) : py::none();
    canvas.attr("paste")(img, py::none(), mask);
    img = canvas;
  }
  py::tuple size = img.attr("size");
  long width = size[0].cast<long>(), height = size[1].cast<long>();
  long longest = std::max(width, height);
  if (longest > kMaxDimension) {
    double ratio = static_cast<double>(kMaxDimension) / static_cast<double>(longest);
    py::tuple new_size = py::make_tuple(static_cast<long>(width * ratio), static_cast<long>(height * ratio));
    img = img.attr("resize")(new_size, image.attr("LANCZOS"));
  }
  return img;
}

// Base64 of the JPEG: the first quality from `quality` down in steps of 5
// (above 50) whose size is within `max_size_mb`, else the last one tried.
// `image_path` is the platform's bytes of the host's path.
std::string compress_image(const std::string& image_path, int max_size_mb = 1, int quality = 85) {
  say({image_path});
  if (image_path.find("..") != std::string::npos) throw py::value_error("image path must not contain '..'");
  std::string local = unique_local_copy();
  say({local});
  // On the local disk the copy is a symbolic link, which resolves from its
  // own folder: a relative image path must be made absolute first. Object
  // keys stay as given.
  std::string source = image_path;
  if (!config_has_section("minio") && !std::filesystem::path(source).is_absolute()) {
    source = std::filesystem::absolute(source).lexically_normal().string();
  }
  import_carried("myos").attr("download")(host_path_text(source), local);
  struct RemoveCopy {
    std::string path;
    ~RemoveCopy() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);  // the copy or link, never the stored image
    }
  } remove_copy{local};
  py::object img = flatten_and_scale(py::module_::import("PIL.Image").attr("open")(local));
  py::object buffer = py::module_::import("io").attr("BytesIO")();
  const long limit = static_cast<long>(max_size_mb) * 1024 * 1024;
  for (int q = quality; q > 50; q -= 5) {
    buffer.attr("seek")(0);
    buffer.attr("truncate")();
    img.attr("save")(buffer, py::arg("format") = "JPEG", py::arg("quality") = q, py::arg("optimize") = true);
    if (buffer.attr("tell")().cast<long>() <= limit) break;
  }
  py::object encoded = py::module_::import("base64").attr("b64encode")(buffer.attr("getvalue")());
  return std::string(py::bytes(encoded));
}

}  // namespace

py::object gpt_img(py::object task_id, py::object question, const HostPath& image_path) {
  require_chat_sections();
  std::string base64_image = compress_image(image_path);
  return gpt_api_call(question, task_id, utf8_to_py(base64_image));
}

}  // namespace vexto::llm
