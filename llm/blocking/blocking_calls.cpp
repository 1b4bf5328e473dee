// One attempt procedure for the three blocking calls: model choice, body,
// input record, headers, task model, server and token, model quirks, cache,
// post, status, answer, token usage, quality retry, records and think cut.
// The calls differ in a few steps, each marked by the variant it belongs to.
#include "llm/blocking/blocking_calls.h"

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/json_read.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_cache.h"
#include "llm/answer_text.h"
#include "llm/chat_request.h"
#include "llm/diag_line.h"
#include "llm/gpt_stream.h"
#include "llm/server_choice.h"
#include "llm/settings.h"
#include "llm/task_store.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

enum class Variant {
  kPrompt,     // gpt_api_prompt: the caller's sampling, no cache, a failure loop that may end at ntimeout 10
  kPickup,     // gpt_pickup: the long-context model, answer cache, history, one quality retry
  kModelBody,  // gpt_model: the caller's body, one attempt, failures as an error dict
};

struct BlockingArgs {
  Variant variant = Variant::kPrompt;
  py::object question, model, task_id, top_k, top_p;
  double ntimeout = 3600.05;
  py::object bodys;  // kModelBody
};

constexpr double kDefaultReadTimeout = 3600.05;

// The input and output debug records' common head.
std::string record_head(const std::string& body_text) {
  return stack_context() + u32_to_utf8(factor_key(utf8_to_u32(body_text)));
}

// The host exception a failure of ours stands for: a missing setting is
// the host's KeyError of its name, a text that is no number its ValueError.
py::object host_exception(const std::exception& e) {
  py::module_ builtins = py::module_::import("builtins");
  if (auto* missing = dynamic_cast<const ConfigMissing*>(&e)) return builtins.attr("KeyError")(utf8_to_py(missing->name()));
  const char* kind = dynamic_cast<const ValueFormatError*>(&e) != nullptr ? "ValueError" : "Exception";
  return builtins.attr(kind)(utf8_to_py(failure_text(e)));
}

class BlockingCall {
 public:
  explicit BlockingCall(BlockingArgs args) : a_(std::move(args)) {}

  py::object run() {
    clean_question();
    read_sampling();
    long failed = 0;
    while (true) {
      try {
        if (std::optional<std::string> answer = attempt()) return utf8_to_py(*answer);
      } catch (py::error_already_set& e) {
        if (!is_ordinary_failure(e)) throw;  // interrupts and exits pass
        if (std::optional<py::object> end = after_failure(e, e.value(), ++failed)) return *end;
      } catch (const py::builtin_exception& e) {  // the host's TypeError, ValueError... raised here
        e.set_error();
        py::error_already_set raised;
        if (std::optional<py::object> end = after_failure(raised, raised.value(), ++failed)) return *end;
      } catch (const std::exception& e) {
        if (std::optional<py::object> end = after_failure(e, host_exception(e), ++failed)) return *end;
      }
    }
  }

 private:
  bool pickup() const { return a_.variant == Variant::kPickup; }

  // B2: zero-width characters removed. gpt_api_prompt leaves a question of
  // another kind as it is; the other two take text only.
  void clean_question() {
    question_ = a_.question;
    if (PyUnicode_CheckExact(question_.ptr())) {
      question_ = to_py(without_zero_width(to_u32(question_)));
    } else if (a_.variant != Variant::kPrompt) {
      throw py::attribute_error("'" + std::string(Py_TYPE(question_.ptr())->tp_name) +
                                "' object has no attribute 'replace'");
    }
  }

  // B3: fixed starting values, then the section-model overrides.
  void read_sampling() {
    require_model_section();
    std::optional<double> repetition_penalty = float_setting("model", "repetition_penalty");
    std::optional<double> temperature = float_setting("model", "temperature");
    std::optional<double> no_repeat = float_setting("model", "no_repeat_ngram_size");
    if (repetition_penalty) repetition_penalty_ = *repetition_penalty;
    if (no_repeat) no_repeat_ = *no_repeat;
    if (temperature && a_.variant == Variant::kPrompt) temperature_ = *temperature;  // pickup sends the offset alone
    if (a_.variant == Variant::kModelBody) {
      overrides_ = Json::object();
      if (repetition_penalty) overrides_["repetition_penalty"] = *repetition_penalty;
      if (temperature) overrides_["temperature"] = *temperature;
      if (no_repeat) overrides_["no_repeat_ngram_size"] = *no_repeat;
    }
  }

  // B19; the call's end value when no further attempt follows.
  std::optional<py::object> after_failure(const std::exception& e, const py::object& error, long failed) {
    std::string text = failure_text(e);
    if (a_.variant == Variant::kModelBody) {
      const long line = __LINE__;
      report_error(line, text);
      py::dict inner;
      inner["message"] = error;
      inner["type"] = line;  // the line the report shows
      py::dict result;
      result["error"] = inner;
      return py::object(result);
    }
    report_error(__LINE__, text, /*flush=*/a_.variant == Variant::kPrompt);
    if (a_.variant == Variant::kPrompt) mark_server_failed(xurl_);
    ntemperature_ = random_between(0, 0.9);
    if (a_.variant == Variant::kPrompt && a_.ntimeout == 10) return py::object(py::str(""));
    if (!may_retry(e, failed)) return py::object(py::str(""));
    pause_between_attempts();
    return std::nullopt;
  }

  // B4 to B18; nullopt when the quality retry asks again at once.
  std::optional<std::string> attempt() {
    // B4
    std::string model, url;
    if (pickup()) {
      model = config_value("model", "model1m");
      url = config_value("model", "http1m");
    } else {
      ModelChoice choice = choose_model(a_.variant == Variant::kPrompt ? text_or_none(a_.model) : std::nullopt);
      model = choice.model;
      url = choice.url;
    }
    // B5, B6
    Json body = build_body(model);
    std::string body_text = dumps_kept(body);
    if (pickup()) {
      long long nlen = static_cast<long long>(to_u32(question_).size());
      say({url, model, nlen, "=", nlen});
    }
    save_stream_debug(a_.task_id, url, record_head(body_text) + "\n输入\n" + body_text);
    // B7, B8
    long long nchunk1 = settings().nchunk > 100000 ? 64000 : settings().nchunk;
    TaskTarget target{url, model, nchunk1, config_find("model", "authorization"), py::int_(0), py::int_(0)};
    bool configured = apply_task_config(a_.task_id, target);
    url = target.url;
    model = target.model;
    std::optional<std::string> authorization = target.authorization;
    if (configured) {
      if (!pickup()) say({target.nchunk1});
      cut_first_content(body["messages"], target.nchunk1);
      body["model"] = model;
    }
    // B9, B10
    choose_server_and_token(url, authorization, body, std::nullopt);
    say({model, text_of(body["model"]), url, printed_headers(authorization)});
    apply_model_quirks(body);
    body_text = dumps_kept(body);
    Records records{target.user_id, target.corp_id, url, body_text};

    // B11
    std::string cache_text;
    if (pickup()) {
      cache_text = cache_key_text(body_text, body, model);
      std::optional<std::string> cached = load_gpt_cache(url, model, cache_text);
      // An empty answer is never stored; one stored by an older version is
      // no hit either.
      if (cached && !cached->empty()) {
        double end = wall_seconds();
        save_gpt_history({a_.task_id, records.user_id, records.corp_id, url, "", *cached, end, end, 0, 0});
        input_tokens_ = output_tokens_ = 0;
        save_output_record(records, *cached);
        return cut_between(*cached, "</think>", true);
      }
    }

    // B12, B13
    if (a_.variant == Variant::kPrompt) {
      say({url}, true);
      say({printed_headers(authorization)}, true);
      say({body_text}, true);
      xurl_ = url;
    }
    double start = wall_seconds();
    std::string response_text = post(url, authorization, body_text);
    double end = wall_seconds();

    // B14, B15
    input_tokens_ = output_tokens_ = 0;
    Json response;
    if (pickup()) {
      say({"<Response [200]>"});
      say({response_text});
      response = json_loads_strict(response_text);
    } else {
      std::optional<Json> read = json_loads_tolerant(response_text);
      if (!read) throw std::runtime_error("the answer holds no JSON value");
      response = std::move(*read);
      say({host_from_json(response)}, true);
    }
    std::string answer = u32_to_utf8(decode_unicode_escape(utf8_to_u32(piece_of(response))));
    read_usage(response);

    if (!pickup()) {  // B18 before B17
      answer = cut_between(answer, "</think>", true);
      save_output_record(records, answer);
      return answer;
    }
    // B17 history, B16, B17 rest, B18
    save_gpt_history({a_.task_id, records.user_id, records.corp_id, url, body_text, answer, start, end,
                      input_tokens_, output_tokens_});
    if (nloop_ == 0 && is_low_quality(answer)) {
      // The repeated request carries the rejected answer as a warning.
      question_ = utf8_to_py(low_quality_block(answer)) + question_;
      nloop_ = 1;
      return std::nullopt;
    }
    if (!answer.empty()) save_gpt_cache(url, model, cache_text, answer);
    save_output_record(records, answer);
    return cut_between(answer, "</think>", true);
  }

  Json build_body(const std::string& model) {
    Json message = Json::array({Json{{"role", "user"}, {"content", question_content(question_)}}});
    if (a_.variant == Variant::kModelBody) {
      Json body = json_from_host(a_.bodys);
      if (!body.is_object()) throw PermanentFailure("bodys must be a mapping");
      body["model"] = model;
      for (auto& [key, value] : overrides_.items()) body[key] = value;
      body["messages"] = std::move(message);
      return body;
    }
    Json body = Json::object();
    body["model"] = model;
    body["stream"] = false;
    body["do_sample"] = false;
    body["max_tokens"] = pickup() ? 8192 : 2048;
    body["temperature"] = pickup() ? ntemperature_ : add_numbers(temperature_, ntemperature_);
    body["top_k"] = pickup() ? Json(1) : json_from_host(a_.top_k);
    body["top_p"] = pickup() ? Json(1) : json_from_host(a_.top_p);
    body["repetition_penalty"] = repetition_penalty_;
    body["no_repeat_ngram_size"] = no_repeat_;
    body["presence_penalty"] = 0.0;
    body["messages"] = std::move(message);
    return body;
  }

  std::string post(const std::string& url, const std::optional<std::string>& authorization,
                   const std::string& body_text) {
    double timeout = a_.ntimeout;
    if (pickup()) {
      timeout = kDefaultReadTimeout;
      if (!config_has_section("start")) throw missing_section("start");
      if (std::optional<double> t = float_setting("start", "stream_timeout")) timeout = *t;
    } else if (a_.variant == Variant::kModelBody) {
      timeout = kDefaultReadTimeout;
    }
    std::unique_ptr<ChatTransfer> transfer = post_chat(url, authorization, body_text, timeout);
    std::string text;
    {
      HostGilRelease nogil;
      text = transfer->read_rest();
    }
    long status = transfer->status();
    if (status != 200) {
      mark_server_failed(url);
      throw std::runtime_error("HTTP Error " + std::to_string(status) + " " + url);
    }
    if (text.empty()) throw std::runtime_error("HTTP Empty " + std::to_string(status) + " " + url);
    return text;
  }

  void read_usage(const Json& response) {
    if (!response.is_object() || !response.contains("usage")) return;
    try {
      long long in = response["usage"].at("prompt_tokens").get<long long>();
      long long out = response["usage"].at("completion_tokens").get<long long>();
      input_tokens_ = in;
      output_tokens_ = out;
    } catch (const std::exception&) {
    }
  }

  struct Records {
    py::object user_id, corp_id;
    std::string url, body_text;
  };

  void save_output_record(const Records& r, const std::string& answer) {
    save_stream_debug(a_.task_id, r.url,
                      record_head(r.body_text) + "\n输出" + std::to_string(output_tokens_) + "\n" + answer + "\n输入" +
                          std::to_string(input_tokens_) + "\n" + r.body_text);
  }

  static std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : dumps_kept(value); }

  BlockingArgs a_;
  py::object question_;
  Json temperature_ = 0, repetition_penalty_ = 1.25, no_repeat_ = 3, overrides_;
  Json ntemperature_ = 0;
  int nloop_ = 0;
  std::string xurl_;
  long long input_tokens_ = 0, output_tokens_ = 0;
};

// B1: whether section start asks for the streaming path; a stream_timeout
// beside analysis replaces the read timeout.
bool stream_switch(double& ntimeout) {
  require_chat_sections();
  std::optional<std::string> analysis = config_find("start", "analysis");
  if (!analysis) return false;
  if (std::optional<double> t = float_setting("start", "stream_timeout")) ntimeout = *t;
  return *analysis == "stream";
}

py::object gpt_api_prompt(py::object question, py::object model, py::object keyword, py::object ntimeout,
                          py::object task_id, py::object temperature, py::object top_k, py::object top_p,
                          py::object user_id, py::object corp_id) {
  require_chat_sections();
  say({model, keyword, ntimeout, task_id, temperature, top_k, top_p, question}, true);
  double timeout = py::float_(ntimeout);
  if (stream_switch(timeout)) {
    return utf8_to_py(joined_stream_answer({question, py::float_(1.0), py::int_(3), model, task_id, py::int_(0),
                                            py::int_(0), py::bool_(true), temperature, top_k, top_p, py::int_(0),
                                            task_store_number("max_tokens", py::int_(2048)), user_id, corp_id,
                                            py::str("")}));
  }
  BlockingArgs args{Variant::kPrompt, question, model, task_id, top_k, top_p, timeout, py::none()};
  return BlockingCall(std::move(args)).run();
}

py::object gpt_pickup(py::object question, py::object task_id) {
  double unused = kDefaultReadTimeout;
  if (stream_switch(unused)) {
    StreamArgs s{question, py::float_(1.0), py::int_(3), py::str(""), task_id, py::int_(0), py::int_(0),
                 py::bool_(true), py::int_(0), py::int_(1), py::int_(1), py::int_(0), py::int_(0), py::int_(0),
                 py::int_(0), py::str("")};
    return utf8_to_py(joined_stream_answer(std::move(s)));
  }
  BlockingArgs args{Variant::kPickup, question, py::str(""), task_id, py::int_(1), py::int_(1), kDefaultReadTimeout,
                    py::none()};
  return BlockingCall(std::move(args)).run();
}

// Runs the procedure once with the caller's body: the model and server of
// the configuration, the cleaned question as the user message.
py::object gpt_model(py::object question, py::object bodys) {
  require_model_section();
  say({question});
  BlockingArgs args{Variant::kModelBody, question, py::str(""), py::str(""), py::int_(1), py::int_(1),
                    kDefaultReadTimeout, bodys};
  return BlockingCall(std::move(args)).run();
}

}  // namespace

void bind_blocking_calls(py::module_& m) {
  m.def("gpt_api_prompt", &gpt_api_prompt, py::arg("question"), py::arg("model") = "", py::arg("keyword") = "",
        py::arg("ntimeout") = 3600.05, py::arg("task_id") = "", py::arg("temperature") = 0.6, py::arg("top_k") = 40,
        py::arg("top_p") = 0.9, py::arg("user_id") = 0, py::arg("corp_id") = 0);
  m.def("gpt_model", &gpt_model, py::arg("question"), py::arg("bodys"));
  m.def("gpt_pickup", &gpt_pickup, py::arg("question"), py::arg("task_id"));
}

}  // namespace vexto::llm
