// How facade paths become object keys, and the small path clean-ups the
// facade applies to text.
#pragma once

#include <string>
#include <string_view>

namespace vexto::storage {

// The object key of `path`: a leading "./" becomes "/sorvan/", every leading
// "/" goes, then each "//" becomes "/" in one left-to-right pass. Nothing
// else: "." and ".." stay, so keys such as "../a" exist.
std::string path_to_object_key(std::string_view path);

// `key` followed by "/" unless it is empty or already ends with "/": the
// prefix of the objects inside the directory `key`.
std::string directory_prefix(std::string key);

// Each "//" replaced by "/" in one left-to-right pass ("///" gives "//").
std::string fold_double_slashes(std::string_view text);

bool ends_with(std::string_view text, std::string_view suffix);
bool starts_with(std::string_view text, std::string_view prefix);

}  // namespace vexto::storage
