// The facade operations shared by C++ callers and the host module: each
// serves the object store when start-up chose it, else the local disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <random>
#include <set>

#include "core/host_path.h"
#include "storage/backend.h"
#include "storage/object_key.h"
#include "storage/storage.h"

namespace vexto::storage {

namespace {

constexpr const char* kTooDeep = "符号链接嵌套层级过深";

// The host's form of an errno failure: "[Errno 2] No such file or directory: 'x'".
StorageError errno_error(const std::string& path) {
  int e = errno;
  StorageError::Kind kind = e == ENOENT    ? StorageError::kNotFound
                            : e == EEXIST  ? StorageError::kExists
                            : e == ENOTDIR ? StorageError::kNotADirectory
                            : e == EISDIR  ? StorageError::kIsADirectory
                                           : StorageError::kOther;
  return StorageError(kind, "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "'");
}

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Existence tests answer False for a path the platform cannot name, as the
// host's do; every other local operation refuses it.
bool local_stat(const std::string& path, struct stat* st) { return !has_nul(path) && ::stat(path.c_str(), st) == 0; }

bool object_exists(const std::string& key) {
  try {
    client().stat_object(bucket(), key);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Whether any key begins with `prefix`. One key is enough, and a listing
// without delimiter finds it at any depth (which one level of a delimited
// listing also proves, but some stores report deeper levels unreliably).
bool prefix_has_entries(const std::string& prefix) {
  try {
    std::string token;
    return !client().list_page(bucket(), prefix, "", token, 1).empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool is_dir_at_depth(const std::string& path, int depth) {
  if (is_symlink(path)) {
    if (depth >= 10) throw StorageError(StorageError::kOther, kTooDeep);
    return is_dir_at_depth(read_link(path), depth + 1);
  }
  if (!backend().use_minio) {
    struct stat st;
    return local_stat(path, &st) && S_ISDIR(st.st_mode);
  }
  std::string key = path_to_object_key(path);
  if (key.empty()) return true;
  std::string folder = directory_prefix(key);
  return object_exists(folder) || prefix_has_entries(folder);
}

// A fresh name in the folder of `path`, for a file renamed onto `path` once
// written (a rename within one folder is atomic). It is short (under 32
// bytes), so it fits wherever `path`'s own name fits, however long that is;
// hidden, so folder scans pass over one a crash left behind; and unique per
// writer: the process id tells processes apart (a forked child inherits its
// parent's generator), the random part threads and successive writes.
std::string temporary_name(const std::string& path) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char name[48];
  std::snprintf(name, sizeof name, ".tmp%lx.%016llx", static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long long>(rng()));
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

}  // namespace

bool use_object_store() { return backend().use_minio; }

bool is_symlink(const std::string& path) {
  if (!backend().use_minio) {
    std::string local = fold_double_slashes(path);
    struct stat st;
    return !has_nul(local) && ::lstat(local.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  std::string key = path_to_object_key(path);
  try {
    ObjectStat stat = client().stat_object(bucket(), key);
    auto flag = stat.metadata.find("x-amz-meta-symlink");
    return flag != stat.metadata.end() && flag->second == "true";
  } catch (const std::exception&) {
    return false;
  }
}

std::string read_link(const std::string& path) {
  if (!backend().use_minio) {
    std::string local = fold_double_slashes(path);
    require_platform_path(local);
    std::string target(4096, '\0');
    ssize_t n = ::readlink(local.c_str(), target.data(), target.size());
    if (n < 0) throw errno_error(local);
    target.resize(static_cast<size_t>(n));
    return target;
  }
  std::string key = path_to_object_key(path);
  try {
    ObjectStat stat = client().stat_object(bucket(), key);
    auto target = stat.metadata.find("x-amz-meta-symlink-target");
    if (target == stat.metadata.end()) throw std::runtime_error("不是有效的 MinIO 符号链接: " + key);
    return target->second;
  } catch (const std::exception& e) {
    throw StorageError(StorageError::kOther, "无效的符号链接: " + key + " - " + e.what());
  }
}

std::string resolve_symlink_path(const std::string& path, int max_depth) {
  std::string current = path;
  int depth = 0;
  while (depth < max_depth && is_symlink(current)) {
    current = read_link(current);
    ++depth;
  }
  if (depth >= max_depth) throw StorageError(StorageError::kOther, kTooDeep);
  return current;
}

bool exists(const std::string& path) {
  if (!backend().use_minio) {
    struct stat st;
    return local_stat(path, &st) || is_symlink(path);
  }
  if (is_symlink(path)) return true;
  std::string key = path_to_object_key(path);
  if (key.empty()) return true;
  if (object_exists(key)) return true;
  std::string folder = directory_prefix(key);
  return object_exists(folder) || prefix_has_entries(folder);
}

bool is_file(const std::string& path) {
  if (is_symlink(path)) return true;
  if (!backend().use_minio) {
    struct stat st;
    return local_stat(path, &st) && S_ISREG(st.st_mode);
  }
  std::string key = path_to_object_key(path);
  return !key.empty() && object_exists(key) && key.back() != '/';
}

bool is_dir(const std::string& path) { return is_dir_at_depth(path, 0); }

std::string read_file(const std::string& path) {
  std::string resolved = resolve_symlink_path(path);
  if (backend().use_minio) {
    std::string key = path_to_object_key(resolved);
    try {
      return client().get_object(bucket(), key);
    } catch (const S3Error& e) {
      if (std::string_view(e.what()).find("NoSuchKey") != std::string_view::npos) {
        throw StorageError(StorageError::kNotFound, "文件不存在: " + key);
      }
      throw;
    }
  }
  std::FILE* f = std::fopen(require_platform_path(resolved).c_str(), "rb");
  if (f == nullptr) throw errno_error(resolved);
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw StorageError(StorageError::kOther, "read failed: '" + resolved + "'");
  return data;
}

void write_file(const std::string& path, std::string_view data) {
  std::string resolved = resolve_symlink_path(path);
  if (backend().use_minio) {
    client().put_object(bucket(), path_to_object_key(resolved), data, "application/octet-stream");
    return;
  }
  std::string tmp = temporary_name(resolved);
  std::FILE* f = std::fopen(require_platform_path(tmp).c_str(), "wb");
  if (f == nullptr) throw errno_error(resolved);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), resolved.c_str()) != 0) {
    StorageError err = errno_error(resolved);
    std::remove(tmp.c_str());
    throw err;
  }
}

void remove_file(const std::string& path) {
  if (!backend().use_minio) {
    if (std::remove(require_platform_path(path).c_str()) != 0) throw errno_error(path);
    return;
  }
  std::string key = path_to_object_key(path);
  if (!is_file(key)) throw StorageError(StorageError::kNotFound, "文件不存在: " + key);
  try {
    client().remove_object(bucket(), key);
  } catch (const std::exception& e) {
    throw StorageError(StorageError::kOther, "删除文件失败 " + key + ": " + e.what());
  }
}

std::vector<std::string> list_dir(const std::string& path) {
  std::set<std::string> names;
  auto cut_link_suffix = [](std::string name) {
    if (ends_with(name, ".lnk")) name.resize(name.size() - 4);
    return name;
  };
  if (!backend().use_minio) {
    if (is_symlink(path)) return list_dir(resolve_symlink_path(path));
    DIR* dir = ::opendir(require_platform_path(path).c_str());
    if (dir == nullptr) throw errno_error(path);
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(cut_link_suffix(std::move(name)));
    }
    ::closedir(dir);
    return {names.begin(), names.end()};
  }
  std::string prefix = directory_prefix(path_to_object_key(path));
  std::vector<std::string> links;
  try {
    ObjectLister lister(client(), bucket(), prefix, /*recursive=*/false);
    while (auto object = lister.next()) {
      std::string rest = object->key.substr(std::min(prefix.size(), object->key.size()));
      size_t slash = rest.find('/');
      if (slash != std::string::npos) {
        names.insert(rest.substr(0, slash));
      } else if (ends_with(rest, ".lnk")) {
        links.push_back(cut_link_suffix(rest));
      } else if (!rest.empty()) {
        names.insert(rest);
      }
    }
  } catch (const std::exception& e) {
    throw StorageError(StorageError::kOther, "列出目录失败 " + prefix + ": " + e.what());
  }
  // The link names come from the same listing: one request serves both.
  names.insert(links.begin(), links.end());
  return {names.begin(), names.end()};
}

}  // namespace vexto::storage
