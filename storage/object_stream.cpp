/*
 * Downloads an object on a worker thread and passes its bytes to the reader through a bounded
 * queue. run() cuts arriving data into chunks and waits while the queue is full; next() takes
 * chunks out and wakes it. One mutex guards the queue, byte count, flags and error.
 */
#include "storage/object_stream.h"

namespace vexto::storage {

namespace {
constexpr size_t kMaxQueuedBytes = 1 << 20;  // read-ahead bound
}

ObjectStream::ObjectStream(std::shared_ptr<const S3Client> client, std::string bucket, std::string key,
                           size_t chunk_size)
    : client_(std::move(client)), bucket_(std::move(bucket)), key_(std::move(key)), chunk_size_(chunk_size) {
  worker_ = std::thread([this] { run(); });
}

ObjectStream::~ObjectStream() { close(); }

void ObjectStream::run() {
  try {
    client_->stream_object(bucket_, key_, [this](std::string_view data) {
      std::unique_lock lock(mu_);
      // The bound is tested before data is added, so the queue may pass it by one delivery.
      cv_.wait(lock, [this] { return cancelled_ || queued_bytes_ < kMaxQueuedBytes; });
      if (cancelled_) return false;
      for (size_t at = 0; at < data.size(); at += chunk_size_) queue_.emplace_back(data.substr(at, chunk_size_));
      queued_bytes_ += data.size();
      cv_.notify_all();
      return true;
    });
  } catch (...) {
    std::lock_guard lock(mu_);
    error_ = std::current_exception();
  }
  std::lock_guard lock(mu_);
  done_ = true;
  cv_.notify_all();
}

std::optional<std::string> ObjectStream::next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !queue_.empty() || done_; });
  if (!queue_.empty()) {
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= chunk.size();
    cv_.notify_all();
    return chunk;
  }
  // Reached once the queue is drained, so chunks received before a failure are still handed out
  // first.
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

void ObjectStream::close() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  }
  // Joining must follow the cancel above: a worker waiting on a full queue would otherwise never
  // return. The lock is released first because run() needs it to finish.
  if (worker_.joinable()) worker_.join();
}

}  // namespace vexto::storage
