/*
 * Carries out object-store operations as signed HTTP requests. Each operation fills a Call, and
 * send() builds the URL, signs the request, transmits it and turns a refusal or a transport
 * failure into S3Error. The client's methods are const and keep no state between requests; a
 * listing's position lives in the token that the caller passes to list_page. ObjectLister holds
 * that token and asks for another page only when the current one is used up.
 */
#include "storage/s3_client.h"

#include <algorithm>
#include <ctime>

#include "core/digest.h"
#include "core/http.h"
#include "core/redact.h"
#include "core/unicode.h"
#include "storage/file_put.h"
#include "storage/s3_xml.h"

namespace vexto::storage {

namespace {

constexpr double kConnectTimeoutSeconds = 10;
constexpr double kStallSeconds = 120;

// strptime stops after the seconds and leaves the zone text unread; timegm then takes the fields
// as UTC, which is what HTTP dates use. Missing or unreadable text gives 0.
double parse_http_date(const std::string& text) {
  std::tm tm{};
  if (strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm) == nullptr) return 0;
  return static_cast<double>(timegm(&tm));
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower has undefined behaviour for negative values,
  // which a plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// An empty key would address the bucket itself.
void require_key(const std::string& key) {
  if (key.empty()) {
    throw S3Error("InvalidObjectName", 0,
                  "S3 operation failed; code: InvalidObjectName, message: object name cannot be empty");
  }
}

const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

// What one operation tells send(). `body`, `on_chunk` and `file` only refer to the caller's data,
// which must stay alive until send() returns; in this class they point to arguments or locals of
// the calling method.
struct S3Client::Call {
  Call(std::string m, std::string b, std::string k = "") : method(std::move(m)), bucket(std::move(b)), key(std::move(k)) {}
  std::string method;
  std::string bucket;
  std::string key;  // empty: the bucket itself
  std::vector<std::pair<std::string, std::string>> query;
  HttpHeaders headers;
  std::string_view body;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  // A body read from an open file while it is sent, in place of `body`.
  struct File {
    int fd;
    int64_t size;
    std::string sha256;
  };
  const File* file = nullptr;
};

S3Client::S3Client(S3Settings settings) : settings_(std::move(settings)) {}

// Gives "/bucket" or "/bucket/key", with the slashes inside the key left as they are. The same
// text serves for signing, for the URL and for naming a copy's source.
std::string S3Client::url_path(const std::string& bucket, const std::string& key) const {
  std::string path = "/" + url_encode(bucket);
  if (!key.empty()) path += "/" + url_encode(key, /*keep_slash=*/true);
  return path;
}

namespace {

// Prefers the code and message in the XML body. Without a code both are derived from the status:
// 404 gives "NoSuchKey" for an object and "NoSuchBucket" for a bucket, and 500 gives "HTTP500", so
// the resulting error still has a code.
S3Error error_from_response(const HttpResponse& response, const std::string& resource, bool object_request) {
  std::string code = xml_element(response.body, "Code").value_or("");
  std::string message = xml_element(response.body, "Message").value_or("");
  if (code.empty()) {  // HEAD answers carry no body
    if (response.status == 404) {
      code = object_request ? "NoSuchKey" : "NoSuchBucket";
      message = object_request ? "Object does not exist" : "Bucket does not exist";
    } else if (response.status == 403) {
      code = "AccessDenied";
      message = "Access denied";
    } else {
      code = "HTTP" + std::to_string(response.status);
      message = "unexpected response status " + std::to_string(response.status);
    }
  }
  // The store's words can repeat the request (its Authorization with the
  // access key): masked here, as the text also reaches the host in ways no
  // exit of ours sees (an exception handed to a walk's onerror, kept in a
  // result).
  return S3Error(code, response.status,
                 redact_secrets("S3 operation failed; code: " + code + ", message: " + message +
                                ", resource: " + resource));
}

}  // namespace

// Sends one signed request; a status of 300 or more becomes S3Error.
HttpResponse S3Client::send(Call call) const {
  std::string path = url_path(call.bucket, call.key);
  // SigV4 signs the query with its parameters in sorted order. The string built here is used for
  // both the signature and the URL, so the two cannot differ; a listing goes out as delimiter,
  // list-type, max-keys, prefix.
  std::sort(call.query.begin(), call.query.end());
  std::string query;
  for (const auto& [k, v] : call.query) {
    if (!query.empty()) query += "&";
    query += url_encode(k) + "=" + url_encode(v);
  }
  // Taken once, since the x-amz-date header and the signature must carry the same time.
  std::string amz_date = amz_date_now();
  // The hash must describe exactly the bytes sent. A file's hash was computed beforehand by
  // put_object_from_file, and an empty body uses the constant.
  std::string payload_hash = call.file ? call.file->sha256 : call.body.empty() ? kEmptySha256 : sha256_hex(call.body);

  // An object is stored as plain bytes unless the caller says otherwise.
  if (call.method == "PUT" && std::none_of(call.headers.begin(), call.headers.end(), [](const auto& h) {
        return lower(h.first) == "content-type";
      })) {
    call.headers.emplace_back("Content-Type", "application/octet-stream");
  }
  SignableRequest signable{call.method, path, query, {}, payload_hash};
  signable.headers.emplace_back("host", settings_.endpoint);
  signable.headers.emplace_back("x-amz-date", amz_date);
  signable.headers.emplace_back("x-amz-content-sha256", payload_hash);
  // The caller's headers join the signed set, so metadata, content type and copy source are
  // covered by the signature. Authorization and Content-Length are added to the request afterwards
  // and stay outside it.
  for (const auto& h : call.headers) signable.headers.push_back(h);

  HttpRequest request;
  request.method = call.method;
  request.url = (settings_.secure ? "https://" : "http://") + settings_.endpoint + path + (query.empty() ? "" : "?" + query);
  request.headers = signable.headers;
  request.headers.emplace_back("Authorization", sigv4_authorization(signable, settings_.keys, amz_date));
  int64_t length = call.file ? call.file->size : static_cast<int64_t>(call.body.size());
  // A PUT without a body, as in make_bucket and copy_object, still states a length of 0.
  if (call.method == "PUT") request.headers.emplace_back("Content-Length", std::to_string(length));
  if (call.file) set_file_body(request, call.file->fd, call.file->size);
  else request.body = std::string(call.body);
  request.connect_timeout_seconds = kConnectTimeoutSeconds;
  request.low_speed_seconds = kStallSeconds;
  // Keys may contain "." and ".." segments. libcurl would otherwise collapse them, and the path
  // sent would no longer be the one signed.
  request.path_as_is = true;

  std::string resource = path;
  try {
    if (call.on_chunk == nullptr) {
      HttpResponse response = http_request(request);
      if (response.status >= 300) throw error_from_response(response, resource, !call.key.empty());
      return response;
    }
    // A streamed body: the error document of a refused request is gathered
    // instead of being handed on.
    long status = 0;
    std::string error_body;
    HttpResponse response = http_stream(
        request,
        [&](std::string_view chunk) {
          if (status >= 300) {
            error_body.append(chunk);
            return true;
          }
          return (*call.on_chunk)(chunk);
        },
        [&](const HttpResponse& head) { status = head.status; });
    if (response.status >= 300) {
      response.body = std::move(error_body);
      // Streaming is used by stream_object alone, which requires a key, so a 404 here concerns an
      // object.
      throw error_from_response(response, resource, true);
    }
    return response;
  } catch (const HttpError& e) {
    throw S3Error("", 0, e.what());
  }
}

// False means the store answered 404. Other failures, such as 403 or a lost connection, are
// thrown, so they are not mistaken for a missing bucket.
bool S3Client::bucket_exists(const std::string& bucket) const {
  Call call("HEAD", bucket);
  try {
    send(std::move(call));
    return true;
  } catch (const S3Error& e) {
    if (e.status == 404) return false;
    throw;
  }
}

void S3Client::make_bucket(const std::string& bucket) const {
  Call call("PUT", bucket);
  send(std::move(call));
}

ObjectStat S3Client::stat_object(const std::string& bucket, const std::string& key) const {
  require_key(key);
  Call call("HEAD", bucket, key);
  HttpResponse response = send(std::move(call));
  ObjectStat stat;
  stat.size = std::stoll(response.header("Content-Length").empty() ? "0" : response.header("Content-Length"));
  stat.last_modified = parse_http_date(response.header("Last-Modified"));
  for (const auto& [name, value] : response.headers) {
    std::string lname = lower(name);
    // rfind with position 0 tests for the prefix at the start only. emplace keeps the first value
    // when a name occurs twice.
    if (lname.rfind("x-amz-meta-", 0) == 0) stat.metadata.emplace(lname, value);
  }
  return stat;
}

std::string S3Client::get_object(const std::string& bucket, const std::string& key) const {
  require_key(key);
  Call call("GET", bucket, key);
  return send(std::move(call)).body;
}

void S3Client::stream_object(const std::string& bucket, const std::string& key,
                             const std::function<bool(std::string_view)>& on_chunk) const {
  require_key(key);
  Call call("GET", bucket, key);
  call.on_chunk = &on_chunk;
  send(std::move(call));
}

void S3Client::put_object(const std::string& bucket, const std::string& key, std::string_view data,
                          const std::string& content_type, const Metadata& metadata) const {
  require_key(key);
  Call call("PUT", bucket, key);
  call.body = data;
  // With an empty `content_type` no header is added here, and send() supplies its default for PUT.
  if (!content_type.empty()) call.headers.emplace_back("Content-Type", content_type);
  for (const auto& m : metadata) call.headers.push_back(m);
  send(std::move(call));
}

// The file is read twice, because the payload hash is sent in a header ahead of the body. Its
// first `size` bytes must not change between the two reads, or the hash will not match the data.
// The descriptor is not closed here.
void S3Client::put_object_from_file(const std::string& bucket, const std::string& key, int fd, int64_t size) const {
  require_key(key);
  Call::File file{fd, size, ""};
  try {
    file.sha256 = file_sha256_hex(fd, size);
  } catch (const HttpError& e) {
    throw S3Error("", 0, e.what());
  }
  Call call("PUT", bucket, key);
  call.file = &file;
  send(std::move(call));
}

void S3Client::remove_object(const std::string& bucket, const std::string& key) const {
  require_key(key);
  Call call("DELETE", bucket, key);
  send(std::move(call));
}

void S3Client::copy_object(const std::string& bucket, const std::string& dst_key, const std::string& src_bucket,
                           const std::string& src_key) const {
  require_key(dst_key);
  require_key(src_key);
  Call call("PUT", bucket, dst_key);
  call.headers.emplace_back("x-amz-copy-source", url_path(src_bucket, src_key));
  HttpResponse response = send(std::move(call));
  // A copy can fail after the store has answered 200: the error is the body.
  if (response.body.find("<Error>") != std::string::npos) {
    // Replaces the 200 so that the S3Error does not carry a success status.
    response.status = 500;
    throw error_from_response(response, url_path(bucket, dst_key), true);
  }
}

// `token` is both input and output: it goes into the query and is replaced once the answer has
// been read. If the request or the reading throws, it keeps its value, so the same page can be
// asked for again.
std::vector<ListedObject> S3Client::list_page(const std::string& bucket, const std::string& prefix,
                                              const std::string& delimiter, std::string& token, int max_keys) const {
  Call call("GET", bucket);
  call.query = {{"list-type", "2"}, {"prefix", prefix}, {"max-keys", std::to_string(max_keys)}};
  if (!delimiter.empty()) call.query.emplace_back("delimiter", delimiter);
  if (!token.empty()) call.query.emplace_back("continuation-token", token);
  std::string body = send(std::move(call)).body;

  return read_listing(body, token);
}

// Keeps a reference to the client, which must outlive the lister. A non-recursive listing uses "/"
// as delimiter, so deeper keys are grouped into common prefixes.
ObjectLister::ObjectLister(const S3Client& client, std::string bucket, std::string prefix, bool recursive,
                           int page_size)
    : client_(client),
      bucket_(std::move(bucket)),
      prefix_(std::move(prefix)),
      delimiter_(recursive ? "" : "/"),
      page_size_(page_size) {}

std::optional<ListedObject> ObjectLister::next() {
  // A loop rather than a single test, because a page can be empty while its token still leads to
  // another.
  while (index_ >= page_.size()) {
    // The token is empty both before the first page and after the last; `started_` tells the two
    // apart.
    if (started_ && token_.empty()) return std::nullopt;
    started_ = true;
    page_ = client_.list_page(bucket_, prefix_, delimiter_, token_, page_size_);
    index_ = 0;
  }
  return std::move(page_[index_++]);
}

}  // namespace vexto::storage
