// HTTP(S) over libcurl, shared by every area that talks to a server.
//
// Each thread keeps its own curl handle, so keep-alive connections are
// reused across calls without locks; a forked child starts with fresh
// handles and never touches the parent's connections. Call without the GIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexto {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, HEAD, DELETE, ...
  std::string url;
  HttpHeaders headers;  // without a Content-Type, a body is sent with none
  std::string body;
  // A body read while it is sent, used in place of `body` when set: fills
  // `buffer` with up to `size` bytes of the body from `offset` and returns
  // how many it wrote, 0 only past the end. Reading at an offset lets the
  // transport send the body again (a redirect, a retry on a stale
  // connection). An exception it throws ends the transfer and reaches the
  // caller; a body shorter than `body_size` is an HttpError.
  std::function<size_t(char* buffer, size_t size, int64_t offset)> body_reader;
  int64_t body_size = 0;               // the bytes `body_reader` yields
  double timeout_seconds = 0;          // whole transfer; 0: none
  double connect_timeout_seconds = 0;  // 0: curl's default
  double low_speed_seconds = 0;        // abort after this long below 1 byte/s; 0: off
  double idle_timeout_seconds = 0;     // abort when no byte moved for this long (each wait); 0: off
  std::string proxy;                   // "" : none (environment proxies are not used)
  bool verify_tls = true;
  bool follow_redirects = false;       // to http and https targets only
  long max_redirects = 30;             // when following; more is an HttpError
  bool decode_content = true;          // offer and undo gzip/deflate; false: no Accept-Encoding, raw body
  std::string ca_file;                 // "": $SSL_CERT_FILE, else the system's bundle; else this PEM file
  bool path_as_is = true;              // never rewrite "../" in the path
  // The body ends where the host's HTTP client ends it rather than where
  // curl would: the first Content-Length read by the host's int() (the
  // header's bytes as Latin-1 text) bounds the body; a value that does not
  // read or is negative leaves it to the close; 0 ends it with the headers.
  // A chunked body and a body-less answer (HEAD, 1xx, 204, 304) are left to
  // curl. The bound counts the bytes as sent: with `decode_content` a coded
  // body ends once that many bytes arrived. Fewer bytes before the close are
  // a body cut short (see below) unless `short_body_ok`. Without
  // `follow_redirects` only.
  bool host_framing = false;
  // With `host_framing`: a close before the Content-Length ends the body
  // without an error, for a caller that compares the length itself.
  bool short_body_ok = false;
};

struct HttpResponse {
  std::string url;      // the address that gave this answer
  long status = 0;
  std::string reason;   // the status line's reason phrase ("" when none)
  HttpHeaders headers;  // names as the server sent them, in order
  std::string body;

  // The first header named `name` (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

// A transfer that could not complete (DNS, connect, TLS, time-out, abort).
struct HttpError : std::runtime_error {
  HttpError(int curl_code, const std::string& message, int os_errno = 0)
      : std::runtime_error(message), code(curl_code), os_errno(os_errno) {}
  int code;
  int os_errno;  // the system's error of the failed connect or transfer, 0 when none
};

// Every transfer speaks http or https only (also after redirects), refuses a
// header name or value holding CR, LF or NUL before anything is sent, trusts
// the CA file and folder of $SSL_CERT_FILE and $SSL_CERT_DIR as the host's
// TLS does, and in the host's main thread ends with HostInterrupt
// (core/host_signals.h) when Ctrl-C arrives.

// The header check and the curl settings behind those rules, for transfers
// that drive curl themselves: throws HttpError for a header name or value
// holding CR, LF or NUL; sets the protocols and the CA file (`ca_file`, else
// $SSL_CERT_FILE) and folder ($SSL_CERT_DIR) on a curl easy handle.
void check_header_lines(const HttpHeaders& headers);

// A body cut short inside its chunks or before its Content-Length (the
// bytes as sent, coded or not) fails every transfer (HttpError
// CURLE_PARTIAL_FILE, in the host client's words) but one that takes a short
// body (`short_body_ok`). A body that runs to the close without a length, or
// a coded body whose coding stops short inside whole framing, is whole. transfer_error: the error of a
// transfer that curl ended with `code` (its `message`), in the host client's
// words for a body cut short; for every transfer that drives a curl handle.
HttpError transfer_error(void* curl, int code, const std::string& message);
void apply_transfer_policy(void* curl, const std::string& ca_file = "");

// Performs the request and returns the whole response.
HttpResponse http_request(const HttpRequest& request);

// Performs the request and hands the body to `on_data` as it arrives (the
// response's body stays empty). `on_data` returning false aborts the
// transfer; that is not an error. Status and headers are known before the
// first call of `on_data` through `on_headers`, when given.
HttpResponse http_stream(const HttpRequest& request,
                         const std::function<bool(std::string_view chunk)>& on_data,
                         const std::function<void(const HttpResponse& head)>& on_headers = {});

// Percent-encoding of every byte outside A-Z a-z 0-9 - _ . ~ (and "/" when
// `keep_slash`).
std::string url_encode(std::string_view text, bool keep_slash = false);

}  // namespace vexto
