// The result line of an image pair, as every image comparison reports it:
// a level-5 markdown heading with a preview link to each image and the
// verdict, and the two path derivations that fill it and its record.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vexto::image {

// The characters of the host's store prefix ("/files/files/default/").
inline constexpr size_t kStorePrefixLength = 21;

struct MatchLinks {
  std::string name1, domain, path1;  // document 1 as shown, preview host, store-relative image path
  std::string name2, path2;          // document 2, its image path (paths as the platform's bytes)
};

// "##### [*文件<name1>的图片*](https://<domain>/api/v1/preview/<path1>)和[...]"
// followed by `verdict`. Link texts escape "\", "[" and "]" with a
// backslash; targets percent-encode "%", "(", ")" and every ASCII character
// a URL path may not hold unencoded (blanks, "<", ">", "#", "?", ...), so
// that no value can break the markdown and distinct paths give distinct
// links. Letters, digits, "/", "-", "_", "." and non-ASCII characters stay
// as they are; bytes that are no UTF-8 (of platform names) are
// percent-encoded too.
std::string image_match_line(const MatchLinks& links, std::string_view verdict);

inline constexpr std::string_view kIdenticalVerdict = ")完全相同";

// ")相似度" + the host's repr of round(similarity * 100, 2) + "%". GIL held.
std::string similar_verdict(pybind11::handle similarity);

// A host text (str() of `value`) as the platform's bytes, as a link target
// holds a path. GIL held.
std::string link_path(pybind11::handle value);

// The text without its first 21 characters (code points). GIL held.
pybind11::str store_relative(pybind11::handle text);

// The last "/"-piece of a folder (the one before it when the folder ends in
// "/") without its last 3 characters: the document of an ".ex" folder.
// GIL held.
pybind11::object folder_document_name(pybind11::handle folder);

}  // namespace vexto::image
