// The host function of the density detector.
#include <pybind11/pybind11.h>

#include "core/console.h"
#include "core/module_bindings.h"
#include "diagnostics/stack_context.h"
#include "image/density/density_detector.h"
#include "image/regions/detector_failure.h"
#include "image/regions/side_files.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

// A stored result serves a call that wants hashes only when it has one per
// box: a run without hashes left an empty list.
bool usable_hit(const py::tuple& cached, bool compute_phash) {
  if (cached[0].is_none()) return false;
  if (!compute_phash) return true;
  py::object phashes = cached[4];
  return !phashes.is_none() && py::len(phashes) >= py::len(cached[0]);
}

py::tuple fd_detect_density(const std::string& image_path, bool blocal, const std::string& scene_type, bool debug,
                            bool compute_phash) {
  const int members = compute_phash ? 5 : 4;
  const int guarded_line = __LINE__ + 2;
  try {
    py::tuple cached = load_detection_file(DetectionFile::kContour, py::str(image_path), kDensityDetector);
    if (usable_hit(cached, compute_phash)) return compute_phash ? cached : py::tuple(cached[py::slice(0, 4, 1)]);
    if (debug) print_line(stack_context() + " " + image_path);
    RegionDetection d;
    {
      py::gil_scoped_release release;
      d = run_density_detector(image_path, blocal, scene_type, debug, compute_phash);
    }
    return detection_to_host(d, compute_phash);
  } catch (...) {
    report_detector_failure(guarded_line, "fd_detect_density");
    return empty_detection(members);
  }
}

void bind_density(py::module_& m) {
  using py::arg;
  m.def("fd_detect_density", &fd_detect_density, arg("image_path"), arg("blocal") = false,
        arg("scene_type") = "default", arg("debug") = false, arg("compute_phash") = true);
}

const BindingRegistrar kDensity("vexto_image", 125, bind_density);

}  // namespace
}  // namespace vexto::image
