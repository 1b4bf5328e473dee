// A small S3 client for the object-store back end: path-style requests
// signed with SigV4 over the shared libcurl transport (per-thread handles,
// keep-alive reuse, fork-safe), so one client serves every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http.h"
#include "storage/sigv4.h"

namespace vexto::storage {

// A request the store refused (`code` is its error code, such as
// "NoSuchKey", which the message always contains) or could not be sent at
// all (`code` empty, `status` 0).
struct S3Error : std::runtime_error {
  S3Error(std::string code, long status, const std::string& message)
      : std::runtime_error(message), code(std::move(code)), status(status) {}
  std::string code;
  long status;
};

struct ObjectStat {
  int64_t size = 0;
  double last_modified = 0;  // seconds since the epoch
  // User metadata under lower-case header names ("x-amz-meta-symlink").
  std::map<std::string, std::string> metadata;
};

struct ListedObject {
  std::string key;  // full key; a common prefix ends with "/"
  int64_t size = 0;
  bool is_prefix = false;
};

using Metadata = std::vector<std::pair<std::string, std::string>>;

struct S3Settings {
  std::string endpoint;  // "host:port"
  bool secure = false;
  SigningKeys keys;
};

class S3Client {
 public:
  explicit S3Client(S3Settings settings);

  const std::string& endpoint() const { return settings_.endpoint; }

  bool bucket_exists(const std::string& bucket) const;
  void make_bucket(const std::string& bucket) const;

  ObjectStat stat_object(const std::string& bucket, const std::string& key) const;
  std::string get_object(const std::string& bucket, const std::string& key) const;
  // Hands the body to `on_chunk` as it arrives; `on_chunk` returning false
  // stops the transfer.
  void stream_object(const std::string& bucket, const std::string& key,
                     const std::function<bool(std::string_view)>& on_chunk) const;
  void put_object(const std::string& bucket, const std::string& key, std::string_view data,
                  const std::string& content_type = "", const Metadata& metadata = {}) const;
  // Stores the first `size` bytes of the open file `fd`, read while they are
  // sent (and once before, for the payload hash): never held in memory.
  void put_object_from_file(const std::string& bucket, const std::string& key, int fd, int64_t size) const;
  void remove_object(const std::string& bucket, const std::string& key) const;
  // Server-side copy inside the store; the copy keeps the source's metadata.
  void copy_object(const std::string& bucket, const std::string& dst_key, const std::string& src_bucket,
                   const std::string& src_key) const;

  // One page of a ListObjectsV2 listing: objects first, then common
  // prefixes (with `delimiter`). `token` is the continuation token: empty
  // for the first page, empty again after the last.
  std::vector<ListedObject> list_page(const std::string& bucket, const std::string& prefix,
                                      const std::string& delimiter, std::string& token, int max_keys = 1000) const;

 private:
  struct Call;
  HttpResponse send(Call call) const;
  std::string url_path(const std::string& bucket, const std::string& key) const;

  S3Settings settings_;
};

// A listing read lazily, page by page.
class ObjectLister {
 public:
  ObjectLister(const S3Client& client, std::string bucket, std::string prefix, bool recursive, int page_size = 1000);
  // The next entry, or std::nullopt at the end. Throws S3Error.
  std::optional<ListedObject> next();

 private:
  const S3Client& client_;
  std::string bucket_, prefix_, delimiter_, token_;
  int page_size_;
  std::vector<ListedObject> page_;
  size_t index_ = 0;
  bool started_ = false;
};

}  // namespace vexto::storage
