// The host class DocumentAnalyzer and the Pillow reading it shares with
// the colour-ratio classifier.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vexto::image {

// The image file at `image_path` as the host's Pillow opens it, converted
// to "RGB", as an h x w x 3 array. Pillow's errors reach the caller.
pybind11::array pillow_rgb_array(const pybind11::object& image_path);

// A plain host class (base object) whose methods look each other up on the
// instance, so a host subclass may replace any of them.
pybind11::object make_document_analyzer_class(pybind11::module_& m);

}  // namespace vexto::image
