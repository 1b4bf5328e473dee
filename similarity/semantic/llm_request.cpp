/*
 * Asks a chat-completion endpoint which passages of two pages say the same thing and returns the
 * reply's JSON array as a Python list. call_llm_similarity takes each setting from the options or
 * else the environment, builds the payload from Python objects, checks the URL and key, and sends
 * the request with the interpreter lock released. What goes wrong during the send is kept as plain
 * data in a Failure and becomes a Python exception only once the lock is held again. The reply's
 * message text then goes through extract_json_array. set_similarity_module has to run before a
 * request that falls back on the environment.
 */
#include "similarity/semantic/llm_request.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/http.h"
#include "core/json_writer.h"
#include "core/redact.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "similarity/semantic/host_values.h"

namespace py = pybind11;
using namespace py::literals;

namespace vexto::similarity {
namespace {

// A borrowed pointer: no reference is taken, so the module has to stay alive for as long as
// requests can be made. It is null until set_similarity_module runs.
PyObject* g_module = nullptr;

constexpr const char* kInstructions =
    "你是投标文件相似内容审查助手。请比较两个 OCR 后的页面文本，找出语义相似但表述可能不同的句子或段落。\n"
    "要求：\n"
    "1. 只输出两个页面原文中真实存在的片段，不要改写、总结或补全文字。\n"
    "2. 忽略页眉、页脚、目录、空白和明显格式噪声。\n"
    "3. 数字、金额、日期、比例、质保期、交付周期等关键数值冲突时不要输出。\n"
    "4. 单条片段太短或只有标题、编号、通用短语时不要输出。\n"
    "5. 只返回 JSON 数组，不要返回 Markdown，不要解释。\n"
    "JSON 字段：file1_text, file2_text, score, similarity_type, reason。\n"
    "\n";
constexpr const char* kSystemMessage = "请始终使用简体中文回答，代码注释和解释也使用中文。";
constexpr const char* kDefaultModel = "qwen3.6_27b_fp16";
constexpr const char* kUserAgent = "vexto-similarity/1.0";
constexpr const char* kMissingEndpoint =
    "启用 LLM 语义查重时必须提供 llm_api_url/llm_api_key 或设置 LLM_API_URL/LLM_API_KEY";
constexpr const char* kFailurePrefix = "LLM 语义查重请求失败: ";

// Looks the variable up through the module's `os` on each call, so nothing is cached between
// requests. Needs the interpreter lock and a module that has been set.
py::object environment(const char* name, py::object fallback = py::none()) {
  py::handle module(g_module);
  return module.attr("os").attr("environ").attr("get")(name, fallback);
}

// json.loads of a str, or nothing when it is no JSON (any error of the
// parser counts).
std::optional<py::object> try_loads(const py::str& text) {
  try {
    return py::module_::import("json").attr("loads")(text);
  } catch (py::error_already_set& e) {
    // An error that is not an ordinary failure goes on to the caller instead of being read as "not
    // JSON".
    if (!is_ordinary_failure(e)) throw;
    return std::nullopt;
  }
}

// Valid JSON of another kind, such as an object, a number or null, ends as an empty list just like
// a failed parse. The elements of a real list are not checked here.
py::list list_or_empty(const std::optional<py::object>& value) {
  if (value && PyList_Check(value->ptr())) return py::reinterpret_borrow<py::list>(*value);
  return py::list();
}

// What went wrong in the exchange, as the host's HTTP client reports it.
struct Failure {
  // Selects the Python exception in host_error: kUrl gives URLError, kTimeout TimeoutError and
  // kStatus HTTPError. kNone means the exchange succeeded and `response` holds the answer.
  enum Kind { kNone, kUrl, kTimeout, kStatus } kind = kNone;
  std::string reason;  // URLError's reason text
  int os_errno = 0;    // a failed connect's error: the reason is then an OSError
  bool unresolved = false;  // the host name did not resolve
  // Filled on success and for kStatus; a transport failure leaves it at its default.
  HttpResponse response;
};

// RuntimeError(prefix + str(cause)) raised from `cause`.
[[noreturn]] void raise_request_failure(py::object cause) {
  // The cause's text is part of the message, so a caller that prints only the RuntimeError still
  // sees what failed.
  py::object error = py::module_::import("builtins").attr("RuntimeError")(py::str(kFailurePrefix) + py::str(cause));
  // Both setters steal a reference, hence one inc_ref for each; without them `cause` would be
  // released too often.
  PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
  PyException_SetContext(error.ptr(), cause.inc_ref().ptr());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

py::object url_error(py::object reason) { return py::module_::import("urllib.error").attr("URLError")(reason); }

// Builds the exception that raise_request_failure uses as the cause; the interpreter lock must be
// held. Time-outs and bad statuses return from the switch. What is left is a URL error, tested in
// the order unresolved name, system error number, plain text.
py::object host_error(const Failure& failure, const std::string& url) {
  switch (failure.kind) {
    case Failure::kTimeout:
      return py::module_::import("builtins").attr("TimeoutError")("timed out");
    case Failure::kStatus: {
      // The status line and headers read as Latin-1, as the host's client
      // reads them; what the server echoed of the request is masked, since
      // the host reads the headers and body off the error.
      auto latin1 = [](const std::string& bytes) {
        // Masking works on the raw bytes before they are decoded. Latin-1 has a character for each
        // byte value, so unusual header bytes cannot make the decoding fail.
        const std::string shown = redact_secrets(bytes);
        PyObject* text = PyUnicode_DecodeLatin1(shown.data(), static_cast<Py_ssize_t>(shown.size()), nullptr);
        if (text == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(text);
      };
      py::object message = py::module_::import("http.client").attr("HTTPMessage")();
      // Assigning to an HTTPMessage adds a header and does not replace one of the same name, so
      // repeated headers keep all their values.
      for (const auto& [name, value] : failure.response.headers) message[latin1(name)] = latin1(value);
      py::object body =
          py::module_::import("io").attr("BytesIO")(py::bytes(redact_secrets(failure.response.body)));
      return py::module_::import("urllib.error")
          .attr("HTTPError")(url, failure.response.status, latin1(failure.response.reason), message, body);
    }
    default:
      break;
  }
  // Tested before the error number, so a name that did not resolve gives the same gaierror
  // whatever os_errno holds.
  if (failure.unresolved) {
    return url_error(py::module_::import("socket").attr("gaierror")(-2, "Name or service not known"));
  }
  // A connect time-out may carry an error number as well; its text takes precedence and it stays a
  // URLError("timed out"). Other numbers become an OSError, so a refused connection shows up as
  // ConnectionRefusedError.
  if (failure.os_errno != 0 && failure.reason != "timed out") {
    // OSError(errno, strerror) gives the host's own subclass and text.
    return url_error(py::module_::import("builtins")
                         .attr("OSError")(failure.os_errno, py::module_::import("os").attr("strerror")(failure.os_errno)));
  }
  return url_error(py::str(failure.reason));
}

// The reason the host would give for a transport failure.
Failure transport_failure(const HttpError& e) {
  // Runs while the interpreter lock is released, so it may build C++ values only; host_error makes
  // the Python objects later.
  const std::string message = e.what();
  Failure f;
  f.kind = Failure::kUrl;
  f.os_errno = e.os_errno;
  if (e.code == 28) {  // CURLE_OPERATION_TIMEDOUT
    // No answer in time once connected is the client's own time-out; a
    // connection that never came up is a URL error.
    if (message.find("Operation timed out") != std::string::npos) f.kind = Failure::kTimeout;
    // host_error compares the reason with this exact text, so the two have to change together.
    f.reason = "timed out";
  } else {
    f.unresolved = e.code == 6;  // CURLE_COULDNT_RESOLVE_HOST
    f.reason = message;
  }
  return f;
}

// The scheme of `url`, lower-cased, or "" without one ("scheme:" first).
std::string scheme_of(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    // The cast is needed because isalnum and tolower are undefined for negative char values, which
    // UTF-8 bytes can be.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

// The proxy the host's client would use for `url` (its environment
// settings), or "".
std::string proxy_for(const std::string& url, const std::string& scheme) {
  // Calls into Python, so it has to run before the lock is released for the send.
  py::module_ request = py::module_::import("urllib.request");
  py::dict proxies = request.attr("getproxies")();
  if (!proxies.contains(scheme.c_str())) return "";
  py::object host = py::module_::import("urllib.parse").attr("urlsplit")(url).attr("netloc");
  // The bypass rules are asked about the host part of the URL, with its port if there is one; a
  // match means a direct connection.
  if (truthy(request.attr("proxy_bypass")(host))) return "";
  return py::str(proxies[scheme.c_str()]).cast<std::string>();
}

// A blank counts as well, since the test takes in 0x20. Bytes above 0x7F pass, so a URL with
// unescaped non-ASCII letters is not refused here.
bool has_control_character(const std::string& s) {
  // Read as unsigned: with a signed char, UTF-8 bytes would be negative and fall under the 0x20
  // limit.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return true;
  return false;
}

// The body as UTF-8 bytes, refusing lone surrogates as the host's encoder does.
std::string utf8_body(const Json& payload) {
  std::string body = json_dumps(payload, {.ensure_ascii = false});
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    // Surrogates U+D800 to U+DFFF would be encoded as ED A0 80 to ED BF BF, while the last valid
    // character before them, U+D7FF, is ED 9F BF. 0xED cannot be a continuation byte, so looking
    // at two neighbouring bytes is enough.
    if (static_cast<unsigned char>(body[i]) == 0xED && static_cast<unsigned char>(body[i + 1]) >= 0xA0) {
      // "surrogatepass" rebuilds the string with its surrogate, so that the strict encode below
      // raises the error with the right position.
      py::object text = py::reinterpret_steal<py::object>(
          PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), "surrogatepass"));
      if (!text) throw py::error_already_set();
      text.attr("encode")("utf-8");  // raises UnicodeEncodeError
    }
  }
  return body;
}

}  // namespace

void set_similarity_module(py::handle module) { g_module = module.ptr(); }

py::str build_llm_similarity_prompt(py::handle page1, py::handle page2) {
  // The page texts follow the instructions unshortened, each under a heading such as "文件1第3页：".
  // str() is applied to both fields, so a page number may be an int.
  py::str prompt = py::str(kInstructions) + py::str("文件1第") + py::str(page1[py::str("page")]) + py::str("页：\n") +
                   py::str(page1[py::str("content")]) + py::str("\n\n文件2第") + py::str(page2[py::str("page")]) +
                   py::str("页：\n") + py::str(page2[py::str("content")]);
  return prompt;
}

py::list extract_json_array(py::handle text) {
  // Only a bare fence or one tagged json is removed whole. With "```text" the tag stays behind,
  // the parse of the whole answer fails, and the bracket search below still finds the array.
  static const Regex opening(std::u32string_view(U"^```(?:json)?\\s*"));
  static const Regex closing(std::u32string_view(U"\\s*```$"));
  std::u32string answer = to_u32(text.attr("strip")());
  if (answer.rfind(U"```", 0) == 0) {
    answer = opening.sub(answer, std::u32string_view());
    answer = closing.sub(answer, std::u32string_view());
  }
  // An answer that parses as a whole is final: an object with an array inside gives an empty list,
  // and its brackets are not searched.
  if (std::optional<py::object> whole = try_loads(to_py(answer))) return list_or_empty(whole);
  // In "ok [1, 2] end" the brackets are at 3 and 8, so six characters, "[1, 2]", are parsed. Two
  // separate arrays, as in "[1] or [2]", are cut out as one piece that does not parse and give an
  // empty list.
  size_t first = answer.find(U'['), last = answer.rfind(U']');
  if (first == std::u32string::npos || last == std::u32string::npos || last < first) return py::list();
  return list_or_empty(try_loads(to_py(std::u32string_view(answer).substr(first, last - first + 1))));
}

py::object call_llm_similarity(py::handle page1, py::handle page2, const LlmRequestOptions& options) {
  // An empty string counts as not given, just like None, and falls back on the environment.
  py::object api_url = truthy(options.api_url) ? options.api_url : environment("LLM_API_URL");
  py::object api_key = truthy(options.api_key) ? options.api_key : environment("LLM_API_KEY");
  py::object model = truthy(options.model) ? options.model : environment("LLM_MODEL", py::str(kDefaultModel));
  if (!truthy(api_url) || !truthy(api_key)) throw py::value_error(kMissingEndpoint);

  py::list messages;
  py::dict system, user;
  system["role"] = "system";
  system["content"] = kSystemMessage;
  user["role"] = "user";
  user["content"] = build_llm_similarity_prompt(page1, page2);
  messages.append(system);
  messages.append(user);
  py::dict thinking;
  thinking["enable_thinking"] = false;
  py::dict payload;
  payload["model"] = model;
  payload["messages"] = messages;
  payload["max_tokens"] = options.max_tokens;
  payload["temperature"] = options.temperature;
  payload["top_p"] = options.top_p;
  payload["presence_penalty"] = 1.5;
  payload["chat_template_kwargs"] = thinking;
  payload["stream"] = false;

  // The host's client takes the URL with surrounding blanks and a "<URL:...>"
  // wrapping removed.
  const std::string url = to_utf8(py::module_::import("urllib.parse").attr("unwrap")(py::str(api_url)));
  const std::string key = to_utf8(py::str(api_key));
  // Registered before the checks and the send below, so the errors they raise are already covered.
  register_secret(key);  // no printed line or error text shows it
  const std::string scheme = scheme_of(url);
  // A missing scheme is a plain ValueError. A scheme that is present but not supported, such as
  // ftp, is refused further down as a RuntimeError with a URLError as its cause.
  if (scheme.empty()) throw py::value_error("unknown url type: " + py::repr(api_url).cast<std::string>());
  if (has_control_character(url)) {
    PyErr_SetString(py::module_::import("http.client").attr("InvalidURL").ptr(), "URL can't contain control characters");
    throw py::error_already_set();
  }
  // A key that would break the header line is refused without showing it.
  if (key.find_first_of("\r\n") != std::string::npos) throw py::value_error("Invalid header value for Authorization");

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + key},
                     {"User-Agent", kUserAgent},
                     {"Content-Type", "application/json"},
                     {"Accept", "*/*"}};
  request.decode_content = false;  // the four headers only: no Accept-Encoding
  request.body = utf8_body(json_from_host(payload));
  // One value limits both the connect and the whole request. None leaves the HttpRequest defaults
  // in place.
  if (!options.timeout.is_none()) {
    const double seconds = host_double(options.timeout);
    request.connect_timeout_seconds = seconds;
    request.timeout_seconds = seconds;
  }
  // Comes after the body and the timeout are converted, so an error in either of those is reported
  // first.
  if (scheme != "http" && scheme != "https") {
    raise_request_failure(url_error(py::str("unknown url type: " + scheme)));
  }
  request.proxy = proxy_for(url, scheme);

  // Declared outside the block because it carries the outcome past the point where the lock is
  // taken back.
  Failure failure;
  {
    // No Python object may be touched until this goes out of scope; `request` and `failure` hold
    // C++ data only. The lock is also taken back when an exception other than HttpError leaves the
    // block.
    HostGilRelease release;
    try {
      failure.response = http_request(request);
      // A redirect status that reaches this point counts as a failure too. The response is kept
      // whole, since host_error reads its headers and body.
      if (failure.response.status < 200 || failure.response.status >= 300) failure.kind = Failure::kStatus;
    } catch (const HttpError& e) {
      failure = transport_failure(e);
    }
  }
  if (failure.kind != Failure::kNone) raise_request_failure(host_error(failure, url));

  const std::string& body = failure.response.body;
  py::object text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), "strict"));
  if (!text) throw py::error_already_set();
  py::object answer;
  try {
    answer = py::module_::import("json").attr("loads")(text);
  } catch (py::error_already_set& e) {
    // Only a syntax error in the JSON is wrapped as a request failure; other errors from the
    // parser pass through unchanged.
    if (!e.matches(py::module_::import("json").attr("JSONDecodeError"))) throw;
    raise_request_failure(py::reinterpret_borrow<py::object>(e.value()));
  }
  // The defaults stand in for absent keys only: without "choices" the content is "" and the result
  // an empty list. A key that is present but null, or an empty "choices" list, raises instead.
  py::list no_choice;
  no_choice.append(py::dict());
  py::object choice = answer.attr("get")("choices", no_choice)[py::int_(0)];
  py::object content = choice.attr("get")("message", py::dict()).attr("get")("content", "");
  return extract_json_array(content);
}

LlmRequestOptions llm_options_from_kwargs(const py::dict& kwargs) {
  LlmRequestOptions options;
  struct Field {
    const char* name;
    py::object LlmRequestOptions::*member;
  };
  // Names and members are paired here, so a new option needs an entry or its keyword is refused as
  // unexpected.
  const Field fields[] = {{"api_url", &LlmRequestOptions::api_url},         {"api_key", &LlmRequestOptions::api_key},
                          {"model", &LlmRequestOptions::model},             {"timeout", &LlmRequestOptions::timeout},
                          {"max_tokens", &LlmRequestOptions::max_tokens},   {"temperature", &LlmRequestOptions::temperature},
                          {"top_p", &LlmRequestOptions::top_p}};
  for (auto [name, value] : kwargs) {
    std::string key = py::str(name).cast<std::string>();
    // The two pages are not options, so giving one by keyword is reported as a repeated argument.
    if (key == "page1" || key == "page2")
      throw py::type_error("call_llm_similarity_api() got multiple values for argument '" + key + "'");
    bool known = false;
    for (const Field& f : fields) {
      if (key == f.name) {
        // Takes its own reference, so the options can outlive kwargs. An explicit None replaces
        // the default too: timeout=None discards the 60.
        options.*(f.member) = py::reinterpret_borrow<py::object>(value);
        known = true;
      }
    }
    if (!known) throw py::type_error("call_llm_similarity_api() got an unexpected keyword argument '" + key + "'");
  }
  return options;
}

}  // namespace vexto::similarity
