#include "core/http.h"
#include "core/fork_safe.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "core/config.h"
#include "core/host_signals.h"
#include "core/unicode.h"

namespace vexto {

namespace {

// Bumped in a forked child: handles made before the fork are abandoned
// (not cleaned up, which would close the parent's TLS sessions).
std::atomic<unsigned> g_generation{0};

void init_curl_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    vexto::at_fork_child([] { g_generation.fetch_add(1); });
    return true;
  }();
  (void)done;
}

struct ThreadHandle {
  CURL* curl = nullptr;
  unsigned generation = 0;
  ~ThreadHandle() {
    if (curl != nullptr && generation == g_generation.load()) curl_easy_cleanup(curl);
  }
};

CURL* thread_curl() {
  init_curl_once();
  thread_local ThreadHandle handle;
  unsigned gen = g_generation.load();
  if (handle.curl == nullptr || handle.generation != gen) {
    handle.curl = curl_easy_init();
    handle.generation = gen;
    if (handle.curl == nullptr) throw HttpError(CURLE_FAILED_INIT, "curl_easy_init failed");
  } else {
    curl_easy_reset(handle.curl);  // keeps the connection cache
  }
  return handle.curl;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A Content-Length value as the host's HTTP client reads it: int() of its
// bytes as Latin-1 text; std::nullopt (the body runs to the close) when it
// is empty, does not read, is negative or passes 64 bits.
std::optional<int64_t> host_content_length(std::string_view value) {
  std::string text;
  for (unsigned char b : value) {
    // int() strips only " \t\n\v\f\r" of the ASCII characters; the
    // separators 0x1C-0x1F, white space to str.isspace(), it refuses.
    if (b >= 0x1c && b <= 0x1f) return std::nullopt;
    append_utf8(text, b);
  }
  if (text.empty()) return std::nullopt;
  try {
    long long length = parse_int_text(text);
    if (length >= 0) return length;
  } catch (const ConfigValueError&) {
  }
  return std::nullopt;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  const std::function<void(const HttpResponse&)>* on_headers = nullptr;
  bool head_delivered = false;
  bool aborted_by_consumer = false;
  int64_t body_offset = 0;       // where `request->body_reader` reads next
  bool body_ended_early = false;
  std::exception_ptr failure;    // thrown by a callback; raised once curl returns
  CURL* curl = nullptr;

  // host_framing: the answer's status, and once its head ended, the
  // body's bound (none: to the close), the bytes passed on and whether
  // curl decodes the body (then the bound counts the bytes that arrived).
  long answer_status = 0;
  std::optional<int64_t> body_bound;
  int64_t body_passed = 0;
  bool decodes = false;
  bool framed_end = false;  // the bound was reached and the transfer stopped there

  // At the end of an answer's head: sets the body's bound; false when the
  // body is empty and the transfer ends here.
  bool frame_body() {
    if (answer_status < 200 || answer_status == 204 || answer_status == 304 || request->method == "HEAD") return true;
    for (const auto& [name, value] : response.headers) {
      if (!iequals(name, "Transfer-Encoding")) continue;
      std::string lower(value);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.find("chunked") != std::string::npos) return true;  // curl reads the chunks
    }
    body_bound = host_content_length(response.header("Content-Length"));
    decodes = request->decode_content && !response.header("Content-Encoding").empty();
    framed_end = body_bound == 0;
    return !framed_end;
  }

  // Whether the body has reached its bound, once `arrived` bytes came.
  bool bound_reached(int64_t arrived) const {
    return body_bound && (decodes ? arrived : body_passed) >= *body_bound;
  }

  // Progress: the idle limit and the host's signals.
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_activity = Clock::now();
  Clock::time_point next_signal_check = Clock::now();
  curl_off_t last_down = 0, last_up = 0;
  bool idle_expired = false;
  std::optional<HostInterrupt> interrupt;

  void deliver_head() {
    if (head_delivered) return;
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = request->url;
    if (on_headers != nullptr && *on_headers) (*on_headers)(response);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new response (redirect, 100-continue)
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    size_t code = line.find(' ');
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    std::string_view phrase = reason == std::string_view::npos ? std::string_view() : line.substr(reason + 1);
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n')) phrase.remove_suffix(1);
    t->response.reason = std::string(phrase);
    t->answer_status = code == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(code + 1, 3)).c_str(), nullptr, 10);
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    // Returning less than given stops the transfer at the head's end.
    return !t->request->host_framing || t->frame_body() ? size * count : 0;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
      return s;
    };
    t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning less than given stops the transfer (the bound reached, a
  // consumer's stop, a failure).
  size_t pass = n;
  if (t->body_bound && !t->decodes) pass = static_cast<size_t>(std::min<int64_t>(n, *t->body_bound - t->body_passed));
  t->body_passed += static_cast<int64_t>(pass);
  curl_off_t arrived = 0;
  if (t->decodes) curl_easy_getinfo(t->curl, CURLINFO_SIZE_DOWNLOAD_T, &arrived);
  t->framed_end = t->bound_reached(arrived);
  const size_t taken = t->framed_end ? 0 : n;
  if (t->on_data == nullptr) {
    t->response.body.append(data, pass);
    return taken;
  }
  try {
    t->deliver_head();
    if (!(*t->on_data)(std::string_view(data, pass))) {
      t->aborted_by_consumer = true;
      return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
  } catch (...) {
    t->failure = std::current_exception();  // never unwind through curl
    return 0;
  }
  return taken;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const HttpRequest& req = *t->request;
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size * count), req.body_size - t->body_offset));
  if (want == 0) return 0;
  try {
    size_t got = req.body_reader(buffer, want, t->body_offset);
    if (got == 0) {
      t->body_ended_early = true;
      return CURL_READFUNC_ABORT;
    }
    t->body_offset += static_cast<int64_t>(got);
    return got;
  } catch (...) {
    t->failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  // A coded body's last bytes may give no output to on_body.
  if (t->bound_reached(down)) {
    t->framed_end = true;
    return 1;
  }
  auto now = Transfer::Clock::now();
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_activity = now;
  } else if (t->request->idle_timeout_seconds > 0 &&
             now - t->last_activity > std::chrono::duration<double>(t->request->idle_timeout_seconds)) {
    t->idle_expired = true;
    return 1;
  }
  if (now >= t->next_signal_check) {
    t->next_signal_check = now + std::chrono::milliseconds(50);
    try {
      check_host_signals();
    } catch (const HostInterrupt& interrupt) {
      t->interrupt = interrupt;
      return 1;
    }
  }
  return 0;
}

// Curl rewinds the body to send it again (a redirect, a reused connection
// found closed).
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > t->request->body_size) return CURL_SEEKFUNC_CANTSEEK;
  t->body_offset = offset;
  return CURL_SEEKFUNC_OK;
}

// A positive time in curl's whole `units` per second: at least 1, and at
// most what curl's int-sized timers hold (about 24 days in milliseconds;
// any longer limit, infinity among them, is never reached in practice).
long curl_time(double seconds, double units) {
  constexpr double kMax = 2147483647.0;
  double value = std::ceil(seconds * units);
  return value >= kMax ? static_cast<long>(kMax) : std::max(1L, static_cast<long>(value));
}

// A body that ended `more` bytes before its Content-Length, `read` bytes in.
HttpError cut_short(int64_t read, int64_t more) {
  const std::string cut =
      "IncompleteRead(" + std::to_string(read) + " bytes read, " + std::to_string(more) + " more expected)";
  return HttpError(CURLE_PARTIAL_FILE, "('Connection broken: " + cut + "', " + cut + ")");
}

HttpResponse perform(const HttpRequest& req, const std::function<bool(std::string_view)>* on_data,
                     const std::function<void(const HttpResponse&)>* on_headers) {
  check_header_lines(req.headers);
  if (req.host_framing && req.follow_redirects) {
    throw HttpError(CURLE_BAD_FUNCTION_ARGUMENT, "host_framing reads one answer: follow redirects outside");
  }
  CURL* curl = thread_curl();
  Transfer t;
  t.request = &req;
  t.on_data = on_data;
  t.on_headers = on_headers;
  t.curl = curl;

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, req.path_as_is ? 1L : 0L);
  apply_transfer_policy(curl, req.ca_file);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, req.verify_tls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, req.verify_tls ? 2L : 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, req.proxy.c_str());  // "" disables environment proxies
  if (req.decode_content) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // as the server offers
  if (req.host_framing) {
    curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no head of ours
  }
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  if (req.timeout_seconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, curl_time(req.timeout_seconds, 1000));
  if (req.connect_timeout_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, curl_time(req.connect_timeout_seconds, 1000));
  }
  if (req.low_speed_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, curl_time(req.low_speed_seconds, 1));
  }

  bool sends_body = req.method != "HEAD" && req.method != "GET";
  if (req.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body_reader) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_size));
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &t);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  curl_slist* headers = nullptr;
  bool has_expect = false, has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
    if (iequals(name, "Expect")) has_expect = true;
    if (iequals(name, "Content-Type")) has_content_type = true;
  }
  if (!has_expect) headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  // Curl would label the body as form data.
  if (sends_body && !has_content_type) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (t.interrupt) throw *t.interrupt;
  if (t.failure) std::rethrow_exception(t.failure);
  if (t.idle_expired) {
    char message[80];
    std::snprintf(message, sizeof message, "Read timed out (no data for %g seconds)", req.idle_timeout_seconds);
    throw HttpError(CURLE_OPERATION_TIMEDOUT, message);
  }
  if (t.body_ended_early) {
    throw HttpError(CURLE_READ_ERROR, "the request body ended after " + std::to_string(t.body_offset) + " of " +
                                          std::to_string(req.body_size) + " bytes");
  }
  if (rc != CURLE_OK && !t.framed_end && !(rc == CURLE_WRITE_ERROR && t.aborted_by_consumer)) {
    throw transfer_error(curl, rc, error[0] != '\0' ? error : curl_easy_strerror(rc));
  }
  if (rc == CURLE_OK && !t.framed_end && t.body_bound && !req.short_body_ok) {
    // The connection closed before the host's bound.
    curl_off_t arrived = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &arrived);
    int64_t read = t.decodes ? arrived : t.body_passed;
    if (read < *t.body_bound) throw cut_short(read, *t.body_bound - read);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (on_data != nullptr && !t.head_delivered) t.deliver_head();
  t.response.url = req.url;
  return std::move(t.response);
}

}  // namespace

HttpError transfer_error(void* handle, int code, const std::string& message) {
  CURL* curl = static_cast<CURL*>(handle);
  if (code == CURLE_PARTIAL_FILE) {
    // The body ended early: before its Content-Length (curl's framing), or
    // inside the chunks (no length announced, or one ignored).
    curl_off_t arrived = 0, announced = -1;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &arrived);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > arrived) return cut_short(arrived, announced - arrived);
    return HttpError(CURLE_PARTIAL_FILE, "Response ended prematurely");
  }
  // The handle keeps the errno of an earlier transfer's failed connect:
  // it belongs to this failure only when the socket itself failed.
  long os_errno = 0;
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR) {
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  }
  return HttpError(code, message, static_cast<int>(os_errno));
}

void check_header_lines(const HttpHeaders& headers) {
  // A line break would let a value (a token from a settings file) add
  // headers of its own; the value is not quoted, it may be a secret.
  auto holds_line_break = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  for (const auto& [name, value] : headers) {
    if (holds_line_break(name)) throw HttpError(CURLE_BAD_FUNCTION_ARGUMENT, "Invalid return character or NUL in a header name");
    if (holds_line_break(value)) {
      throw HttpError(CURLE_BAD_FUNCTION_ARGUMENT, "Invalid return character or NUL in header value: " + name);
    }
  }
}

void apply_transfer_policy(void* handle, const std::string& ca_file) {
  CURL* curl = static_cast<CURL*>(handle);
  // Curl also knows gopher, dict, file, telnet ...: a url from a settings
  // file must not reach a local service through them.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  const char* env_ca_file = std::getenv("SSL_CERT_FILE");
  const char* env_ca_dir = std::getenv("SSL_CERT_DIR");
  if (!ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  } else if (env_ca_file != nullptr && *env_ca_file != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, env_ca_file);
  }
  if (env_ca_dir != nullptr && *env_ca_dir != '\0') curl_easy_setopt(curl, CURLOPT_CAPATH, env_ca_dir);
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return "";
}

HttpResponse http_request(const HttpRequest& request) { return perform(request, nullptr, nullptr); }

HttpResponse http_stream(const HttpRequest& request, const std::function<bool(std::string_view)>& on_data,
                         const std::function<void(const HttpResponse&)>& on_headers) {
  return perform(request, &on_data, &on_headers);
}

std::string url_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace vexto
