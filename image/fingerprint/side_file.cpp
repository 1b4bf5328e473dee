#include "image/fingerprint/side_file.h"

#include "storage/storage.h"

namespace vexto::image {

std::optional<std::string> read_side_file(const std::string& path) {
  if (!storage::exists(path)) return std::nullopt;
  return storage::read_file(path);
}

void write_side_file(const std::string& path, std::string_view content) {
  // The facade publishes the file whole: a temporary name renamed on the
  // local disk, one upload on the object store.
  storage::write_file(path, content);
}

bool is_page_crop_png(std::string_view path) {
  return path.find("img_") != std::string_view::npos && path.ends_with(".png");
}

std::string collapse_double_slashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    out += path[i];
    if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ++i;
  }
  return out;
}

}  // namespace vexto::image
