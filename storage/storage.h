// The storage facade for C++ callers: every stored document, image and side
// file is read and written through these functions, which serve each path
// from the object store or the local disk, whichever back end the process
// chose at start-up. Safe to call from any thread without the GIL.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::storage {

// A failed storage operation; `kind` says which host exception it becomes.
struct StorageError : std::runtime_error {
  enum Kind { kNotFound, kExists, kNotADirectory, kIsADirectory, kOther };
  StorageError(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
  Kind kind;
};

// Whether the object-store back end serves paths in this process.
bool use_object_store();

// The whole content of the file at `path` (links resolved).
std::string read_file(const std::string& path);

// Replaces the file at `path` with `data`. A reader never sees a partial
// file: local files are written to a temporary name and renamed, objects are
// stored by one upload.
void write_file(const std::string& path, std::string_view data);

bool exists(const std::string& path);
bool is_file(const std::string& path);
bool is_dir(const std::string& path);
void remove_file(const std::string& path);

// Names in the directory `path`, as the facade's listdir gives them.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace vexto::storage
