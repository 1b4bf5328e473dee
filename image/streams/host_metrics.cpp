#include "image/streams/host_metrics.h"

#include <pybind11/numpy.h>

#include <string>
#include <utility>

#include "core/host_array.h"
#include "core/host_gil.h"
#include "image/common/host_image.h"
#include "image/streams/ssim.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::module_ numpy() { return py::module_::import("numpy"); }

py::object checked(PyObject* result) {
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

bool truth(PyObject* a, PyObject* b, int op) {
  const int r = PyObject_RichCompareBool(a, b, op);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

void check_shape_equality(const py::object& a, const py::object& b) {
  if (!truth(a.attr("shape").ptr(), b.attr("shape").ptr(), Py_EQ))
    throw py::value_error("Input images must have the same dimensions.");
}

void warn(const char* message) {
  if (PyErr_WarnEx(PyExc_UserWarning, message, 1) < 0) throw py::error_already_set();
}

// The library's float type for an element type: float32 for float16 and
// float32, float64 for every other (complex refused).
py::dtype supported_float_type(const py::object& dtype_like) {
  const py::dtype dtype = py::dtype::from_args(dtype_like);
  if (dtype.kind() == 'c') throw py::value_error("complex valued input is not supported");
  if (dtype.kind() == 'f' && dtype.itemsize() <= 4) return py::dtype("float32");
  return py::dtype("float64");
}

// The library's table of sample ranges by element type, (min, max) as host
// numbers: bool False..True, floats of 16, 32 and 64 bits -1..1, integers
// their type's limits; KeyError for any other type.
std::pair<py::object, py::object> dtype_range(const py::object& dtype_like) {
  const py::dtype dtype = py::dtype::from_args(dtype_like);
  switch (dtype.kind()) {
    case 'b': return {py::bool_(false), py::bool_(true)};
    case 'f':
      if (dtype.itemsize() <= 8) return {py::int_(-1), py::int_(1)};
      break;
    case 'i':
    case 'u': {
      py::object info = numpy().attr("iinfo")(dtype);
      return {py::int_(info.attr("min")), py::int_(info.attr("max"))};
    }
  }
  PyErr_SetObject(PyExc_KeyError, dtype.attr("type").ptr());
  throw py::error_already_set();
}

// (K * R) ** 2 in the host's arithmetic, as the library forms its
// stabilising constants from the data range.
double stabiliser(double k, const py::object& data_range) {
  py::object product = checked(PyNumber_Multiply(py::float_(k).ptr(), data_range.ptr()));
  return checked(PyNumber_Power(product.ptr(), py::int_(2).ptr(), Py_None)).cast<double>();
}

// The SSIM of one channel, structural_similarity without channel_axis.
// `a` and `b` packed as `float_type`, by NumPy's C conversion of each
// array's own memory; they are read only when their shapes are equal.
std::pair<py::array, py::array> packed_pair(const py::object& a, const py::object& b, const py::dtype& float_type) {
  py::array x = packed_as(a, float_type), y = packed_as(b, float_type);
  bool same = x.ndim() == y.ndim();
  for (py::ssize_t i = 0; same && i < x.ndim(); ++i) same = x.shape(i) == y.shape(i);
  if (!same) throw py::value_error("Input images must have the same dimensions.");
  return {x, y};
}

py::object single_ssim(const py::object& im1, const py::object& im2, py::object data_range) {
  check_shape_equality(im1, im2);
  const py::dtype float_type = supported_float_type(im1.attr("dtype"));
  const py::tuple shape = im1.attr("shape");
  for (py::handle side : shape) {
    if (side.cast<long>() < 7)
      throw py::value_error(
          "win_size exceeds image extent. Either ensure that your images are at least 7x7; or pass win_size "
          "explicitly in the function call, with an odd value less than or equal to the smaller side of your "
          "images. If your images are multichannel (with color channels), set channel_axis to the axis number "
          "corresponding to the channels.");
  }
  if (data_range.is_none()) {
    if (!truth(im1.attr("dtype").ptr(), im2.attr("dtype").ptr(), Py_EQ))
      warn("Inputs have mismatched dtype.  Setting data_range based on im1.dtype.");
    auto [dmin, dmax] = dtype_range(im1.attr("dtype"));
    data_range = checked(PyNumber_Subtract(dmax.ptr(), dmin.ptr()));
  }
  // The covariance norm win_size**ndim / (win_size**ndim - 1) divides by
  // zero for an array without axes, as the host's does.
  if (shape.empty()) {
    PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
    throw py::error_already_set();
  }
  if (shape.size() != 2)
    throw py::value_error("structural similarity is computed on planes of two axes, not " +
                          std::to_string(shape.size()));
  const double c1 = stabiliser(0.01, data_range), c2 = stabiliser(0.03, data_range);
  py::module_ np = numpy();
  const auto [x, y] = packed_pair(im1, im2, float_type);
  if (x.ndim() != 2) throw py::value_error("structural similarity is computed on planes of two axes");
  const int type = float_type.itemsize() == 4 ? CV_32F : CV_64F;
  const int rows = static_cast<int>(x.shape(0)), cols = static_cast<int>(x.shape(1));
  const cv::Mat a(rows, cols, type, const_cast<void*>(x.data())), b(rows, cols, type, const_cast<void*>(y.data()));
  double score;
  {
    vexto::HostGilRelease nogil;
    score = plane_ssim(a, b, c1, c2);
  }
  return np.attr("float64")(score);
}

}  // namespace

py::object host_structural_similarity(const py::object& image_1, const py::object& image_2,
                                      const py::object& data_range, const py::object& channel_axis) {
  // Arrays as their plain views: their own shapes, element types and
  // values, never what their class reports.
  const py::object im1 = plain_if_array(image_1), im2 = plain_if_array(image_2);
  check_shape_equality(im1, im2);
  const py::dtype float_type = supported_float_type(im1.attr("dtype"));
  if (channel_axis.is_none()) return single_ssim(im1, im2, data_range);
  const py::object channels = im1.attr("shape")[channel_axis];
  py::object mssim = numpy().attr("empty")(channels, float_type);
  const py::object axis = checked(PyNumber_Remainder(channel_axis.ptr(), im1.attr("ndim").ptr()));
  const long count = channels.cast<long>(), leading = axis.cast<long>();
  for (long ch = 0; ch < count; ++ch) {
    py::list index;
    for (long i = 0; i < leading; ++i) index.append(py::slice(py::none(), py::none(), py::none()));
    index.append(py::int_(ch));
    index.append(py::ellipsis());
    const py::tuple at(index);
    mssim[py::int_(ch)] = single_ssim(im1[at], im2[at], data_range);
  }
  return mssim.attr("mean")();
}

py::object host_peak_signal_noise_ratio(const py::object& true_image, const py::object& test_image,
                                        py::object data_range) {
  const py::object image_true = plain_if_array(true_image), image_test = plain_if_array(test_image);
  check_shape_equality(image_true, image_test);
  py::module_ np = numpy();
  if (data_range.is_none()) {
    if (!truth(image_true.attr("dtype").ptr(), image_test.attr("dtype").ptr(), Py_EQ))
      warn("Inputs have mismatched dtype.  Setting data_range based on image_true.");
    auto [dmin, dmax] = dtype_range(image_true.attr("dtype"));
    py::object true_min = np.attr("min")(image_true), true_max = np.attr("max")(image_true);
    if (truth(true_max.ptr(), dmax.ptr(), Py_GT) || truth(true_min.ptr(), dmin.ptr(), Py_LT))
      throw py::value_error(
          "image_true has intensity values outside the range expected for its data type. Please manually "
          "specify the data_range.");
    data_range = truth(true_min.ptr(), py::int_(0).ptr(), Py_GE) ? dmax
                                                                 : checked(PyNumber_Subtract(dmax.ptr(), dmin.ptr()));
  }
  const py::dtype float_type =
      np.attr("result_type")(supported_float_type(image_true.attr("dtype")), supported_float_type(image_test.attr("dtype")));
  const auto [a, b] = packed_pair(image_true, image_test, float_type);
  py::object err;
  const size_t n = static_cast<size_t>(a.size());
  if (n == 0) {
    err = np.attr("mean")((a - b).attr("__pow__")(2), py::arg("dtype") = np.attr("float64"));  // NaN, as the host warns it
  } else {
    double mse;
    {
      vexto::HostGilRelease nogil;
      mse = float_type.itemsize() == 4
                ? mean_squared_error(static_cast<const float*>(a.data()), static_cast<const float*>(b.data()), n)
                : mean_squared_error(static_cast<const double*>(a.data()), static_cast<const double*>(b.data()), n);
    }
    err = np.attr("float64")(mse);
  }
  py::object peak = checked(PyNumber_Power(data_range.ptr(), py::int_(2).ptr(), Py_None));
  py::object ratio = checked(PyNumber_TrueDivide(peak.ptr(), err.ptr()));
  return checked(PyNumber_Multiply(py::int_(10).ptr(), np.attr("log10")(ratio).ptr()));
}

}  // namespace vexto::image
