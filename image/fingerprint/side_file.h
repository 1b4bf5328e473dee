// Side files: small texts stored next to an image through the storage
// facade ("<image path>.hash", ".single", ...), read instead of decoding the
// image again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexto::image {

// The content of the side file at `path`; nullopt when it does not exist.
// Other storage errors are thrown (vexto::storage::StorageError).
std::optional<std::string> read_side_file(const std::string& path);

// Replaces the side file at `path` whole: a reader never sees an empty or
// partial file, even when the writer is killed. Throws on failure.
void write_side_file(const std::string& path, std::string_view content);

// Whether `path` names a page crop that gets side files: "img_" anywhere in
// it and ending in ".png" (case-sensitive).
bool is_page_crop_png(std::string_view path);

// `path` with every "//" replaced by "/" in one left-to-right pass (three
// slashes become two), as the image readers open paths.
std::string collapse_double_slashes(std::string_view path);

}  // namespace vexto::image
