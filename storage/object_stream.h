// An object's body read as a sequence of small chunks while it downloads,
// so a large object is never held whole in memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/fork_safe.h"
#include "storage/s3_client.h"

namespace vexto::storage {

class ObjectStream {
 public:
  ObjectStream(std::shared_ptr<const S3Client> client, std::string bucket, std::string key, size_t chunk_size);
  ~ObjectStream();
  ObjectStream(const ObjectStream&) = delete;
  ObjectStream& operator=(const ObjectStream&) = delete;

  // The next chunk (at most chunk_size bytes), std::nullopt at the end; the
  // transfer's S3Error when it failed. Blocks: call without the GIL.
  std::optional<std::string> next();

  // Stops the transfer and releases its connection.
  void close();

 private:
  void run();

  std::shared_ptr<const S3Client> client_;
  std::string bucket_, key_;
  size_t chunk_size_;
  vexto::Mutex mu_;
  vexto::ConditionVariable cv_;
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  bool done_ = false, cancelled_ = false;
  std::exception_ptr error_;
  std::thread worker_;
};

}  // namespace vexto::storage
