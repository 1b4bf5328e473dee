#include "storage/file_put.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/digest.h"

namespace vexto::storage {

namespace {

constexpr size_t kPiece = 1 << 20;

// Bumped in a forked child: handles made before the fork belong to the
// parent's connections and are abandoned, never cleaned up.
std::atomic<unsigned> g_generation{0};

struct ThreadHandle {
  CURL* curl = nullptr;
  unsigned generation = 0;
  ~ThreadHandle() {
    if (curl != nullptr && generation == g_generation.load()) curl_easy_cleanup(curl);
  }
};

CURL* thread_curl() {
  static const bool registered = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    pthread_atfork(nullptr, nullptr, [] { g_generation.fetch_add(1); });
    return true;
  }();
  (void)registered;
  thread_local ThreadHandle handle;
  unsigned generation = g_generation.load();
  if (handle.curl == nullptr || handle.generation != generation) {
    handle.curl = curl_easy_init();
    handle.generation = generation;
    if (handle.curl == nullptr) throw HttpError(CURLE_FAILED_INIT, "curl_easy_init failed");
  } else {
    curl_easy_reset(handle.curl);  // keeps the connection cache
  }
  return handle.curl;
}

// Reads up to `n` bytes at `offset`; -1 on a read error.
ssize_t read_at(int fd, char* buf, size_t n, int64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, buf, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

struct Source {
  int fd;
  int64_t size;
  int64_t offset = 0;
  bool short_file = false;
};

size_t on_read(char* buf, size_t size, size_t count, void* user) {
  auto* s = static_cast<Source*>(user);
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size * count), s->size - s->offset));
  if (want == 0) return 0;
  ssize_t got = read_at(s->fd, buf, want, s->offset);
  if (got <= 0) {
    s->short_file = true;
    return CURL_READFUNC_ABORT;
  }
  s->offset += got;
  return static_cast<size_t>(got);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpResponse*>(user)->body.append(data, size * count);
  return size * count;
}

HttpError short_file_error() { return HttpError(CURLE_READ_ERROR, "the file ended before its announced size"); }

}  // namespace

std::string file_sha256_hex(int fd, int64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> piece(kPiece);
  for (int64_t offset = 0; offset < size;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kPiece, size - offset));
    ssize_t got = read_at(fd, piece.data(), want, offset);
    if (got <= 0) throw short_file_error();
    EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

HttpResponse http_put_file(const HttpRequest& request, int fd, int64_t size) {
  CURL* curl = thread_curl();
  Source source{fd, size};
  HttpResponse response;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, request.path_as_is ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
  if (request.connect_timeout_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_seconds * 1000));
  }
  if (request.low_speed_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_seconds));
  }
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &source);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);

  curl_slist* headers = curl_slist_append(nullptr, "Expect:");  // no 100-continue round trip
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (source.short_file) throw short_file_error();
  if (rc != CURLE_OK) throw HttpError(rc, error[0] != '\0' ? error : curl_easy_strerror(rc));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vexto::storage
