#include "image/streams/stream_lines.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include "core/host_path.h"
#include "core/json_writer.h"

namespace vexto::image {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// `inside` holds the folders the walk is in: one reached again (through a
// bind mount, say) is not entered twice, so no loop can recurse forever.
void walk(const std::string& top, std::vector<PageImage>& images, std::string* last_folder,
          std::set<FolderId>& inside) {
  struct stat top_status;
  if (stat(top.c_str(), &top_status) != 0) return;
  FolderId id{top_status.st_dev, top_status.st_ino};
  if (!inside.insert(id).second) return;
  DIR* dir = opendir(top.c_str());
  if (dir == nullptr) {
    inside.erase(id);
    return;
  }
  std::vector<std::string> folders;
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = stat((top + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    (is_dir ? folders : files).push_back(std::move(name));
  }
  closedir(dir);
  if (last_folder != nullptr) *last_folder = top;
  for (const std::string& name : files) {
    if (is_page_image(name)) images.push_back({top, name});
  }
  for (const std::string& name : folders) {
    std::string path = top.ends_with('/') ? top + name : top + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) continue;
    walk(path, images, last_folder, inside);
  }
  inside.erase(id);
}

}  // namespace

bool is_page_image(std::string_view name) {
  size_t png = name.find(".png"), jpg = name.find(".jpg");
  bool has_extension = (png != std::string_view::npos && png > 0) || (jpg != std::string_view::npos && jpg > 0);
  return has_extension && name.starts_with("img_") && (name.ends_with("png") || name.ends_with("jpg"));
}

std::string walked_folder(const pybind11::str& folder_argument) {
  const long slash = folder_argument.attr("rfind")("/").cast<long>();
  // Less its last character (a code point of the host's text), not its last byte.
  pybind11::object folder = folder_argument[pybind11::slice(0, slash >= 0 ? slash : -1, 1)];
  return platform_path(folder);
}

void raise_argument_kinds(const char* function, const std::vector<pybind11::handle>& arguments) {
  std::string kinds;
  for (pybind11::handle a : arguments) kinds += (kinds.empty() ? "" : ", ") + std::string(Py_TYPE(a.ptr())->tp_name);
  throw pybind11::type_error(std::string(function) + "() got arguments of unsupported types: (" + kinds + ")");
}

pybind11::str text_argument(const pybind11::handle& argument, const char* function,
                            const std::vector<pybind11::handle>& arguments) {
  if (!pybind11::isinstance<pybind11::str>(argument)) raise_argument_kinds(function, arguments);
  return pybind11::reinterpret_borrow<pybind11::str>(argument);
}

std::vector<PageImage> page_images(const std::string& top, std::string* last_folder) {
  std::vector<PageImage> images;
  std::set<FolderId> inside;
  if (!top.empty()) walk(require_platform_path(top), images, last_folder, inside);
  return images;
}

}  // namespace vexto::image
