// The blocking calls gpt_api and gpt_api2, and the bindings of the
// chat-completion calls.
#include <pybind11/pybind11.h>

#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_cache.h"
#include "llm/answer_text.h"
#include "llm/chat_calls.h"
#include "llm/chat_request.h"
#include "llm/diag_line.h"
#include "llm/gpt_stream.h"
#include "llm/server_choice.h"
#include "llm/settings.h"
#include "llm/task_store.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

std::string one_line(std::u32string text) {
  std::erase(text, U'\n');
  return u32_to_utf8(text);
}

// Stream mode: the answer gpt_stream delivers.
py::str stream_mode(const ApiArgs& a) {
  return utf8_to_py(joined_stream_answer({a.question, py::float_(1.0), py::int_(3), a.model, a.task_id, py::int_(0),
                                          py::int_(0), py::bool_(true), a.temperature, a.top_k, a.top_p, py::int_(0),
                                          a.max_tokens, a.user_id, a.corp_id, a.base64_image}));
}

// The blocking path: attempts until an answer is accepted.
class BlockingCall {
 public:
  BlockingCall(const ApiArgs& a, double ntimeout) : a_(a), ntimeout_(ntimeout) {}

  py::object run() {
    question_ = a_.question;
    if (PyUnicode_CheckExact(question_.ptr())) question_ = to_py(without_zero_width(to_u32(question_)));
    temperature_ = model_override("temperature", 0);
    repetition_penalty_ = model_override("repetition_penalty", 1.25);
    no_repeat_ = model_override("no_repeat_ngram_size", 3);
    // The override order of the recipe: repetition_penalty, temperature,
    // no_repeat_ngram_size; each is read on its own, so the order is moot.
    model_ = text_or_none(a_.model);
    user_id_ = a_.user_id;
    corp_id_ = a_.corp_id;
    long failed = 0;
    while (true) {
      try {
        if (std::optional<py::object> answer = attempt()) return *answer;
      } catch (const std::exception& e) {
        report_error(__LINE__, failure_text(e));
        mark_server_failed(xurl_);
        ntemperature_ = random_between(0, 0.9);
        ++failed;
        if (ntimeout_ == 10 || !may_retry(e, failed) || !pause_before_retry(a_.task_id)) return py::str("");
      }
    }
  }

 private:
  bool is_list() const { return PyList_CheckExact(question_.ptr()) != 0; }

  // One attempt; nullopt after a rejected answer (the quality retry).
  std::optional<py::object> attempt() {
    if (PyObject_Length(question_.ptr()) < 0) {
      PyErr_Clear();
      throw PermanentFailure("the question has no length");
    }
    ModelChoice choice = choose_model(model_);
    std::string model = choice.model;
    std::string url = choice.url;
    Json body = Json::object();
    body["model"] = model;
    body["stream"] = false;
    body["do_sample"] = false;
    body["max_tokens"] = json_from_host(a_.max_tokens);
    body["temperature"] = add_numbers(temperature_, ntemperature_);
    body["top_k"] = json_from_host(a_.top_k);
    body["top_p"] = json_from_host(a_.top_p);
    body["repetition_penalty"] = repetition_penalty_;
    body["no_repeat_ngram_size"] = no_repeat_;
    body["presence_penalty"] = 0.0;
    Json text = question_content(question_);
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", text}}});
    std::string image = text_or_none(a_.base64_image).value_or("");
    if (!image.empty()) {
      body["messages"][0]["content"] = Json::array(
          {Json{{"type", "text"}, {"text", text}},
           Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:image/jpeg;base64," + image}}}}});
    }
    if (is_list()) body["messages"] = json_from_host(question_);
    std::string body_text = dumps_kept(body);
    save_stream_debug(a_.task_id, url,
                      stack_context() + u32_to_utf8(factor_key(utf8_to_u32(body_text))) + "\n输入\n" + body_text);
    long long nchunk1 = settings().nchunk > 100000 ? 64000 : settings().nchunk;
    TaskTarget target{url, model, nchunk1, config_find("model", "authorization"), user_id_, corp_id_};
    say({a_.task_id, model});
    bool configured = apply_task_config(a_.task_id, target);
    url = target.url;
    model = target.model;
    model_ = model;
    user_id_ = target.user_id;
    corp_id_ = target.corp_id;
    std::optional<std::string> authorization = target.authorization;
    if (configured) {
      try {
        if (!config_has_section("start")) throw missing_section("start");
        if (is_list()) {
          cut_first_content(question_, target.nchunk1);
          body["messages"] = json_from_host(question_);
        } else {
          cut_first_content(body["messages"], target.nchunk1);
        }
        body["model"] = model;
      } catch (const std::exception& e) {
        report_error(__LINE__, failure_text(e));
      }
    }
    choose_server_and_token(url, authorization, body, std::nullopt);
    std::string body_model = body["model"].is_string() ? body["model"].get<std::string>() : dumps_kept(body["model"]);
    say({model, body_model, url, printed_headers()});
    apply_model_quirks(body);
    body_text = dumps_kept(body);
    std::string key = cache_key_text(body_text, body, model);
    input_tokens_ = output_tokens_ = 0;
    std::optional<std::string> answer;
    if (!is_list()) {
      say({u32_to_utf8(utf8_to_u32(body_text).substr(0, 100))});
      say({u32_to_utf8(utf8_to_u32(key).substr(0, 100))});
      answer = load_gpt_cache(url, model, key);
    }
    std::string response_text;
    if (answer) {
      double now = wall_seconds();
      save_gpt_history({a_.task_id, user_id_, corp_id_, url, "", *answer, now, now, 0, 0});
    } else {
      double start = wall_seconds();
      xurl_ = url;
      std::unique_ptr<ChatTransfer> transfer = post_chat(url, authorization, body_text, ntimeout_);
      {
        HostGilRelease nogil;
        response_text = transfer->read_rest();
      }
      long status = transfer->status();
      say({status, url, response_text});
      if (status != 200) {
        mark_server_failed(url);
        throw std::runtime_error("HTTP Error " + std::to_string(status) + " " + url);
      }
      if (response_text.empty()) throw std::runtime_error("HTTP Empty " + std::to_string(status) + " " + url);
      double end = wall_seconds();
      Json j = parse_answer(response_text);
      say({host_from_json(j)});
      std::string output = piece_of(j);
      say({output});
      output = u32_to_utf8(decode_unicode_escape(utf8_to_u32(output)));
      read_usage(j);
      save_gpt_history({a_.task_id, user_id_, corp_id_, url, body_text, output, start, end, input_tokens_,
                        output_tokens_});
      if (is_low_quality(output) && nloop_ == 0 && prepend_low_quality_block(output)) {
        ++nloop_;
        return std::nullopt;
      }
      save_gpt_cache(url, model, key, output);
      answer = output;
    }
    std::string inputs = std::to_string(input_tokens_);
    save_stream_debug(a_.task_id, url,
                      stack_context() + u32_to_utf8(factor_key(utf8_to_u32(body_text))) + "\n输出" + inputs + "\n" +
                          *answer + "\n输入" + inputs + "\n" + body_text);
    if (is_list()) return py::object(utf8_to_py(response_text));
    return py::object(utf8_to_py(cut_between(*answer, "</think>", true)));
  }

  // The answer document; damaged JSON gives the empty text (no answer).
  static Json parse_answer(const std::string& text) {
    Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    return j.is_discarded() ? Json("") : j;
  }

  void read_usage(const Json& j) {
    if (!j.is_object() || !j.contains("usage")) return;
    try {
      input_tokens_ = j["usage"].at("prompt_tokens").get<long long>();
      output_tokens_ = j["usage"].at("completion_tokens").get<long long>();
    } catch (const std::exception&) {
    }
  }

  // Puts the low-quality block in front of the question; false for an
  // image question, whose answer is then accepted.
  bool prepend_low_quality_block(const std::string& rejected) {
    py::str block = utf8_to_py(low_quality_block(rejected));
    if (is_list()) {
      py::object first = question_[py::int_(0)];
      first["content"] = block + first["content"];
      return true;
    }
    if (!text_or_none(a_.base64_image).value_or("").empty()) return false;
    question_ = block + question_;
    return true;
  }

  const ApiArgs& a_;
  double ntimeout_;
  py::object question_;
  std::optional<std::string> model_;
  py::object user_id_, corp_id_;
  Json temperature_, repetition_penalty_, no_repeat_;
  Json ntemperature_ = 0;
  int nloop_ = 0;
  std::string xurl_;
  long long input_tokens_ = 0, output_tokens_ = 0;
};

}  // namespace

py::object gpt_api(const ApiArgs& a) {
  require_chat_sections();
  std::u32string shown = to_u32(py::str(a.question));
  say({a.model, a.keyword, a.ntimeout, a.task_id, a.temperature, a.top_k, a.top_p, one_line(shown.substr(0, 50)),
       "............", one_line(shown.size() > 50 ? shown.substr(shown.size() - 50) : shown)},
      /*flush=*/true);
  double ntimeout = py::float_(a.ntimeout);
  bool stream = false;
  require_section("start");
  if (std::optional<std::string> analysis = config_find("start", "analysis")) {
    stream = *analysis == "stream";
    if (std::optional<double> t = float_setting("start", "stream_timeout")) ntimeout = *t;
  }
  if (stream) return stream_mode(a);
  return BlockingCall(a, ntimeout).run();
}

py::object gpt_api_call(py::object question, py::object task_id, py::object base64_image) {
  return gpt_api({std::move(question), py::str(""), py::str(""), py::float_(3600.05), std::move(task_id),
                  py::int_(0), py::int_(1), py::int_(1), py::int_(2048), py::int_(0), py::int_(0),
                  std::move(base64_image)});
}

std::string gpt_api2(const std::string& question, const std::string& task_id) {
  HostGilAcquire gil;
  return to_utf8(gpt_api_call(utf8_to_py(question), utf8_to_py(task_id), py::str("")));
}

void bind_chat_calls(py::module_& m) {
  m.def(
      "gpt_stream",
      [](py::object question, py::object repetition_penalty, py::object no_repeat_ngram_size, py::object model,
         py::object task_id, py::object task_num, py::object startnum, py::object bnothink, py::object temperature,
         py::object top_k, py::object top_p, py::object max_length, py::object max_tokens, py::object user_id,
         py::object corp_id, py::object base64_image) {
        return make_lazy_sequence(make_gpt_stream({question, repetition_penalty, no_repeat_ngram_size, model, task_id,
                                                   task_num, startnum, bnothink, temperature, top_k, top_p,
                                                   max_length, max_tokens, user_id, corp_id, base64_image}));
      },
      py::arg("question"), py::arg("repetition_penalty") = 1.0, py::arg("no_repeat_ngram_size") = 3,
      py::arg("model") = "", py::arg("task_id") = "", py::arg("task_num") = 0, py::arg("startnum") = 0,
      py::arg("bnothink") = true, py::arg("temperature") = 0, py::arg("top_k") = 1, py::arg("top_p") = 1,
      py::arg("max_length") = 0, py::arg("max_tokens") = 0, py::arg("user_id") = 0, py::arg("corp_id") = 0,
      py::arg("base64_image") = "");
  m.def(
      "gpt_stream_json",
      [](py::object history, py::object document, py::object question, py::object repetition_penalty,
         py::object model, py::object task_id, py::object num, py::object startnum, py::object bnothink,
         py::object temperature, py::object top_k, py::object top_p, py::object max_length, py::object max_tokens,
         py::object base64_image) {
        StreamArgs args{question, repetition_penalty, py::int_(3), model, task_id, num, startnum, bnothink,
                        temperature, top_k, top_p, max_length, max_tokens, py::int_(0), py::int_(0), base64_image};
        args.about_document = true;
        args.history = history;
        args.document = document;
        return make_lazy_sequence(make_gpt_stream(std::move(args)));
      },
      py::arg("history"), py::arg("document"), py::arg("question"), py::arg("repetition_penalty") = 1.0,
      py::arg("model") = "", py::arg("task_id") = "", py::arg("num") = 0, py::arg("startnum") = 0,
      py::arg("bnothink") = true, py::arg("temperature") = 0, py::arg("top_k") = 1, py::arg("top_p") = 1,
      py::arg("max_length") = 0, py::arg("max_tokens") = 2048, py::arg("base64_image") = "");
  m.def(
      "gpt_api2",
      [](py::object question, py::object task_id) { return gpt_api_call(question, task_id, py::str("")); },
      py::arg("question"), py::arg("task_id"));
  m.def("gpt_img", &gpt_img, py::arg("task_id"), py::arg("question"), py::arg("image_path"));
  m.def(
      "gpt_api",
      [](py::object question, py::object model, py::object keyword, py::object ntimeout, py::object task_id,
         py::object temperature, py::object top_k, py::object top_p, py::object max_tokens, py::object /*task_log*/,
         py::object user_id, py::object corp_id, py::object base64_image) {
        return gpt_api({question, model, keyword, ntimeout, task_id, temperature, top_k, top_p, max_tokens, user_id,
                        corp_id, base64_image});
      },
      py::arg("question"), py::arg("model") = "", py::arg("keyword") = "", py::arg("ntimeout") = 3600.05,
      py::arg("task_id") = "", py::arg("temperature") = 0, py::arg("top_k") = 1, py::arg("top_p") = 1,
      py::arg("max_tokens") = 2048, py::arg("task_log") = "", py::arg("user_id") = 0, py::arg("corp_id") = 0,
      py::arg("base64_image") = "");
}

}  // namespace vexto::llm
