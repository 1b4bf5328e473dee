#include "image/common/host_file_name.h"

#include "core/host_path.h"

namespace vexto::image {

pybind11::str host_file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return host_path_text(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vexto::image
