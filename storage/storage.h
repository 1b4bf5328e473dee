// The storage facade for C++ callers: every stored document, image and side
// file is read and written through these functions, which serve each path
// from the object store or the local disk, whichever back end the process
// chose when `myos` was imported (the local disk before that). They follow
// the rules of the host module `myos` exactly: the object-key rule, emulated
// links, directory markers. Safe to call from any thread without the GIL.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::storage {

// A failed storage operation; `kind` says which host exception it becomes.
// A refusal of the object store that the facade passes on unchanged is an
// S3Error (storage/s3_client.h) instead.
struct StorageError : std::runtime_error {
  enum Kind { kNotFound, kExists, kNotADirectory, kIsADirectory, kOther };
  StorageError(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
  Kind kind;
};

// Whether the object-store back end serves paths in this process.
bool use_object_store();

// The whole content of the file at `path` (links resolved).
std::string read_file(const std::string& path);

// Replaces the file at `path` (links resolved) with `data`. A reader never
// sees a partial file: local files are written to a temporary name and
// renamed, objects are stored by one upload.
void write_file(const std::string& path, std::string_view data);

// The facade's exists, isfile and isdir: a link counts as a file and as
// existing even when its target is missing; isdir follows links.
bool exists(const std::string& path);
bool is_file(const std::string& path);
bool is_dir(const std::string& path);

// The facade's remove: deletes one file or link (never a directory).
void remove_file(const std::string& path);

// Names in the directory `path`, as the facade's listdir gives them (a
// ".lnk" suffix cut, each name once, sorted).
std::vector<std::string> list_dir(const std::string& path);

// Emulated links on the object store, the system's links on the local disk.
bool is_symlink(const std::string& path);
std::string read_link(const std::string& path);
// Follows links from `path`; OSError text "符号链接嵌套层级过深" when
// `max_depth` links (or more) would be followed.
std::string resolve_symlink_path(const std::string& path, int max_depth = 10);

}  // namespace vexto::storage
