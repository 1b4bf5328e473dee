// Host functions of the region detectors and their side files.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "image/regions/detector_failure.h"
#include "image/regions/detectors.h"
#include "image/regions/host_detectors.h"
#include "image/regions/side_files.h"
#include "image/typecheck/host_calls.h"
#include "image/common/host_own_failures.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// Given both to the side-file lookup and to the run that writes the side file, so that the two
// work with the same name.
constexpr const char* kContourDetector = "fd_findContours_detect";

bool is_none(const py::tuple& t, size_t i) { return t[i].is_none(); }

// Members 0 and 4 of the tuple must not be None, which ss_mser_detect checks first, because
// py::len throws on None.
void print_cached_mser(const std::string& image_path, const py::tuple& cached) {
  print_line("从缓存加载: " + image_path);
  print_line("检测到 " + std::to_string(py::len(cached[0])) + " 个区域");
  py::object phashes = cached[4];
  if (py::len(phashes) == 0) return;
  std::string text = "pHash列表: [";
  bool first = true;
  for (py::handle h : phashes) {
    if (!first) text += ", ";
    first = false;
    text += '\'';
    // Cuts to 16 bytes; a shorter hash is taken whole, and the dots follow either way.
    text += py::str(h).cast<std::string>().substr(0, 16);
    text += "...'";
  }
  print_line(text + "]");
}

// The savers as the host calls them, with host values.
bool save_from_host(DetectionFile kind, py::handle image_path, py::handle kept_boxes, py::handle kept_sets,
                    py::handle phashes, std::string_view detector) {
  try {
    // Appending to the path through the host makes a path that is not text fail with the host's own error.
    py::object checked_path = image_path + py::str();
    Json doc = detection_document(kind, kept_boxes, kept_sets, phashes, detector);
    std::string path = platform_path(checked_path);
    // The host values have been read above, while the GIL was held. Being declared last, release
    // is destroyed first, so the lock is back before checked_path drops its reference and before
    // the catch block runs.
    vexto::HostGilRelease release;
    return save_detection_file(kind, path, doc);
  } catch (...) {
    rethrow_if_host_own();
    VEXTO_REPORT_ERROR(current_error_text());
    return false;
  }
}

bool save_ss_mser_detect(py::object img_path, py::object kept_boxes, py::object kept_regions, py::object, py::object,
                         py::object phashes) {
  // This runs outside the try of save_from_host, so a failure to turn phashes into text reaches
  // the host as an exception and nothing is saved.
  print_line("save_ss_mser_detect " + py::str(phashes).cast<std::string>());
  return save_from_host(DetectionFile::kMser, img_path, kept_boxes, kept_regions, phashes, {});
}

bool save_fd_detect(py::object image_path, py::object kept_boxes, py::object kept_contours, py::object, py::object,
                    py::object phashes, std::optional<std::string> detector) {
  // No detector becomes an empty name, as in load_fd_detect. The temporary string lives until the
  // call returns, so the string_view made from it stays valid.
  return save_from_host(DetectionFile::kContour, image_path, kept_boxes, kept_contours, phashes,
                        detector.value_or(""));
}

py::tuple load_fd_detect(py::object image_path, std::optional<std::string> detector) {
  return load_detection_file(DetectionFile::kContour, image_path, detector.value_or(""));
}

// NumpyEncoder: json.JSONEncoder whose `default` applies the NumPy rules.
py::object numpy_encoder_class() {
  py::object base = py::module_::import("json").attr("JSONEncoder");
  // Calling type with a name, the bases and a dict creates the class, as a Python class statement
  // would.
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "NumpyEncoder", py::make_tuple(base), py::dict());
  // is_method makes the function bind like a Python method, so the encoder instance arrives as the
  // unused first argument; without it, self.default(obj) would pass obj alone.
  cls.attr("default") = py::cpp_function([](py::object, py::object obj) { return numpy_encoder_default(obj); },
                                         py::is_method(cls), py::name("default"), py::arg("obj"));
  return cls;
}

void bind_regions(py::module_& m) {
  using py::arg;
  // Paths as the host's str, converted by its filesystem encoding.
  m.def(
      "ss_mser_detect", [](const HostPath& p, bool blocal, bool debug) { return ss_mser_detect(p, blocal, debug); },
      arg("image_path"), arg("blocal") = false, arg("debug") = false);
  m.def(
      "fd_findContours_detect",
      [](const HostPath& p, bool blocal, const std::string& scene_type, bool debug, bool compute_phash,
         py::object visualize_text) {
        return fd_findContours_detect(p, blocal, scene_type, debug, compute_phash, visualize_text);
      },
      arg("image_path"), arg("blocal") = false,
        arg("scene_type") = "default", arg("debug") = false, arg("compute_phash") = true,
        arg("visualize_text") = false);
  m.def("save_ss_mser_detect", &save_ss_mser_detect, arg("img_path"), arg("kept_boxes"), arg("kept_regions"),
        arg("valid_contours"), arg("regions"), arg("phashes"));
  m.def("load_ss_mser_detect", [](py::object p) { return load_detection_file(DetectionFile::kMser, p); },
        arg("img_path"));
  m.def("save_fd_detect", &save_fd_detect, arg("image_path"), arg("kept_boxes"), arg("kept_contours"),
        arg("valid_contours"), arg("raw_contours"), arg("phashes"), arg("detector") = py::none());
  m.def("load_fd_detect", &load_fd_detect, arg("image_path"), arg("detector") = py::none());
  py::object encoder = numpy_encoder_class();
  // A class made by calling type does not take its module name from m, so it is set here.
  encoder.attr("__module__") = m.attr("__name__");
  m.attr("NumpyEncoder") = encoder;
}

const BindingRegistrar kRegions("vexto_image", 120, bind_regions);

}  // namespace

py::tuple ss_mser_detect(const std::string& image_path, bool blocal, bool debug) {
  // The offset leads to the first statement inside the try, whose line number the error message
  // prints. Adding or removing a line between here and there means changing the 4.
  const int guarded_line = __LINE__ + 4;
  try {
    // A "dir" path refused for climbing is an image that cannot be read:
    // the detector's error form, as for any other.
    const bool local = is_local_dir_path(image_path) || blocal;
    py::tuple cached = load_detection_file(DetectionFile::kMser, host_path_text(image_path));
    // Boxes without hashes do not count as a hit; the detector then runs again.
    if (!is_none(cached, 0) && !is_none(cached, 4)) {
      if (local) print_cached_mser(image_path, cached);
      return cached;
    }
    RegionDetection d;
    {
      // The inner scope gives the GIL back before detection_to_host, which builds host objects and
      // needs it; d is declared outside so that it survives the scope.
      vexto::HostGilRelease release;
      d = run_mser_detector(image_path, local, debug);
    }
    return detection_to_host(d);
  } catch (...) {
    // Whatever is thrown inside the try is printed and answered with the empty five-member result,
    // so callers unpack the same shape as on success.
    print_line("错误: " + std::to_string(guarded_line) + "行, " + current_error_text());
    return empty_detection(5);
  }
}

py::tuple fd_findContours_detect(const std::string& image_path, bool blocal, const std::string& scene_type, bool debug,
                                 bool compute_phash, py::object /*visualize_text*/) {
  // The tuple has five members with hashes and four without, and the failure path has to return
  // the same count as a successful run.
  const int members = compute_phash ? 5 : 4;
  // As in ss_mser_detect, the offset must keep pointing at the first statement of the try, here
  // the side-file lookup.
  const int guarded_line = __LINE__ + 2;
  try {
    py::tuple cached = load_detection_file(DetectionFile::kContour, host_path_text(image_path), kContourDetector);
    // The hashes are the last member, so the slice from 0 to 4 drops them for a caller who did not
    // ask for them.
    if (!is_none(cached, 0)) return compute_phash ? cached : py::tuple(cached[py::slice(0, 4, 1)]);
    if (debug) print_line(stack_context() + " " + image_path);
    RegionDetection d;
    {
      vexto::HostGilRelease release;
      d = run_contour_detector(image_path, blocal, scene_type, debug, compute_phash, kContourDetector);
    }
    return detection_to_host(d, compute_phash);
  } catch (...) {
    report_detector_failure(guarded_line, "fd_findContours_detect");
    return empty_detection(members);
  }
}

}  // namespace vexto::image
