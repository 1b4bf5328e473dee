// The host function of the density detector.
#include <pybind11/pybind11.h>

#include "core/console.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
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

// Arguments as the host passes them: flags by their truth, a scene type
// other than the two named ones (of any kind) gets the defaults, and a path
// that is not the host's str fails inside the guard like any other error.
py::tuple fd_detect_density(py::object image_path, py::object blocal, py::object scene_type, py::object debug,
                            py::object compute_phash) {
  const bool hashes = py::bool_(compute_phash);
  const int members = hashes ? 5 : 4;
  const int guarded_line = __LINE__ + 2;
  try {
    py::tuple cached = load_detection_file(DetectionFile::kContour, image_path, kDensityDetector);
    if (usable_hit(cached, hashes)) return hashes ? cached : py::tuple(cached[py::slice(0, 4, 1)]);
    const bool local = py::bool_(blocal), verbose = py::bool_(debug);
    const std::string scene = py::isinstance<py::str>(scene_type) ? to_utf8(scene_type) : std::string("default");
    const std::string path = platform_path(image_path);
    if (verbose) print_line(stack_context() + " " + to_utf8(py::str(image_path)));
    RegionDetection d;
    {
      vexto::HostGilRelease release;
      d = run_density_detector(path, local, scene, verbose, hashes);
    }
    return detection_to_host(d, hashes);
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
