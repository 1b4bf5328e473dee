/*
 * Prepares a chat-completion request, posts it and turns the streamed reply into answer pieces.
 * Model, server list, token and budget start from the configuration, and a task's own model file
 * or the test section may replace them. Narrowing the server list can also change the body's
 * model, so the model quirks and the serialised text depend on that choice having been made. Code
 * that handles Python objects needs the GIL, while storage reads, the post and the waits release
 * it. PermanentFailure marks an error that may_retry refuses to repeat, whatever the attempt
 * bound.
 */
#include "llm/chat_request.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/host_path.h"
#include "core/host_signals.h"
#include "core/json_read.h"
#include "core/redact.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_text.h"
#include "llm/diag_line.h"
#include "llm/server_choice.h"
#include "llm/settings.h"
#include "llm/task_store.h"
#include "storage/storage.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

// A member of another type throws invalid_argument, which apply_task_config reports as a failed
// configuration.
std::string text_member(const Json& conf, const char* name) {
  const Json& value = conf.at(name);
  if (!value.is_string()) throw std::invalid_argument(std::string("ModelConf member ") + name + " is not text");
  return value.get<std::string>();
}

// A value that is not a str compares unequal without an error, so the integer 5 does not match the
// text "5".
bool equals_text(py::handle value, const std::string& text) {
  return PyUnicode_Check(value.ptr()) && to_utf8(value) == text;
}

}  // namespace

std::optional<std::string> text_or_none(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) return std::nullopt;
  return to_utf8(value);
}

Json question_content(py::handle question) {
  try {
    return json_from_host(question);
  } catch (py::error_already_set& e) {
    // Only the errors that mean "this value has no JSON form" become permanent; others, such as a
    // KeyboardInterrupt, go on unchanged.
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
    throw PermanentFailure(failure_text(e));
  } catch (const py::builtin_exception& e) {  // TypeError, ValueError raised by the converter itself
    throw PermanentFailure(e.what());
  }
}

ModelChoice choose_model(const std::optional<std::string>& selector) {
  std::string long_name = config_value("model", "name1m");
  // An absent selector compares unequal to any text, so it falls through to the standard model.
  if (selector == long_name) return {long_name, config_value("model", "url1m")};
  return {config_value("model", "name"), config_value("model", "url")};
}

Json model_override(const char* key, Json fallback) {
  require_model_section();
  // An override is stored as a double, so an integer fallback turns into a floating-point member
  // once the key is configured.
  if (std::optional<double> value = float_setting("model", key)) return *value;
  return fallback;
}

std::u32string without_zero_width(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // The range includes the zero-width joiner U+200D, so an emoji built from joined parts falls
    // apart into those parts.
    if (c < 0x200B || c > 0x200F) out += c;
  }
  return out;
}

std::u32string tail(const std::u32string& text, long long budget) {
  long long size = static_cast<long long>(text.size());
  if (budget == 0) return text;
  // A positive budget counts from the end and a negative one drops from the front. With 10
  // characters, budget 4 gives start 6 and keeps the last four, while budget -3 gives start 3 and
  // keeps seven. The clamps keep start within 0..size, so a budget larger than the text keeps it
  // whole and substr cannot throw.
  long long start = budget > 0 ? std::max(0LL, size - budget) : std::min(size, -budget);
  return text.substr(static_cast<size_t>(start));
}

long long budget_value(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  // Truncates toward zero as Python's int() does: 2.9 gives 2 and -2.9 gives -2.
  if (value.is_number_float()) return static_cast<long long>(std::trunc(value.get<double>()));
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return parse_int_text(value.get<std::string>());
  throw std::invalid_argument("int() argument must be a string or a number, not '" + std::string(value.type_name()) +
                              "'");
}

std::optional<Json> read_model_conf(py::handle model_id, py::handle template_id) {
  if (!PyUnicode_Check(model_id.ptr()) || !PyUnicode_Check(template_id.ptr())) {
    throw py::type_error("can only concatenate str to str");
  }
  std::string model = to_utf8(model_id);
  std::string templ = to_utf8(template_id);
  // Both ids become parts of a path, so this check must stay ahead of the concatenation below.
  if (!is_plain_name(model) || !is_plain_name(templ)) return std::nullopt;
  std::string path = "./model/" + model + "/conf." + templ;
  std::string text;
  {
    // Storage access may block, so other Python threads run meanwhile; nothing inside this block
    // may touch a Python object.
    HostGilRelease nogil;
    if (!storage::exists(path)) return std::nullopt;
    text = storage::read_file(path);
  }
  Json conf = json_loads_strict(text);
  if (!conf.is_object()) return std::nullopt;
  for (const char* name : {"model", "url", "nchunk", "password"}) {
    if (!conf.contains(name)) return std::nullopt;
  }
  // password is left out here on purpose of the rule: it must be present but may be empty. The
  // test is for empty text, so a numeric nchunk of 0 passes.
  for (const char* name : {"model", "url", "nchunk"}) {
    if (conf[name] == "") return std::nullopt;
  }
  return conf;
}

bool apply_task_config(const py::object& task_id, TaskTarget& target, bool print_record) {
  try {
    py::object task = load_task(task_id);
    // A task that is empty or has no "data" counts as success and leaves the target as it was.
    if (!py::bool_(task) || !py::bool_(task.attr("__contains__")("data"))) return true;
    if (print_record) say({task});
    py::object data = task["data"];
    py::object model_id = data["modelid"];
    py::object template_id = data["templateid"];
    // Set before the model file is read, so the ids stay in the target even when that file turns
    // out to be unreadable.
    target.user_id = data["user_id"];
    target.corp_id = data["corp_id"];
    if (std::optional<Json> conf = read_model_conf(model_id, template_id)) {
      target.url = text_member(*conf, "url");
      target.model = text_member(*conf, "model");
      target.nchunk1 = budget_value((*conf)["nchunk"]);
      const Json& password = (*conf)["password"];
      // An empty or non-text password keeps the authorization the target already had.
      if (password.is_string() && !password.get<std::string>().empty()) {
        target.authorization = password.get<std::string>();
        register_secret(*target.authorization, SecretUse::kHeader);
      }
      say({"---url---", target.url, target.model, target.nchunk1, model_id});
    }
    const ClientSettings& s = settings();
    // Runs after the model file so that the test section wins over it. Both ids must match, and
    // the file's url, model, budget and authorization are then all replaced.
    if (equals_text(target.user_id, s.test_user_id) && equals_text(target.corp_id, s.test_corp_id)) {
      target.url = config_value("test", "url");
      target.model = config_value("test", "name");
      target.nchunk1 = setting_int("test", "nchunk", config_value("test", "nchunk"));
      target.authorization = config_value("test", "authorization");
    }
    return true;
  } catch (const std::exception& e) {
    report_error(__LINE__, failure_text(e));
    return false;
  }
}

// Text is measured in code points, not UTF-8 bytes, so a cut cannot split a character. An empty
// message list makes at() throw, and content that is neither text nor a list stays untouched.
void cut_first_content(Json& messages, long long budget) {
  Json& content = messages.at(0).at("content");
  if (content.is_string()) {
    content = u32_to_utf8(tail(utf8_to_u32(content.get<std::string>()), budget));
  } else if (content.is_array()) {
    long long size = static_cast<long long>(content.size());
    if (budget == 0) return;
    // Same arithmetic as tail(), counted in list items: five items with budget 2 give start 3,
    // which erases the first three.
    long long start = budget > 0 ? std::max(0LL, size - budget) : std::min(size, -budget);
    content.erase(content.begin(), content.begin() + start);
  }
}

void cut_first_content(py::handle question_list, long long budget) {
  py::object first = question_list[py::int_(0)];
  py::object content = first["content"];
  // content[-budget:], with the host's slice rules for 0 and negatives.
  py::object slice = py::reinterpret_steal<py::object>(PySlice_New(py::int_(-budget).ptr(), Py_None, Py_None));
  // Assigns into the caller's own message, so the cut is visible outside this call.
  first["content"] = content[slice];
}

ServerToken choose_server_and_token(std::string& url, std::optional<std::string>& authorization, Json& body,
                                    const std::optional<ServerToken>& previous) {
  size_t first_comma = url.find(',');
  if (first_comma == std::string::npos || first_comma == 0) {
    // An earlier call left its single chosen server in url, so a retry arrives here without a
    // comma. The remembered token and model are put back instead of drawing again, which could
    // pair the server with another token.
    if (previous && previous->url == url) {
      authorization = previous->authorization;
      if (previous->item_model) body["model"] = *previous->item_model;
      return *previous;
    }
    return {url, authorization, std::nullopt};  // one server: sent as configured
  }
  // Commas separate servers, semicolons separate the token groups, and commas inside a group
  // separate alternatives. With servers "a,b" and the value "m1:t1,m2:t2;t3", server a draws one
  // of the two named tokens and server b gets t3.
  std::vector<std::string> urls = split_all(url, ',');
  std::vector<std::string> groups = split_all(authorization.value_or(""), ';');
  // Several groups that do not pair with the servers would go out whole,
  // other servers' tokens with them.
  if (groups.size() != urls.size() && groups.size() > 1) {
    throw PermanentFailure("the Authorization value has " + std::to_string(groups.size()) + " ';' groups for " +
                           std::to_string(urls.size()) + " servers");
  }
  const Json& content = body["messages"].at(0).at("content");
  std::optional<std::u32string> prompt;
  if (content.is_string()) prompt = utf8_to_u32(content.get<std::string>());
  // Text content is passed as the prompt itself; other content is passed in serialised form with
  // no prompt.
  ServerPick pick = choose_server(prompt, prompt ? "" : dumps_kept(content), url);
  url = pick.url;
  say({url});
  // One group per server: one of its alternatives; one group for all
  // servers: that group as configured.
  std::string item = authorization.value_or("");
  // pick.index refers to the position in the server list, so it may index groups only when the two
  // counts are equal.
  if (groups.size() == urls.size()) {
    std::vector<std::string> items = split_all(groups[pick.index], ',');
    item = items[random_below(static_cast<long>(items.size()))];
  }
  std::vector<std::string> parts = split_all(item, ':');
  say({url});
  ServerToken chosen{url, authorization, std::nullopt};
  // No colon means a bare token, and the body's model stays. With one colon, "m1:t1" sends t1 and
  // sets the model to m1. With more colons, a value that is one group for all servers keeps its
  // configured form.
  if (parts.size() == 1) {
    chosen.authorization = parts[0];
  } else if (parts.size() == 2) {
    chosen.item_model = parts[0];
    chosen.authorization = parts[1];
    body["model"] = parts[0];
    say({parts[0]});
  } else if (groups.size() > 1) {
    // The header would keep the whole value, every server's group in it.
    throw PermanentFailure("an Authorization item holds more than one ':'");
  }
  authorization = chosen.authorization;
  return chosen;
}

void apply_model_quirks(Json& body) {
  apply_thinking_quirks(body);
  // A model that is not text is matched by its JSON form. The search is for substrings and
  // case-sensitive, so "my-deepseek-v3" matches and "DEEPSEEK" does not.
  const std::string model = body["model"].is_string() ? body["model"].get<std::string>() : dumps_kept(body["model"]);
  if (model.find("deepseek") != std::string::npos || model.find("Deepseek") != std::string::npos ||
      model.find("default") != std::string::npos) {
    drop_sampling_members(body);
  }
}

void drop_sampling_members(Json& body) {
  for (const char* name : {"no_repeat_ngram_size", "top_k", "top_p", "repetition_penalty", "presence_penalty", "temperature"}) {
    // Erasing by name does nothing for an absent member, so callers need not check first.
    body.erase(name);
  }
}

// Three layers in rising priority: the built-in default of false, the configured enable_thinking,
// then the template switch. Reordering them would let the default overwrite the configuration.
void apply_thinking_quirks(Json& body) {
  const std::string model = body["model"].is_string() ? body["model"].get<std::string>() : dumps_kept(body["model"]);
  if (model != "MiniMax-M2.5") body["enable_thinking"] = false;
  if (std::optional<std::string> v = config_find("model", "enable_thinking")) {
    // Any configured text other than "False" or "false" switches thinking on.
    body["enable_thinking"] = !(*v == "False" || *v == "false");
  }
  if (std::optional<std::string> v = config_find("model", "chat_template_kwargs_enable_thinking")) {
    if (*v == "False" || *v == "false") {
      // The switch moves into chat_template_kwargs and the top-level member goes, so the body does
      // not carry both. A value other than "False" or "false" changes nothing.
      body["chat_template_kwargs"] = Json{{"enable_thinking", false}};
      body.erase("enable_thinking");
    }
  }
}

// Works on the serialised text rather than serialising again, so it relies on the writer putting
// exactly one space after the colon. With body model "m1" and model "base", "model": "m1" becomes
// "model": "base". Quotes inside JSON strings are escaped, so message text that mentions a model
// does not match.
std::string cache_key_text(const std::string& body_text, const Json& body, const std::string& model) {
  std::string value = body["model"].is_string() ? body["model"].get<std::string>() : dumps_kept(body["model"]);
  std::string from = "\"model\": \"" + value + "\"";
  std::string to = "\"model\": \"" + model + "\"";
  if (from == to) return body_text;
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = body_text.find(from, start);
    if (at == std::string::npos) break;
    out.append(body_text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(body_text, start, std::string::npos);
  return out;
}

std::string printed_headers() {
  // Written by hand to mirror the headers set in post_chat; a change to one needs the same change
  // in the other.
  return "{'Content-Type': 'application/json', 'User-Agent': 'sorvan/1.0', 'Accept': 'application/json'}";
}

std::string printed_headers(const std::optional<std::string>& authorization) {
  std::string shown = printed_headers();
  if (!authorization) return shown;
  // Takes off the closing brace so the masked Authorization entry can be added before a new one.
  shown.pop_back();
  return shown + ", 'Authorization': '" + mask_secret(*authorization) + "'}";
}

std::unique_ptr<ChatTransfer> post_chat(const std::string& url, const std::optional<std::string>& authorization,
                                        const std::string& body_text, double read_timeout, bool use_proxies) {
  // The body goes out as strict UTF-8: a lone surrogate (three-byte form
  // ED A0..BF ..) fails as the host's encoder fails, which no retry mends.
  for (size_t i = 0; i + 1 < body_text.size(); ++i) {
    // ED followed by A0 or more encodes U+D800..U+DFFF; U+D7FF, just below, is ED 9F BF and
    // passes. The byte scan spares ordinary bodies the conversion to a Python string.
    if (static_cast<unsigned char>(body_text[i]) != 0xED || static_cast<unsigned char>(body_text[i + 1]) < 0xA0) continue;
    try {
      strict_utf8(utf8_to_py(body_text));
    } catch (py::error_already_set& e) {
      throw PermanentFailure(failure_text(e));
    }
  }
  ChatPost post;
  post.url = url;
  post.headers = {{"Content-Type", "application/json"}, {"User-Agent", "sorvan/1.0"}, {"Accept", "application/json"}};
  if (authorization) post.headers.emplace_back("Authorization", *authorization);
  post.body = body_text;
  // Without proxies the function stays empty, which the transfer turns into an empty proxy
  // setting.
  if (use_proxies) post.proxy_for = [](const std::string& address) { return proxy_for(address); };
  post.read_timeout_seconds = read_timeout;
  // The constructor waits for the response head, and proxy_for is also called from there, so it
  // runs without the GIL.
  HostGilRelease nogil;
  return std::make_unique<ChatTransfer>(post);
}

std::string strip_space(std::string_view text) {
  // Most lines start and end with a printable ASCII character: nothing to
  // strip, and no need to decode them (white space outside ASCII ends in a
  // byte of 0x80 or more).
  auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return std::string(text);
  std::u32string t = utf8_to_u32(text);
  auto space = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  size_t b = 0, e = t.size();
  while (b < e && space(t[b])) ++b;
  while (e > b && space(t[e - 1])) --e;
  return u32_to_utf8(t.substr(b, e - b));
}

namespace {

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 stands for a stray continuation byte or an
    // impossible lead. Two-byte leads below C2 would encode ASCII in a longer form and are
    // refused.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask 0x0F leaves 2, and the two
    // continuation bytes extend it to 0x82 and then 0x20AC.
    char32_t code = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond U+10FFFF, which the bit pattern alone
    // would let through.
    if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (n == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

bool next_text_line(ChatTransfer& transfer, std::string& line) {
  bool more;
  {
    HostGilRelease nogil;
    more = transfer.next_line(line);
  }
  // Checked once the GIL is held again. The error is a plain runtime_error, so may_retry can allow
  // another attempt.
  if (more && !is_utf8(line)) throw std::runtime_error("'utf-8' codec can't decode the stream line");
  return more;
}

bool may_retry(const std::exception& e, long attempts_made) {
  if (dynamic_cast<const PermanentFailure*>(&e) != nullptr) return false;
  long bound = settings().max_attempts;
  // A bound of 0 or less means no limit. With bound 3, two attempts made allow another and three
  // do not.
  return bound <= 0 || attempts_made < bound;
}

void pause_between_attempts() {
  // In short slices, so that an interrupt of the host ends the wait.
  double remaining = settings().retry_pause_seconds;
  while (remaining > 0) {
    // A pause of 0.25 seconds sleeps 0.1, 0.1 and about 0.05, with the signals checked after each
    // slice. A pause of 0 skips the loop and its checks.
    double slice = std::min(remaining, 0.1);
    {
      HostGilRelease nogil;
      std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    }
    remaining -= slice;
    // A handler's exception, whatever its type, leaves as the host's own
    // (HostInterrupt), not as a failure of the attempt.
    check_host_signals();
    poll_host_signals();  // a stopped batch worker gives up the retry
  }
}

bool pause_before_retry(const py::object& task_id) {
  // Stays outside the try block so that an interrupt reaches the caller instead of being reported
  // as a failed cancellation check.
  pause_between_attempts();
  try {
    return !cancelled_task(task_id);
  } catch (const std::exception& e) {
    report_error(__LINE__, failure_text(e));
    // When the cancellation state cannot be read, the task counts as still wanted.
    return true;
  }
}

Json add_numbers(const Json& a, const Json& b) {
  // Two integers stay integral, so 1 + 1 gives 2 rather than 2.0; one floating-point operand makes
  // the sum floating-point.
  if (a.is_number_integer() && b.is_number_integer()) return a.get<long long>() + b.get<long long>();
  return a.get<double>() + b.get<double>();
}

std::optional<std::string> event_data(const std::string& line) {
  if (line.rfind(":", 0) == 0) return std::nullopt;
  // A line without the prefix is kept whole, so bare JSON lines work too. An end marker such as
  // "data: [DONE]" comes back as "[DONE]", which the caller must recognise before parsing.
  std::string text = strip_space(line.rfind("data:", 0) == 0 ? line.substr(5) : line);
  if (text.empty()) return std::nullopt;
  return text;
}

std::string piece_of(const Json& line_json) {
  try {
    Json content = answer_content(line_json);
    // This runtime_error is not an invalid_argument, so it passes the handler below and reaches
    // the caller.
    if (!content.is_string()) throw std::runtime_error("the answer piece is not text");
    return content.get<std::string>();
  } catch (const std::invalid_argument&) {
    say({host_from_json(line_json)});
    return "";
  }
}

bool is_low_quality(const std::string& answer) {
  // Compiled once and then shared. The brace must follow the zero directly, apart from white
  // space: {"quality": 0} matches, while {"quality": 0, "a": 1} and {"quality": 0.5} do not. The
  // search accepts a match anywhere in the answer.
  static const Regex pattern(U"\"\\s*quality\\s*\"\\s*\\:\\s*0\\s*\\}");
  return pattern.search(utf8_to_u32(answer)).has_value();
}

// The Chinese text forbids answers like the one enclosed and labels it as very low quality. The
// rejected answer goes in as it is, without escaping.
std::string low_quality_block(const std::string& rejected) {
  return "禁止返回这种\n<质量极低的回答>\n" + rejected + "\n</质量极低的回答>\n";
}

}  // namespace vexto::llm
