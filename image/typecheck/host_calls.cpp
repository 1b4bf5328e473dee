#include "image/typecheck/host_calls.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace vexto::image {

bool is_local_dir_path(const std::string& path) {
  if (path.compare(0, 3, "dir") != 0) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0)
      throw py::value_error("路径不允许包含 \"..\": " + path);
    start = end + 1;
  }
  return true;
}

}  // namespace vexto::image
