#include "image/common/host_image.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace vexto::image {

py::object plain_if_array(py::handle value) {
  if (py::isinstance<py::array>(value)) return plain_view(py::reinterpret_borrow<py::array>(value));
  return py::reinterpret_borrow<py::object>(value);
}

py::array plain_array(py::handle value) {
  if (py::isinstance<py::array>(value)) return plain_view(py::reinterpret_borrow<py::array>(value));
  const auto& api = py::detail::npy_api::get();
  PyObject* made = api.PyArray_FromAny_(value.ptr(), nullptr, 0, 0, api.NPY_ARRAY_ENSUREARRAY_, nullptr);
  if (made == nullptr) throw py::error_already_set();
  return plain_view(py::reinterpret_steal<py::array>(made));
}

namespace {

constexpr py::ssize_t kStripValues = py::ssize_t{1} << 20;

bool numeric_kind(char kind) { return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f'; }

// Whether NumPy's cast of `plain` to `target` is long and can run in strips:
// a large array of numbers along a first axis of several rows, not already
// laid out as asked.
bool cast_in_strips(const py::array& plain, const py::dtype& target) {
  if (plain.ndim() < 1 || plain.shape(0) < 2 || plain.size() < 4 * kStripValues) return false;
  if (!numeric_kind(plain.dtype().kind()) || !numeric_kind(target.kind())) return false;
  const auto& api = py::detail::npy_api::get();
  const bool packed = (py::detail::array_proxy(plain.ptr())->flags & api.NPY_ARRAY_C_CONTIGUOUS_) != 0;
  return !(packed && api.PyArray_EquivTypes_(plain.dtype().ptr(), target.ptr()));
}

// NumPy's cast of a large array, strip by strip along its first axis into
// one C-ordered array, running the host's signal handlers between strips
// (one cast of hundreds of millions of values lasts seconds). Each strip is
// assigned as NumPy assigns arrays (the unsafe cast astype makes), so the
// values are the same.
py::array strip_cast(const py::array& plain, const py::dtype& target) {
  std::vector<py::ssize_t> shape(plain.shape(), plain.shape() + plain.ndim());
  py::array out(target, shape);
  const py::ssize_t rows = plain.shape(0), per_row = std::max<py::ssize_t>(1, plain.size() / rows);
  const py::ssize_t step = std::max<py::ssize_t>(1, kStripValues / per_row);
  for (py::ssize_t r = 0; r < rows; r += step) {
    if (PyErr_CheckSignals() < 0) throw py::error_already_set();
    const py::slice strip(r, std::min(rows, r + step), 1);
    out[strip] = plain[strip];
  }
  return out;
}

}  // namespace

py::array packed_as(py::handle value, const py::dtype& element) {
  const py::array plain = plain_array(value);
  const py::dtype target = element.attr("newbyteorder")("=");
  if (cast_in_strips(plain, target)) return strip_cast(plain, target);
  return converted(plain, element, true);
}

std::vector<double> float64_values(py::handle value) {
  const py::array doubles = packed_as(value, py::dtype::of<double>());
  const auto* first = static_cast<const double*>(doubles.data());
  return std::vector<double>(first, first + doubles.size());
}

int opencv_depth(ArrayElement element) {
  switch (element.kind) {
    case 'u':
      if (element.size == 1) return CV_8U;
      if (element.size == 2) return CV_16U;
      if (element.size == 8) return CV_32S;
      break;
    case 'i':
      if (element.size == 1) return CV_8S;
      if (element.size == 2) return CV_16S;
      if (element.size == 4 || element.size == 8) return CV_32S;
      break;
    case 'f':
      if (element.size == 4) return CV_32F;
      if (element.size == 8) return CV_64F;
      break;
  }
  return -1;
}

void refuse_element_type(const py::array& array, OpenCvInput input) {
  if (input.host_call != nullptr) {
    try {
      input.host_call(array);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ImportError)) throw;  // no cv2 in the host: the bindings' words below
    }
  }
  const std::string argument = input.argument;
  const int number = array.dtype().num();
  throw cv::Exception(cv::Error::StsBadArg,
                      "Overload resolution failed:\n - " + argument + " data type = " + std::to_string(number) +
                          " is not supported\n - Expected Ptr<cv::UMat> for argument '" + argument + "'",
                      input.function, "", -1);
}

cv::Mat host_image_view(const py::array& given, OpenCvInput input) {
  // Callers hand on host values as they came: anything else read as an
  // array would read its fields from memory that is not one.
  if (!py::isinstance<py::array>(given)) throw py::type_error("expected an image array");
  // Everything below comes from the array's C structure, through a view of
  // NumPy's own class, as OpenCV's bindings read it: no method a subclass
  // overrides is asked for values or their layout.
  const py::array array = plain_view(given);
  const int axes = static_cast<int>(array.ndim());
  if (axes != 2 && axes != 3) throw std::invalid_argument("expected an image array of two or three axes");
  const ArrayElement element = element_of(array);
  const int depth = opencv_depth(element);
  if (depth < 0) refuse_element_type(given, input);
  const py::ssize_t shape_channels = axes == 3 ? array.shape(2) : 1;
  if (shape_channels < 1 || shape_channels > CV_CN_MAX) {
    throw std::invalid_argument("unsupported number of image channels");
  }
  if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX) throw std::invalid_argument("image too large");
  const int channels = static_cast<int>(shape_channels);
  const int type = CV_MAKETYPE(depth, channels);
  const int rows = static_cast<int>(array.shape(0)), cols = static_cast<int>(array.shape(1));
  if (rows == 0 || cols == 0) return cv::Mat(rows, cols, type);
  // The values OpenCV's bindings read: 64-bit integers by NumPy's cast to
  // int32, values in the other byte order in the machine's, any layout
  // whose rows cannot be viewed (reversed channels, strided slices,
  // transposes, Fortran order, rows apart by no whole number of values or
  // values off their alignment) packed. Each is a copy the image then owns.
  py::array source = element.size == 8 && depth == CV_32S ? converted(array, py::dtype::of<int32_t>())
                                                            : native_order(array);
  const py::ssize_t item = source.itemsize();
  const py::ssize_t row_bytes = item * channels * cols;
  const bool aligned = (py::detail::array_proxy(source.ptr())->flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
  if (source.strides(1) != item * channels || (axes == 3 && source.strides(2) != item) ||
      source.strides(0) < row_bytes || source.strides(0) % item != 0 || !aligned) {
    source = c_order(source);
  }
  // The memory read is the rows of `source` alone, as its own fields
  // describe them: they must be the image's rows, each packed.
  if (source.ndim() != axes || source.shape(0) != rows || source.shape(1) != cols ||
      (axes == 3 && source.shape(2) != channels) || opencv_depth(element_of(source)) != depth ||
      item != static_cast<py::ssize_t>(CV_ELEM_SIZE1(type)) || (cols != 1 && source.strides(1) != item * channels) ||
      (axes == 3 && channels != 1 && source.strides(2) != item) || (rows != 1 && source.strides(0) < row_bytes)) {
    throw std::runtime_error("an image array's values are not laid out as its shape says");
  }
  const size_t step = static_cast<size_t>(rows == 1 ? row_bytes : source.strides(0));
  cv::Mat view(rows, cols, type, const_cast<void*>(source.data()), step);
  return source.is(array) ? view : view.clone();
}

std::optional<cv::Mat> host_output_view(const py::array& array) {
  using api = py::detail::npy_api;
  int depth;
  switch (array.dtype().num()) {
    case api::NPY_UBYTE_: depth = CV_8U; break;
    case api::NPY_BYTE_: depth = CV_8S; break;
    case api::NPY_USHORT_: depth = CV_16U; break;
    case api::NPY_SHORT_: depth = CV_16S; break;
    case api::NPY_INT_: depth = CV_32S; break;
    case api::NPY_FLOAT_: depth = CV_32F; break;
    case api::NPY_DOUBLE_: depth = CV_64F; break;
    default: return std::nullopt;  // refused, or cast into a copy (64-bit integers)
  }
  const int axes = static_cast<int>(array.ndim());
  if (axes != 2 && axes != 3) return std::nullopt;
  const py::ssize_t* size = array.shape();
  const py::ssize_t* stride = array.strides();
  for (int i = 0; i < axes; ++i) {
    if (size[i] == 0) return std::nullopt;
  }
  if (axes == 3 && size[2] > CV_CN_MAX) return std::nullopt;
  // The bindings' test: the last axis packed, no axis with a smaller step
  // than the one after it (transposes, reversed axes), and the channels of
  // a pixel side by side. Axes of length 1 take any step.
  const py::ssize_t item = static_cast<py::ssize_t>(CV_ELEM_SIZE1(depth));
  for (int i = axes - 1; i >= 0; --i) {
    if (size[i] <= 1) continue;
    if (i == axes - 1 ? stride[i] != item : stride[i] < stride[i + 1]) return std::nullopt;
  }
  const int channels = axes == 3 ? static_cast<int>(size[2]) : 1;
  if (axes == 3 && stride[1] != item * channels) return std::nullopt;
  const int rows = static_cast<int>(size[0]), cols = static_cast<int>(size[1]);
  const py::ssize_t packed_row = item * channels * cols;
  // Rows that overlap or run backwards pass the bindings' test only in
  // layouts no host makes; the host's own call handles them.
  if (rows > 1 && stride[0] < packed_row) return std::nullopt;
  const size_t row_step = static_cast<size_t>(rows > 1 ? stride[0] : packed_row);
  return cv::Mat(rows, cols, CV_MAKETYPE(depth, channels), const_cast<void*>(array.data()), row_step);
}

}  // namespace vexto::image
