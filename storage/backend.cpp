#include "storage/backend.h"

#include <cctype>

#include "core/config.h"
#include "core/host_gil.h"
#include "storage/myos_common.h"

namespace vexto::storage {

namespace {

BackendState& state() {
  static BackendState instance;  // written once, under the import lock
  return instance;
}

std::string required(const Config& config, const char* key) {
  std::optional<std::string> value = config.get("minio", key);
  if (!value) throw std::runtime_error(setting_name("minio", key) + ": missing");
  return *value;
}

// TLS only for "True" exactly; the other words the host reads as a boolean
// (false, 0, no, off, and true, 1, yes, on in any other spelling) mean
// plain HTTP. A text that is no boolean at all is the setting's error, not
// a silent plain HTTP.
bool secure_setting(const std::string& text) {
  std::string word;
  for (char c : text) word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const char* known : {"1", "yes", "true", "on", "0", "no", "false", "off"}) {
    if (word == known) return text == "True";
  }
  throw_bad_setting("minio", "secure", "Not a boolean: " + text);
}

// Runs a request to the store with the GIL released, so other threads go on
// while the import waits for the server.
template <typename Request>
auto without_gil(Request&& request) {
  vexto::HostGilRelease nogil;
  return request();
}

}  // namespace

const BackendState& backend() { return state(); }

void start_backend() {
  static bool started = false;
  if (started) return;
  const Config& config = Config::load();
  started = true;
  BackendState& s = state();
  if (!config.has_section("minio")) {
    print_context_line("未配置 MinIO，使用本地文件系统");
    return;
  }
  s.minio_section = true;
  // Ctrl-C while the store is asked leaves no half-made state: the import
  // fails with KeyboardInterrupt and a later one starts afresh.
  struct UndoOnInterrupt {
    BackendState& s;
    bool& started;
    bool done = false;
    ~UndoOnInterrupt() {
      if (done) return;
      s = BackendState();
      started = false;
    }
  } undo{s, started};
  long line = 0;
  try {
    line = __LINE__ + 1;
    std::string ip = required(config, "ip");
    std::string port = required(config, "port");
    S3Settings settings;
    // The port as the number it names: a text that is none is the setting's
    // error, not a malformed address for the transport to refuse.
    settings.endpoint = ip + ":" + std::to_string(setting_int_value("minio", "port", port));
    settings.keys.access_key = required(config, "access_key");
    settings.keys.secret_key = required(config, "secret_key");
    settings.secure = secure_setting(required(config, "secure"));
    s.client = std::make_shared<const S3Client>(std::move(settings));
    line = __LINE__ + 1;
    s.bucket = required(config, "bucket");
    line = __LINE__ + 1;
    if (!without_gil([&] { return s.client->bucket_exists(*s.bucket); })) {
      line = __LINE__ + 1;
      without_gil([&] { s.client->make_bucket(*s.bucket); });
      print_context_line("MinIO: 创建桶 " + *s.bucket);
    }
    s.use_minio = true;
    line = __LINE__ + 1;
    print_context_line("MinIO: 已连接到 " + ip + ":" + port);
  } catch (const std::exception&) {
    s.use_minio = false;
    report_error(line, current_error_text(), /*flush=*/false);
    print_context_line("MinIO 启动失败，使用本地文件系统");  // what the failure means for the facade
  }
  undo.done = true;
}

const S3Client& client() {
  const BackendState& s = state();
  if (!s.client) throw S3Error("", 0, "MinIO client is not available");
  return *s.client;
}

const std::string& bucket() {
  const BackendState& s = state();
  if (!s.bucket) throw S3Error("", 0, "MinIO bucket is not configured");
  return *s.bucket;
}

}  // namespace vexto::storage
