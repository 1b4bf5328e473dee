// File names of platform paths handed back to the host, and host errors
// whose texts quote paths.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace vexto::image {

// The part of a platform path after its last '/', as the host's str of it
// (os.fsdecode's, so a name that is not UTF-8 comes back as os.listdir
// gives it). GIL required.
pybind11::str host_file_name(std::string_view path);

// Sets the host exception `type` with `text`, UTF-8 as core/unicode.h
// carries host text. A path the host named with surrogate escapes (a name
// that is not UTF-8, as os.fsdecode gives it) holds lone surrogates, which
// travel in their three-byte form; the plain UTF-8 decode of a C++ message
// refuses them and raises UnicodeDecodeError in place of the error. GIL
// required.
void set_host_error(PyObject* type, std::string_view text);
[[noreturn]] void raise_host_error(PyObject* type, std::string_view text);

// The host's ValueError quoting a path, for code that runs without the GIL
// (pybind11's translator raises it, with the GIL). Either the whole text is
// UTF-8 as above, or `words` are followed by a path given as the platform's
// bytes, shown as os.fsdecode reads them. what() is the text as given
// (words and bytes joined), for C++ callers that catch it.
class HostValueError : public pybind11::value_error {
 public:
  explicit HostValueError(const std::string& text) : value_error(text), words_(text.size()) {}
  HostValueError(const std::string& words, const std::string& platform_path)
      : value_error(words + platform_path), words_(words.size()) {}
  void set_error() const override;

 private:
  size_t words_;  // length of the UTF-8 part of what()
};

}  // namespace vexto::image
