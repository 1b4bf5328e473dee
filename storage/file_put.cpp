#include "storage/file_put.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/digest.h"

namespace vexto::storage {

namespace {

constexpr size_t kPiece = 1 << 20;

// Reads up to `n` bytes at `offset`: how many, 0 at the end of the file.
size_t read_at(int fd, char* buf, size_t n, int64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, buf, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw HttpError(CURLE_READ_ERROR, std::string("cannot read the file to upload: ") + std::strerror(errno));
  return static_cast<size_t>(got);
}

}  // namespace

std::string file_sha256_hex(int fd, int64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> piece(kPiece);
  for (int64_t offset = 0; offset < size;) {
    size_t got = read_at(fd, piece.data(), static_cast<size_t>(std::min<int64_t>(kPiece, size - offset)), offset);
    if (got == 0) throw HttpError(CURLE_READ_ERROR, "the file ended before its announced size");
    EVP_DigestUpdate(ctx.get(), piece.data(), got);
    offset += static_cast<int64_t>(got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

void set_file_body(HttpRequest& request, int fd, int64_t size) {
  request.body_reader = [fd](char* buffer, size_t n, int64_t offset) { return read_at(fd, buffer, n, offset); };
  request.body_size = size;
}

}  // namespace vexto::storage
