// ZIP archives held in memory, as NumPy's array archives (.npz) use them:
// members stored or deflate-compressed, with or without ZIP64 records.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexto::image {

// A damaged, truncated or unsupported archive; the text says which.
struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using ZipMember = std::pair<std::string, std::string>;  // name, content

// Every member of the archive in `bytes`, in central-directory order, each
// inflated and checked against its CRC-32. Throws ZipError.
std::vector<ZipMember> read_zip(std::string_view bytes);

// An archive of `members` in the given order, each deflate-compressed.
std::string write_zip(const std::vector<ZipMember>& members);

}  // namespace vexto::image
