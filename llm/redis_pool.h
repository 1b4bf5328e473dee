// A pool of Redis connections (hiredis) made lazily from section redis.
// Its printed form names host, port and database, never the password.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fork_safe.h"

struct redisContext;
struct redisReply;

namespace vexto::llm {

struct RedisError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The retry policy offered to Redis users: exponential back-off with cap
// 1 s and base 0.1 s, 3 retries on connection and time-out errors.
struct RetryPolicy {
  double cap = 1.0;
  double base = 0.1;
  int retries = 3;
};

using RedisReplyPtr = std::unique_ptr<redisReply, void (*)(void*)>;

class RedisPool {
 public:
  RedisPool(std::string host, int port, int db, std::string password);
  ~RedisPool();

  // The pool of section "redis" of sorvan.ini: keys host, port, db and
  // password, read in that order; a missing key or a port or db that is no
  // whole number fails (KeyError / ValueError naming it). Needs the GIL.
  static std::shared_ptr<RedisPool> from_settings();

  // Sends one command on a pooled connection and returns its reply (an
  // error reply is returned, not thrown). Throws RedisError when the
  // server cannot be reached. Call without the GIL.
  RedisReplyPtr command(const std::vector<std::string>& args);

  std::string description() const;

 private:
  redisContext* connect();

  const std::string host_;
  const int port_;
  const int db_;
  const std::string password_;
  vexto::Mutex mutex_;
  std::vector<redisContext*> idle_;
  unsigned generation_ = 0;
};

}  // namespace vexto::llm
