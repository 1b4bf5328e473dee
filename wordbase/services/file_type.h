// File types told from leading bytes, with the table and the first-match
// order of the filetype package (1.2): guess_file_type(body) is
// filetype.guess(body).
#pragma once

#include <string_view>

namespace vexto::wordbase {

struct FileType {
  std::string_view extension;  // "pdf", without a dot
  std::string_view mime;
};

// The first type whose signature the first 8192 bytes of `body` carry;
// nullptr when none does.
const FileType* guess_file_type(std::string_view body);

}  // namespace vexto::wordbase
