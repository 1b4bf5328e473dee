/*
 * Sends an HTTP request through libcurl's multi interface and lets the caller read the response
 * while it is still arriving. The constructor follows redirects and returns once the final
 * response head is in; next_line and read_rest then call pump whenever the buffer has too little.
 * The curl callbacks run inside pump and fill the buffer, the status and the activity time that
 * the read timeout is measured from. A transfer that ends cleanly gives its handles to a shared
 * pool for reuse, and others close theirs. Handles carry a generation number, so a forked child
 * does not use those of its parent.
 */
#include "llm/chat_transfer.h"
#include "core/fork_safe.h"

#include <curl/curl.h>

#include "core/host_signals.h"
#include "core/json_writer.h"
#include "core/redirects.h"
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace vexto::llm {

namespace {

// Goes up in the child after a fork, which makes the stamp of each inherited Agent out of date.
std::atomic<unsigned> g_generation{0};

double now_seconds() {
  // The steady clock does not follow changes of the wall clock, so these cannot trigger or delay a
  // timeout.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void init_once() {
  // A function-local static is initialised once even when threads arrive together, so curl and the
  // fork handler are set up a single time.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Handles made before a fork belong to the parent's connections: the
    // child abandons them (never cleans them up) and starts afresh.
    vexto::at_fork_child([] { g_generation.fetch_add(1); });
    return true;
  }();
  (void)done;
}

}  // namespace

// A multi handle with one easy handle: the multi handle keeps the
// connection cache, so an idle agent holds open keep-alive connections.
struct ChatTransfer::Agent {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  unsigned generation = 0;

  ~Agent() {
    // Cleaning up inherited handles could send closing data on connections the parent still uses,
    // so they are left alone.
    if (generation != g_generation.load()) return;
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

namespace {

vexto::Mutex g_pool_mutex;
// Allocated and not deleted, so a transfer destroyed late in the program's exit still finds the
// vector. Agents are pushed and popped at the back, which reuses the most recent one first.
std::vector<ChatTransfer::Agent*>* g_pool = new std::vector<ChatTransfer::Agent*>;

}  // namespace

size_t chat_transfer_on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ChatTransfer*>(user);
  t->buffer_.append(data, size * count);
  t->last_activity_ = now_seconds();
  // Reporting fewer bytes than were delivered would make curl abort the transfer.
  return size * count;
}

size_t chat_transfer_on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ChatTransfer*>(user);
  std::string_view line(data, size * count);
  t->last_activity_ = now_seconds();
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found"
    size_t blank = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the blank is at 8, so the code is the three characters from 9
    // and the reason starts at 13. The min() below covers a status line without a reason, where
    // that start could lie past the end.
    t->status_ = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    std::string_view reason = blank == std::string_view::npos ? "" : line.substr(std::min(line.size(), blank + 5));
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
    t->reason_ = std::string(reason);
    // A new status line begins a new head, so headers of an interim response do not mix with the
    // final ones.
    t->head_headers_.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (t->status_ >= 200) t->head_done_ = true;  // 1xx interim responses go on
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    // Splits at the first colon, so a value may contain colons itself.
    t->head_headers_.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

// If this throws, the destructor body does not run, and the agent is closed by its own destructor
// rather than pooled. An HTTP error status does not throw here; it is an ordinary response.
ChatTransfer::ChatTransfer(const ChatPost& post)
    : read_timeout_(post.read_timeout_seconds),
      header_list_(nullptr, [](void* list) { curl_slist_free_all(static_cast<curl_slist*>(list)); }) {
  init_once();
  check_header_lines(post.headers);
  HttpRequest request;
  request.method = "POST";
  request.url = post.url;
  request.headers = post.headers;
  request.body = post.body;
  // Redirects are followed as the host's client follows them.
  RedirectChain chain(request);
  while (true) {
    start(request, post);
    while (!head_done_ && !body_done_) pump();
    if (!head_done_) throw HttpError(CURLE_RECV_ERROR, "the server closed the connection without a response");
    HttpResponse answer;
    answer.url = request.url;
    answer.status = status_;
    answer.headers = std::move(head_headers_);
    // When the chain follows a redirect, the loop sends request again, so its contents must by
    // then describe the next hop.
    if (!chain.follow(request, answer)) break;
    // The redirect's body may be unread, so its connection is closed, and the per-response state
    // is cleared before start runs again.
    abandon();
    buffer_.clear();
    consumed_ = 0;
    head_done_ = body_done_ = false;
    failure_.reset();
  }
}

void ChatTransfer::start(const HttpRequest& request, const ChatPost& post) {
  {
    std::lock_guard<std::mutex> hold(g_pool_mutex);
    while (!g_pool->empty()) {
      std::unique_ptr<Agent> candidate(g_pool->back());
      g_pool->pop_back();
      if (candidate->generation == g_generation.load()) {
        agent_ = std::move(candidate);
        break;
      }
      // release() gives up the pointer without running ~Agent, and the loop looks for a usable
      // agent further down.
      candidate.release();  // a parent's handles: abandoned
    }
  }
  if (!agent_) {
    agent_ = std::make_unique<Agent>();
    agent_->generation = g_generation.load();
    agent_->multi = curl_multi_init();
    agent_->easy = curl_easy_init();
    if (agent_->multi == nullptr || agent_->easy == nullptr) throw HttpError(CURLE_FAILED_INIT, "curl init failed");
  } else {
    // Clears the options of the previous request but keeps the open connections.
    curl_easy_reset(agent_->easy);
  }
  CURL* curl = agent_->easy;
  const std::string url = url_without_user_info(request.url);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  apply_transfer_policy(curl);
  const std::string proxy = post.proxy_for ? post.proxy_for(request.url) : "";
  // An empty string turns proxies off, including those curl would otherwise take from environment
  // variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(post.connect_timeout_seconds * 1000));
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The size must be set before COPYPOSTFIELDS; otherwise curl measures the body with strlen and
    // stops at the first zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.data());
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's notation for a header with an empty value; "Name:" would remove the header
    // instead.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // Removes the Expect: 100-continue header curl may add to larger posts, and with it the wait for
  // an interim reply.
  headers = curl_slist_append(headers, "Expect:");
  // Curl keeps a pointer to the list rather than a copy, so the member must own it for as long as
  // the transfer runs.
  header_list_.reset(headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, chat_transfer_on_body);
  // Curl holds this raw pointer, so the object must stay at its address while the transfer is
  // active.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, chat_transfer_on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_multi_add_handle(agent_->multi, curl);
  // The idle time is counted from here, so connecting and waiting for the first header fall under
  // the read timeout as well.
  last_activity_ = now_seconds();
}

ChatTransfer::~ChatTransfer() {
  if (agent_) {
    curl_multi_remove_handle(agent_->multi, agent_->easy);
    // Only a completed body leaves the connection reusable. Otherwise agent_ is destroyed with the
    // object, which closes it.
    if (body_done_) {
      std::lock_guard<std::mutex> hold(g_pool_mutex);
      g_pool->push_back(agent_.release());
    }
  }
}

void ChatTransfer::abandon() {
  if (!agent_) return;
  curl_multi_remove_handle(agent_->multi, agent_->easy);
  agent_.reset();  // closes its connections
}

// Returns once there is something new: body bytes, a finished head, the end of the body, or a
// stored failure. Callers loop on it and look at the state again after each return.
void ChatTransfer::pump() {
  if (failure_) throw *failure_;
  if (!agent_) throw HttpError(CURLE_RECV_ERROR, "the transfer was closed");
  size_t before = buffer_.size();
  bool head_before = head_done_;
  while (!body_done_ && buffer_.size() == before && head_done_ == head_before) {
    // Ctrl-C in the host's main thread ends the wait; so does the stop of
    // the worker's batch (the transfer is then abandoned).
    poll_host_signals();
    int running = 0;
    CURLMcode mc = curl_multi_perform(agent_->multi, &running);
    if (mc != CURLM_OK) throw HttpError(CURLE_FAILED_INIT, curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(agent_->multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      body_done_ = true;
      CURLcode code = msg->data.result;
      if (code != CURLE_OK) {
        // A body cut short of its framing fails as the host's client fails it.
        failure_.emplace(transfer_error(agent_->easy, code, curl_easy_strerror(code)));
        agent_.reset();  // its connection state is unknown
        // Keeps next_line from handing out an unfinished tail as a normal last line.
        body_done_ = false;
        // If bytes arrived in the same pass, the failure waits: the caller can take the complete
        // lines first, and the next pump throws it.
        if (buffer_.size() == before) throw *failure_;
        return;
      }
    }
    if (body_done_ || buffer_.size() != before || head_done_ != head_before) break;
    double idle = now_seconds() - last_activity_;
    if (idle > read_timeout_) {
      agent_.reset();
      throw HttpError(CURLE_OPERATION_TIMEDOUT, "Read timed out. (read timeout=" + float_repr(read_timeout_) + ")");
    }
    double left = read_timeout_ - idle;
    // Waits at most 200 ms so that host signals are polled regularly, and at least 1 ms. With 5
    // seconds left it waits up to 200 ms; socket activity ends the wait early.
    int wait_ms = static_cast<int>(std::clamp(left * 1000, 1.0, 200.0));
    curl_multi_poll(agent_->multi, nullptr, 0, wait_ms, nullptr);
  }
}

// Accepts LF, CR and CRLF. From "a\r\nb" it returns "a" and moves consumed_ to 3; "b" stays until
// its line end or the end of the body.
bool ChatTransfer::extract_line(std::string& line) {
  for (size_t i = consumed_; i < buffer_.size(); ++i) {
    char c = buffer_[i];
    if (c != '\n' && c != '\r') continue;
    if (c == '\r' && i + 1 == buffer_.size() && !body_done_) return false;  // CRLF may be split
    line.assign(buffer_, consumed_, i - consumed_);
    consumed_ = i + 1;
    if (c == '\r' && consumed_ < buffer_.size() && buffer_[consumed_] == '\n') ++consumed_;
    // Dropping used text only after 64 KiB avoids moving the rest of the buffer for each line.
    if (consumed_ > 65536) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
    }
    return true;
  }
  return false;
}

bool ChatTransfer::next_line(std::string& line) {
  while (true) {
    if (extract_line(line)) return true;
    if (body_done_) {
      // A body that ends with a line break gives no extra empty line, while a last line without
      // one is still returned.
      if (consumed_ >= buffer_.size()) return false;
      line.assign(buffer_, consumed_, std::string::npos);
      consumed_ = buffer_.size();
      return true;
    }
    pump();
  }
}

std::string ChatTransfer::read_rest() {
  while (!body_done_) pump();
  // Holds what next_line has not yet handed out, so the two can be mixed; a failure while pumping
  // throws before any of it is returned.
  std::string rest = buffer_.substr(consumed_);
  consumed_ = buffer_.size();
  return rest;
}

}  // namespace vexto::llm
