// vexto_image's shape-set comparison: the assignment solver, the two
// classes and the directory comparison's entry functions.
#include <pybind11/numpy.h>

#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "image/common/host_image.h"
#include "image/common/linear_assignment.h"
#include "image/shapes/comparison_export.h"
#include "image/shapes/directory_comparator.h"
#include "image/shapes/shape_matcher.h"

namespace py = pybind11;

namespace vexto::image::shapes {
namespace {

// scipy.optimize.linear_sum_assignment(cost_matrix): (rows, columns) as
// int64 arrays, rows ascending.
py::tuple host_linear_sum_assignment(py::object cost_matrix) {
  // The matrix's own values (its class is asked for nothing), packed as
  // float64 by NumPy's C conversion, whose errors say why it cannot be.
  const py::array matrix = plain_array(cost_matrix);
  if (matrix.ndim() != 2) {
    throw py::value_error("expected a matrix (2-D array), got a " + std::to_string(matrix.ndim()) + " array");
  }
  const py::array cost = converted(matrix, py::dtype::of<double>(), true);
  const size_t rows = cost.shape(0), cols = cost.shape(1);
  Assignment a;
  try {
    vexto::HostGilRelease nogil;
    a = linear_sum_assignment(static_cast<const double*>(cost.data()), rows, cols);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
  return py::make_tuple(py::array_t<int64_t>(a.rows.size(), a.rows.data()),
                        py::array_t<int64_t>(a.cols.size(), a.cols.data()));
}

void bind_assignment(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("linear_sum_assignment", &host_linear_sum_assignment, py::arg("cost_matrix"));
}

void bind_shapes(py::module_& m) {
  const char* module = PyModule_GetName(m.ptr());
  py::object matcher = shape_matcher_class(module);
  m.attr("ShapeSetMatcher") = matcher;
  m.attr("FastDirectoryComparator") = directory_comparator_class(module, matcher);
  bind_comparison_entry(m);
}

// After the later host names, as the module body binds the solver among them.
const BindingRegistrar kAssignment("vexto_image", 1001, bind_assignment);
const BindingRegistrar kShapes("vexto_image", 1360, bind_shapes);

}  // namespace
}  // namespace vexto::image::shapes
