/*
 * Converts between OpenCV values and Python objects in both directions. Images and stored arrays
 * become NumPy arrays that own their memory, and keypoints pass attribute by attribute through
 * either cv2's class or a native substitute chosen at run time. Apart from the error raiser, which
 * takes the GIL itself, the functions touch Python objects directly and need the caller to hold
 * it.
 */
#include "image/crop/host_opencv.h"

#include <pybind11/stl.h>

#include "core/host_gil.h"
#include "core/host_signals.h"

namespace py = pybind11;

namespace vexto::image {
namespace {

struct DepthName {
  int depth;
  const char* dtype;
};
constexpr DepthName kDepths[] = {
    {CV_8U, "uint8"},   {CV_8S, "int8"},     {CV_16U, "uint16"},  {CV_16S, "int16"},
    {CV_32S, "int32"},  {CV_32F, "float32"}, {CV_64F, "float64"},
};

// The look-alike of cv2.KeyPoint for hosts without cv2: float32 fields.
struct NativeKeyPoint {
  float x, y, size, angle, response;
  int octave, class_id;
};

// The class is built on first use and kept in a static, because pybind11 refuses to register the
// same C++ type twice. Its scope is a fresh module object that is never entered in sys.modules.
py::object native_keypoint_class() {
  static py::object cls = [] {
    py::module_ scope = py::module_::import("types").attr("ModuleType")("vexto_image");
    py::class_<NativeKeyPoint>(scope, "KeyPoint")
        .def(py::init([](float x, float y, float size, float angle, float response, int octave, int class_id) {
               return NativeKeyPoint{x, y, size, angle, response, octave, class_id};
             }),
             py::arg("x"), py::arg("y"), py::arg("size"), py::arg("angle") = -1.0f, py::arg("response") = 0.0f,
             py::arg("octave") = 0, py::arg("class_id") = -1)
        .def_property(
            "pt", [](const NativeKeyPoint& k) { return py::make_tuple(k.x, k.y); },
            [](NativeKeyPoint& k, std::pair<float, float> pt) { std::tie(k.x, k.y) = pt; })
        .def_readwrite("size", &NativeKeyPoint::size)
        .def_readwrite("angle", &NativeKeyPoint::angle)
        .def_readwrite("response", &NativeKeyPoint::response)
        .def_readwrite("octave", &NativeKeyPoint::octave)
        .def_readwrite("class_id", &NativeKeyPoint::class_id);
    return py::object(scope.attr("KeyPoint"));
  }();
  return cls;
}

py::object keypoint_class() {
  try {
    return py::module_::import("cv2").attr("KeyPoint");
  } catch (py::error_already_set& e) {
    // Only a failed import selects the substitute; any other error raised while cv2 loads reaches
    // the caller.
    if (!e.matches(PyExc_ImportError)) throw;
    return native_keypoint_class();
  }
}

py::module_ numpy() { return py::module_::import("numpy"); }

}  // namespace

py::array host_array_of(const cv::Mat& image) {
  const char* dtype = nullptr;
  for (const DepthName& d : kDepths) {
    if (d.depth == image.depth()) dtype = d.dtype;
  }
  // Depths outside the table, such as CV_16F, end here.
  if (dtype == nullptr) throw std::invalid_argument("unsupported image element type");
  std::vector<py::ssize_t> shape{image.rows, image.cols};
  // One channel gives (rows, cols), without a trailing axis of 1; a colour image gives (rows,
  // cols, 3).
  if (image.channels() > 1) shape.push_back(image.channels());
  py::array out(py::dtype(dtype), shape);
  // `target` is a header over the array's own buffer. Its size and type equal the image's, so
  // copyTo fills that buffer instead of allocating another, and it also handles images whose rows
  // are not contiguous.
  cv::Mat target(image.rows, image.cols, image.type(), out.mutable_data());
  image.copyTo(target);
  return out;
}

void raise_opencv_error(const cv::Exception& error) {
  // Callers may be running without the GIL, and everything below uses the Python API.
  vexto::HostGilAcquire gil;
  py::object type;
  try {
    type = py::module_::import("cv2").attr("error");
  } catch (py::error_already_set&) {
    // PyExc_RuntimeError is a borrowed reference, so the wrapper has to take its own.
    type = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
  }
  PyErr_SetString(type.ptr(), error.what());
  // The exception object picks up the pending Python error, which is why PyErr_SetString comes
  // first.
  throw py::error_already_set();
}

py::list host_keypoints(const std::vector<cv::KeyPoint>& keypoints) {
  // Looked up once per call, not once per keypoint.
  py::object cls = keypoint_class();
  py::list out;
  for (const cv::KeyPoint& k : keypoints) {
    vexto::poll_host_signals();
    // Arguments go by position, in the order x, y, size, angle, response, octave, class_id that
    // both classes accept. Widening float to double loses nothing.
    out.append(cls(static_cast<double>(k.pt.x), static_cast<double>(k.pt.y), static_cast<double>(k.size),
                   static_cast<double>(k.angle), static_cast<double>(k.response), k.octave, k.class_id));
  }
  return out;
}

std::vector<cv::KeyPoint> keypoints_from_host(py::handle keypoints) {
  std::vector<cv::KeyPoint> out;
  for (py::handle k : keypoints) {
    vexto::poll_host_signals();
    py::object pt = k.attr("pt");
    cv::KeyPoint p;
    // `pt` is indexed rather than cast to a tuple, so another indexable pair works too.
    p.pt.x = pt[py::int_(0)].cast<float>();
    p.pt.y = pt[py::int_(1)].cast<float>();
    p.size = k.attr("size").cast<float>();
    p.angle = k.attr("angle").cast<float>();
    p.response = k.attr("response").cast<float>();
    p.octave = k.attr("octave").cast<int>();
    p.class_id = k.attr("class_id").cast<int>();
    out.push_back(p);
  }
  return out;
}

py::array host_array_of(const NpyArray& array) {
  py::object dtype = numpy().attr("dtype")(array.type);
  // frombuffer gives a read-only view of the bytes object; the final copy makes the array writable
  // and independent of it.
  py::object flat = numpy().attr("frombuffer")(py::bytes(array.data), dtype);
  return flat.attr("reshape")(py::cast(array.shape)).attr("copy")();
}

NpyArray npy_from_host(py::handle value, const char* dtype) {
  // The values from the array's own memory, cast by NumPy's C routines.
  py::array a = plain_array(value);
  if (dtype) a = converted(a, py::dtype(dtype));
  py::object type = a.attr("dtype");
  // Tested after the optional conversion, so it is the resulting type that counts. Structured
  // types are refused along with object types, under the same message.
  if (type.attr("hasobject").cast<bool>() || !type.attr("fields").is_none()) {
    throw py::value_error("Object arrays cannot be saved when allow_pickle=False");
  }
  std::vector<size_t> shape = a.attr("shape").cast<std::vector<size_t>>();
  // tobytes gives C order whatever the array's layout.
  return npy_plain(type.attr("str").cast<std::string>(), shape, a.attr("tobytes")().cast<std::string>());
}

}  // namespace vexto::image
