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

std::string walked_folder(std::string_view folder_argument) {
  size_t slash = folder_argument.rfind('/');
  if (slash != std::string_view::npos) return std::string(folder_argument.substr(0, slash));
  // Less its last character, not its last byte.
  size_t end = folder_argument.size();
  while (end > 0 && (static_cast<unsigned char>(folder_argument[end - 1]) & 0xC0) == 0x80) --end;
  return std::string(folder_argument.substr(0, end > 0 ? end - 1 : 0));
}

std::vector<PageImage> page_images(const std::string& top, std::string* last_folder) {
  std::vector<PageImage> images;
  std::set<FolderId> inside;
  if (!top.empty()) walk(require_platform_path(top), images, last_folder, inside);
  return images;
}

}  // namespace vexto::image
