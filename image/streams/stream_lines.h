// What the two image streams share: the walk of a document's image folder
// on the local disk, and which files are page images (their JSON lines are
// core/json_writer.h's styled lines).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexto::image {

// Whether a file name counts as a page image: it begins with "img_",
// contains ".png" or ".jpg" and ends in "png" or "jpg" (case-sensitive).
bool is_page_image(std::string_view name);

// The folder a stream walks for a folder argument (a host str): the text
// before its last "/", or the text less its last character when it has no
// "/"; as the platform's bytes (core/host_path.h). GIL held.
std::string walked_folder(const pybind11::str& folder_argument);

// The TypeError the entry layer raises for arguments of kinds a function
// does not take: "name() got arguments of unsupported types: (kinds)".
[[noreturn]] void raise_argument_kinds(const char* function, const std::vector<pybind11::handle>& arguments);

// `argument` as a host str; for anything else raise_argument_kinds.
pybind11::str text_argument(const pybind11::handle& argument, const char* function,
                            const std::vector<pybind11::handle>& arguments);

// Folders and names as the platform's bytes.
struct PageImage {
  std::string folder;  // the walk's folder path for the file
  std::string name;
  std::string key() const { return folder + "/" + name; }
};

// The page images under `top` in the order of a recursive top-down walk of
// the local disk (entries as the directory lists them, links to folders not
// followed; a missing folder gives none). `last_folder`, when given,
// receives the last folder the walk visited (unchanged when it visited none).
// A `top` holding NUL is refused as the host refuses it (ValueError).
std::vector<PageImage> page_images(const std::string& top, std::string* last_folder = nullptr);

}  // namespace vexto::image
