// The host's `imread(image_path, imstyle=IMREAD_COLOR, max_retries=3)`:
// the cached reader, handing every caller of one argument list the same
// read-only array.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "image/fingerprint/host_imread.h"
#include "core/cache_bytes.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/module_bindings.h"
#include "image/fingerprint/reader_cache.h"

namespace py = pybind11;

namespace vexto::image {

namespace {

py::dtype dtype_of(const cv::Mat& image) {
  switch (image.depth()) {
    case CV_8U: return py::dtype::of<uint8_t>();
    case CV_16U: return py::dtype::of<uint16_t>();
    case CV_32F: return py::dtype::of<float>();
    default: throw std::runtime_error("unsupported decoded sample type");
  }
}

// A read-only array over the shared image; it keeps the image alive.
py::array host_array(const SharedImage& image) {
  std::vector<py::ssize_t> shape{image->rows, image->cols};
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(image->step[0]),
                                   static_cast<py::ssize_t>(image->step[1])};
  if (image->channels() > 1) {
    shape.push_back(image->channels());
    strides.push_back(static_cast<py::ssize_t>(image->elemSize1()));
  }
  auto* owner = new SharedImage(image);
  py::capsule base(owner, [](void* p) { delete static_cast<SharedImage*>(p); });
  py::array array(dtype_of(*image), shape, strides, image->data, base);
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

void release_evicted_arrays() {
  for (PyObject* array : process_reader().cache.take_released()) Py_DECREF(array);
}

py::object imread(py::args args, py::kwargs kwargs) {
  static const char* kNames[] = {"image_path", "imstyle", "max_retries"};
  if (args.size() > 3) {
    throw py::type_error("imread() takes from 1 to 3 positional arguments but " +
                         std::to_string(args.size()) + " were given");
  }
  py::object values[3];
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    values[i] = args[i];
    if (i > 0) given.push_back("p" + std::to_string(values[i].cast<long long>()));
  }
  for (auto [name, value] : kwargs) {
    std::string key = name.cast<std::string>();
    size_t index = 0;
    while (index < 3 && key != kNames[index]) ++index;
    if (index == 3) throw py::type_error("imread() got an unexpected keyword argument '" + key + "'");
    if (values[index]) throw py::type_error("imread() got multiple values for argument '" + key + "'");
    values[index] = py::reinterpret_borrow<py::object>(value);
    given.push_back("k" + key + "=" + (index == 0 ? "" : std::to_string(values[index].cast<long long>())));
  }
  if (!values[0]) throw py::type_error("imread() missing 1 required positional argument: 'image_path'");
  std::string path = platform_path(values[0]);
  int imstyle = values[1] ? values[1].cast<int>() : cv::IMREAD_COLOR;
  int max_retries = values[2] ? values[2].cast<int>() : 3;

  release_evicted_arrays();
  ReaderDomain& reader = process_reader();
  ReaderCache& cache = reader.cache;
  const std::string key = read_key(path, given);
  ReaderCache::Hit hit = cache.find(key);
  if (hit.host_array != nullptr) return py::reinterpret_borrow<py::object>(hit.host_array);
  SharedImage image = hit.image;
  if (!hit.found) {
    vexto::HostGilRelease nogil;
    image = read_image_keyed(reader, key, path, imstyle, max_retries);
  }
  if (!image) return py::none();
  py::array array = host_array(image);
  if (cache.attach_host_array(key, image, array.inc_ref().ptr())) return array;
  array.dec_ref();
  // Another host thread attached its array first: hand out that one.
  hit = cache.find(key);
  if (hit.host_array != nullptr && hit.image == image) {
    return py::reinterpret_borrow<py::object>(hit.host_array);
  }
  return array;
}

void bind_imread(py::module_& m) {
  cache_max_bytes();  // the reader cache's bound: a bad setting fails the import
  m.def("imread", &imread, "imread(image_path, imstyle=1, max_retries=3)\n--\n\n");
}

const BindingRegistrar kImread("vexto_image", 10, bind_imread);

}  // namespace

py::object host_imread(py::args args, py::kwargs kwargs) { return imread(std::move(args), std::move(kwargs)); }

}  // namespace vexto::image
