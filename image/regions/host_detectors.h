// The region detectors as the host calls them, for other image functions
// that run them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto::image {

// ss_mser_detect(image_path, blocal, debug): the five-member detection,
// answered from the ".detect" side file when it holds boxes and hashes.
// Never raises: a failure prints its error line and gives five Nones. GIL
// held; released while detecting.
pybind11::tuple ss_mser_detect(const std::string& image_path, bool blocal, bool debug);

// fd_findContours_detect(image_path, blocal, scene_type, debug,
// compute_phash, visualize_text): five members (four without hashes),
// answered from the ".fd" side file when it holds boxes. Never raises. GIL
// held; released while detecting.
pybind11::tuple fd_findContours_detect(const std::string& image_path, bool blocal, const std::string& scene_type,
                                       bool debug, bool compute_phash, pybind11::object visualize_text);

}  // namespace vexto::image
