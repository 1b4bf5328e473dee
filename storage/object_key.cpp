/*
 * Turns path text into object keys by plain text edits, without asking the store. The order of the
 * steps matters: the "./" rewrite comes first, then leading slashes go, then folding runs, so
 * "./a//b" passes through "/sorvan/a//b" and "sorvan/a//b" to "sorvan/a/b".
 */
#include "storage/object_key.h"

namespace vexto::storage {

std::string fold_double_slashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') ++i;
  }
  return out;
}

std::string path_to_object_key(std::string_view path) {
  std::string key = starts_with(path, "./") ? "/sorvan/" + std::string(path.substr(2)) : std::string(path);
  size_t slashes = key.find_first_not_of('/');
  // A path of slashes alone has no first other character, so the whole text is erased and the key
  // is empty.
  key.erase(0, slashes == std::string::npos ? key.size() : slashes);
  return fold_double_slashes(key);
}

std::string directory_prefix(std::string key) {
  if (!key.empty() && key.back() != '/') key.push_back('/');
  return key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace vexto::storage
