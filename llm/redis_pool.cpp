/*
 * Runs Redis commands over reusable connections. command takes an idle connection or has connect
 * open and prepare one, sends through send, and returns the connection to idle_ once a reply has
 * arrived. The mutex guards idle_ and generation_, and a process-wide fork counter tells a pool
 * when its idle connections were inherited from a parent process.
 */
#include "llm/redis_pool.h"
#include "core/fork_safe.h"

#include "llm/settings.h"

#include <hiredis/hiredis.h>
#include <pthread.h>

#include <atomic>

namespace vexto::llm {

namespace {

// Raised in the child after a fork. A pool made at 0 sees 1 on its first command in the child,
// drops its idle list and stores 1.
std::atomic<unsigned> g_fork_generation{0};

void watch_forks() {
  // The static initializer runs once per process, so making several pools does not register the
  // handler, and count a fork, several times.
  static const bool done = [] {
    vexto::at_fork_child([] { g_fork_generation.fetch_add(1); });
    return true;
  }();
  (void)done;
}

RedisReplyPtr send(redisContext* c, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  // argv points into the strings of args, which must outlive this call. Passing lengths lets
  // arguments contain spaces or zero bytes.
  void* reply = redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lengths.data());
  return RedisReplyPtr(static_cast<redisReply*>(reply), freeReplyObject);
}

}  // namespace

std::shared_ptr<RedisPool> RedisPool::from_settings() {
  std::string host = loading_value("redis", "host");
  auto number = [](const char* key) { return static_cast<int>(loading_int("redis", key, loading_value("redis", key))); };
  int port = number("port");
  int db = number("db");
  // The earlier values are read into locals because C++ leaves the evaluation order of arguments
  // open, and the order decides which missing key is reported first.
  return std::make_shared<RedisPool>(std::move(host), port, db, loading_value("redis", "password"));
}

RedisPool::RedisPool(std::string host, int port, int db, std::string password)
    : host_(std::move(host)), port_(port), db_(db), password_(std::move(password)) {
  // Registered before the counter is read, so a fork after that reading cannot go uncounted.
  watch_forks();
  generation_ = g_fork_generation.load();
}

RedisPool::~RedisPool() {
  for (redisContext* c : idle_) redisFree(c);
}

std::string RedisPool::description() const {
  return "ConnectionPool<Connection<host=" + host_ + ",port=" + std::to_string(port_) + ",db=" +
         std::to_string(db_) + ">>";
}

redisContext* RedisPool::connect() {
  redisContext* c = redisConnect(host_.c_str(), port_);
  if (c == nullptr || c->err != 0) {
    std::string message = c == nullptr ? "cannot allocate a Redis connection" : c->errstr;
    if (c != nullptr) redisFree(c);
    throw RedisError("Error connecting to " + host_ + ":" + std::to_string(port_) + ". " + message);
  }
  auto setup = [&](const std::vector<std::string>& args) {
    RedisReplyPtr reply = send(c, args);
    if (!reply || reply->type == REDIS_REPLY_ERROR) {
      // Copied before redisFree, since errstr lives inside the context.
      std::string message = reply ? std::string(reply->str, reply->len) : std::string(c->errstr);
      redisFree(c);
      throw RedisError(message);
    }
  };
  // Authentication goes first because a server that demands a password refuses SELECT until then.
  // A new connection starts on database 0, so that one needs no SELECT.
  if (!password_.empty()) setup({"AUTH", password_});
  if (db_ != 0) setup({"SELECT", std::to_string(db_)});
  return c;
}

RedisReplyPtr RedisPool::command(const std::vector<std::string>& args) {
  redisContext* c = nullptr;
  {
    // Held only while taking a connection; connecting and waiting for the reply happen unlocked,
    // so threads can run commands in parallel.
    std::lock_guard<std::mutex> hold(mutex_);
    if (generation_ != g_fork_generation.load()) {
      idle_.clear();  // the parent's connections: left to the parent
      generation_ = g_fork_generation.load();
    }
    if (!idle_.empty()) {
      c = idle_.back();
      idle_.pop_back();
    }
  }
  if (c == nullptr) c = connect();
  RedisReplyPtr reply = send(c, args);
  // A null reply means the context itself failed and cannot be reused, so it is freed. An error
  // reply leaves the connection usable and goes back to the pool.
  if (!reply) {
    std::string message = c->errstr;
    redisFree(c);
    throw RedisError("Connection error: " + message);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  idle_.push_back(c);
  return reply;
}

}  // namespace vexto::llm
