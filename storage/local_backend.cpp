// The local-disk back end of the storage facade.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "storage/storage.h"

namespace fs = std::filesystem;

namespace vexto::storage {

namespace {

StorageError error_from_errno(const std::string& path) {
  int e = errno;
  StorageError::Kind kind = e == ENOENT    ? StorageError::kNotFound
                            : e == EEXIST  ? StorageError::kExists
                            : e == ENOTDIR ? StorageError::kNotADirectory
                            : e == EISDIR  ? StorageError::kIsADirectory
                                           : StorageError::kOther;
  return StorageError(kind, "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "'");
}

std::string temporary_name(const std::string& path) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%016llx", static_cast<unsigned long long>(rng()));
  return path + suffix;
}

}  // namespace

bool use_object_store() { return false; }

std::string read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw error_from_errno(path);
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw StorageError(StorageError::kOther, "read failed: '" + path + "'");
  return data;
}

void write_file(const std::string& path, std::string_view data) {
  std::string tmp = temporary_name(path);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) throw error_from_errno(path);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    StorageError err = error_from_errno(path);
    std::remove(tmp.c_str());
    throw err;
  }
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void remove_file(const std::string& path) {
  if (std::remove(path.c_str()) != 0) throw error_from_errno(path);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(path.empty() ? "." : path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    errno = ec.value();
    throw error_from_errno(path);
  }
  return names;
}

}  // namespace vexto::storage
