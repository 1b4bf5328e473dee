/*
 * Turns a comparison request into a host iterator: a registered opener gets the whole request, and
 * while none is set the host module's function gets every field but debug as a keyword.
 */
#include "image/search/directory_comparison.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

DirectoryComparisonOpener& registered() {
  // Built on the first call, so an opener registered during another source file's static
  // initialisation finds it ready.
  static DirectoryComparisonOpener opener;
  return opener;
}

}  // namespace

void set_directory_comparison_opener(DirectoryComparisonOpener opener) { registered() = std::move(opener); }

py::object open_directory_comparison(const DirectoryComparisonRequest& r) {
  if (registered()) return py::iter(registered()(r));
  py::object compare = py::module_::import("vexto_image").attr("compare_directories_with_debug");
  using py::arg;
  return py::iter(compare(arg("dir1_images") = r.dir1_images, arg("dir2_images") = r.dir2_images,
                          arg("target_image") = r.target_image, arg("bits") = r.bits,
                          arg("max_hamming_distance") = r.max_hamming_distance, arg("min_matches") = r.min_matches,
                          arg("max_regions_per_image") = r.max_regions_per_image, arg("max_workers") = r.max_workers));
}

}  // namespace vexto::image
