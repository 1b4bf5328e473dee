// The module functions of the directory comparison's entry and summary.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::image::shapes {

// Binds compare_directories_fast and find_containment_relationships; the
// first finds the two classes among the module's names when called.
void bind_comparison_entry(pybind11::module_& m);

}  // namespace vexto::image::shapes
