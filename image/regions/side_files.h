// The side files of the region detectors, next to the image through the
// storage facade: ".detect" (MSER detector) and ".fd" (contour detectors).
// One JSON line of five keys: kept boxes, kept point sets, two arrays that
// are always written empty, and the hashes as 16-digit texts. An ".fd" file
// may carry a sixth key, "detector", naming the detector that wrote it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "image/regions/region_detection.h"

namespace vexto::image {

enum class DetectionFile { kMser, kContour };

// The document of a native detection; `detector` (".fd" only) adds the mark.
Json detection_document(DetectionFile kind, const RegionDetection& d, std::string_view detector = {});

// The document of host values converted by the NumpyEncoder rules (GIL held).
Json detection_document(DetectionFile kind, pybind11::handle kept_boxes, pybind11::handle kept_sets,
                        pybind11::handle phashes, std::string_view detector = {});

// Replaces the side file of `image_path` whole; a failure is reported with
// an error line and gives false. Needs no GIL.
bool save_detection_file(DetectionFile kind, const std::string& image_path, const Json& document);

// The five-member detection read back, or five Nones when there is no usable
// file: missing (silently), an ".fd" document without "phashes" or marked by
// another detector than a non-empty `detector` (silently), or unreadable
// (after an error line). GIL held; released around the storage calls.
pybind11::tuple load_detection_file(DetectionFile kind, pybind11::handle image_path, std::string_view detector = {});

// The `default` of NumpyEncoder: NumPy scalars and arrays as plain values,
// anything else as its text.
pybind11::object numpy_encoder_default(pybind11::handle obj);

// The printed form of a hash list, as the MSER saver's first line shows it.
std::string hash_list_text(const std::vector<std::optional<PerceptualHash>>& phashes);

}  // namespace vexto::image
