#include "llm/gpt_stream.h"

#include "core/host_json.h"
#include "core/lazy_sequence.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_cache.h"
#include "llm/answer_text.h"
#include "llm/chat_request.h"
#include "llm/diag_line.h"
#include "llm/server_choice.h"
#include "llm/settings.h"
#include "llm/task_store.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

bool is_true_done(const Json& v) {
  return (v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() == 1);
}

bool escape_chars_only(const std::string& piece) {
  for (char c : piece) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'u' || c == 'U' ||
              c == '\\';
    if (!ok) return false;
  }
  return true;
}

std::string answer_chunk_line(const std::string& piece) {
  Json line = Json::object();
  line["model"] = "";
  line["message"] = Json{{"role", "assistant"}, {"content", piece}};
  line["done"] = false;
  return json_dumps(line);
}

// One call: the initial phase, then attempts until an answer is accepted.
class GptStream : public LazySequence {
 public:
  GptStream(StreamArgs args, std::function<void()> on_attempt)
      : a_(std::move(args)), on_attempt_(std::move(on_attempt)) {}

  std::optional<py::object> next() override {
    // Without section model no call can be made: the caller gets the
    // lookup error, not an empty answer.
    if (phase_ == Phase::kStart) {
      require_model_section();
      require_section("start");
    }
    while (true) {
      try {
        switch (phase_) {
          case Phase::kStart:
            start_call();
            phase_ = Phase::kAttempt;
            break;
          case Phase::kAttempt:
            if (std::optional<std::string> cached = begin_attempt()) {
              ret_ = *cached;
              phase_ = Phase::kCached;
              return utf8_to_py(answer_chunk_line(ret_));
            }
            post();
            phase_ = Phase::kReading;
            break;
          case Phase::kReading:
            if (std::optional<py::object> line = read_step()) return line;
            if (phase_ == Phase::kDone) return std::nullopt;  // cancelled
            finish_served_answer();
            break;
          case Phase::kCached:
            finish_cached_answer();
            break;
          case Phase::kClosing:
            close_call();
            break;
          case Phase::kDone:
            return std::nullopt;
        }
      } catch (const std::exception& e) {
        if (!after_failure(e)) return std::nullopt;
      }
    }
  }

  void close() override {
    transfer_.reset();
    phase_ = Phase::kDone;
  }

 private:
  enum class Phase { kStart, kAttempt, kReading, kCached, kClosing, kDone };

  bool is_list() const { return PyList_CheckExact(a_.question.ptr()) != 0; }

  void start_call() {
    if (a_.about_document) return start_document_call();
    say({a_.repetition_penalty, a_.no_repeat_ngram_size, a_.model, a_.task_id, a_.task_num, a_.startnum, a_.bnothink,
         a_.temperature, a_.top_k, a_.top_p, a_.max_length, a_.max_tokens, a_.user_id, a_.corp_id});
    ModelChoice choice = choose_model(text_or_none(a_.model));
    model_ = choice.model;
    url_ = choice.url;
    Json repetition_penalty = model_override("repetition_penalty", json_from_host(a_.repetition_penalty));
    temperature_ = model_override("temperature", json_from_host(a_.temperature));
    Json no_repeat = model_override("no_repeat_ngram_size", json_from_host(a_.no_repeat_ngram_size));
    std::string question;
    if (!is_list()) {
      if (!PyUnicode_Check(a_.question.ptr())) throw PermanentFailure("the question is neither a text nor a list");
      question = u32_to_utf8(tail(without_zero_width(to_u32(a_.question)), settings().nchunk));
    }
    body_ = Json::object();
    body_["model"] = model_;
    body_["stream"] = true;
    body_["stream_options"] = Json{{"include_usage", true}};
    body_["temperature"] = temperature_;
    body_["no_repeat_ngram_size"] = no_repeat;
    body_["repetition_penalty"] = repetition_penalty;
    body_["presence_penalty"] = 0.0;
    body_["messages"] = user_message(question, question);
    if (is_list()) body_["messages"] = json_from_host(a_.question);
    Json max_length = json_from_host(a_.max_length), top_k = json_from_host(a_.top_k),
         top_p = json_from_host(a_.top_p), max_tokens = json_from_host(a_.max_tokens);
    if (max_length > 0) body_["max_length"] = max_length;
    if (top_k > 0) body_["top_k"] = top_k;
    if (top_p > 0) body_["top_p"] = top_p;
    if (top_p == 1) body_["do_sample"] = false;
    if (max_tokens > 0) body_["max_tokens"] = max_tokens;
    xurl_ = url_;
    user_id_ = a_.user_id;
    corp_id_ = a_.corp_id;
  }

  // gpt_stream_json: the prompt wraps history and document in tags, the
  // body has twelve fixed members.
  void start_document_call() {
    for (const py::object* text : {&a_.history, &a_.document, &a_.question}) {
      if (!PyUnicode_Check(text->ptr())) throw py::type_error("history, document and question must be texts");
    }
    page_line("BEGIN", {});
    ModelChoice choice = choose_model(text_or_none(a_.model));
    model_ = choice.model;
    url_ = choice.url;
    Json repetition_penalty = model_override("repetition_penalty", json_from_host(a_.repetition_penalty));
    temperature_ = model_override("temperature", json_from_host(a_.temperature));
    Json no_repeat = model_override("no_repeat_ngram_size", 3);
    std::u32string content = U"<历史分析>\n" + to_u32(a_.history) + U"\n</历史分析>\n<文件>\n" + to_u32(a_.document) +
                             U"\n</文件>\n" + to_u32(a_.question);
    content = without_zero_width(tail(content, settings().nchunk));  // cut first, then clean
    body_ = Json::object();
    body_["model"] = model_;
    body_["stream"] = true;
    body_["stream_options"] = Json{{"include_usage", true}};
    body_["do_sample"] = false;
    body_["temperature"] = temperature_;
    body_["top_k"] = 1;
    body_["top_p"] = 1;
    body_["no_repeat_ngram_size"] = no_repeat;
    body_["repetition_penalty"] = repetition_penalty;
    body_["presence_penalty"] = 0.0;
    body_["max_tokens"] = json_from_host(a_.max_tokens);
    body_["messages"] = user_message(u32_to_utf8(content), to_utf8(a_.question));
    xurl_ = url_;
  }

  // The one user message; with an image, `image_text` is its text part.
  Json user_message(const std::string& text, const std::string& image_text) const {
    std::string image = text_or_none(a_.base64_image).value_or("");
    if (image.empty()) return Json::array({Json{{"role", "user"}, {"content", text}}});
    return Json::array({Json{{"role", "user"},
                             {"content", Json::array({Json{{"type", "text"}, {"text", image_text}},
                                                      Json{{"type", "image_url"},
                                                           {"image_url", Json{{"url", "data:image/jpeg;base64," +
                                                                                          image}}}}})}}});
  }

  // The BEGIN / END line of gpt_stream_json, written only when the question
  // holds "\nPage " after its first character.
  void page_line(const char* word, std::initializer_list<std::string> configured) {
    std::u32string q = to_u32(a_.question);
    static const std::u32string kMark = U"\nPage ";
    size_t first = q.find(kMark);
    if (first == std::u32string::npos || first == 0) return;
    auto preview = [&](size_t at) {
      std::u32string p;
      for (char32_t c : q.substr(at)) {
        if (c == U'\n' || c == U' ') continue;
        p += c == U'\t' ? U' ' : c;
      }
      return u32_to_utf8(p.substr(0, 20));
    };
    std::string configured_text;
    for (const std::string& c : configured) configured_text += " " + c;
    say({word, a_.startnum, a_.task_num,
         (configured_text.empty() ? "" : configured_text.substr(1) + " ") + std::to_string(q.size()),
         preview(first), "......", preview(q.rfind(kMark))});
  }

  // The attempt up to the POST; the cached answer on a hit.
  std::optional<std::string> begin_attempt() {
    if (on_attempt_) on_attempt_();
    ret_.clear();
    std::string body_text = dumps_kept(body_);
    save_stream_debug(a_.task_id, url_,
                      stack_context() + u32_to_utf8(factor_key(utf8_to_u32(body_text))) + "\n输入\n" + body_text);
    long long nchunk = settings().nchunk;
    if (a_.about_document) {
      if (nchunk > 100000) nchunk = 64000;
      user_id_ = py::int_(0);
      corp_id_ = py::int_(0);
    }
    TaskTarget target{url_, model_, nchunk, config_find("model", "authorization"), user_id_, corp_id_};
    bool configured = apply_task_config(a_.task_id, target, /*print_record=*/!a_.about_document);
    nchunk1_ = target.nchunk1;
    if (configured) finish_task_block(target);
    url_ = target.url;
    model_ = target.model;
    user_id_ = target.user_id;
    corp_id_ = target.corp_id;
    authorization_ = target.authorization;

    chosen_ = choose_server_and_token(url_, authorization_, body_, chosen_);
    if (a_.about_document) {
      say({model_, body_text_model(), url_, printed_headers()});
    } else {
      say({nchunk1_, model_, body_text_model(), url_, printed_headers()});
    }
    apply_model_quirks(body_);
    input_tokens_ = output_tokens_ = 0;
    if (is_list()) return std::nullopt;
    std::optional<std::string> cached = load_gpt_cache(url_, model_, cache_key_text(dumps_kept(body_), body_, model_));
    if (a_.about_document && cached && cached->empty()) return std::nullopt;  // an empty text is a miss here
    return cached;
  }

  // Steps of the per-task block after the task configuration.
  void finish_task_block(const TaskTarget& target) {
    try {
      if (!config_has_section("start")) throw missing_section("start");
      if (config_find("start", "analysis") == std::optional<std::string>("stream")) nchunk1_ = 64000;
      body_["model"] = target.model;
      body_["temperature"] = add_numbers(temperature_, ntemperature_);
      if (is_list()) {
        cut_first_content(a_.question, nchunk1_);
        body_["messages"] = json_from_host(a_.question);
      } else {
        cut_first_content(body_["messages"], nchunk1_);
      }
    } catch (const std::exception& e) {
      report_error(__LINE__, failure_text(e));
    }
  }

  std::string body_text_model() const {
    return body_["model"].is_string() ? body_["model"].get<std::string>() : dumps_kept(body_["model"]);
  }

  void post() {
    double timeout = 3600.05;
    if (!config_has_section("start")) throw missing_section("start");
    if (std::optional<std::string> analysis = config_find("start", "analysis")) {
      if (*analysis == "stream") timeout = 60.05;
      if (std::optional<double> t = float_setting("start", "stream_timeout")) timeout = *t;
    }
    start_time_ = wall_seconds();
    xurl_ = url_;
    transfer_ = post_chat(url_, authorization_, dumps_kept(body_), timeout);
    long status = transfer_->status();
    if (status != 200) {
      transfer_.reset();
      mark_server_failed(url_);
      std::string message = "HTTP Error " + std::to_string(status) + " " + url_;
      if (!a_.about_document) message += " " + body_text_model() + " " + model_;
      throw std::runtime_error(message);
    }
    end_time_ = wall_seconds();
    reading_ = ReadingState{};
    if (a_.about_document) say({"<Response [200]>"});
  }

  // The next line for the consumer, or nullopt when the reading ended
  // (phase_ is kDone when the task was cancelled).
  std::optional<py::object> read_step() {
    if (a_.about_document) return read_document_step();
    ReadingState& r = reading_;
    if (r.stop_after_emit) return std::nullopt;
    std::string line;
    while (true) {
      if (r.resume_raw) {
        r.resume_raw = false;
        line = std::move(r.raw_line);
      } else {
        if (!next_text_line(*transfer_, line)) break;
        if (cancelled_task(a_.task_id)) {
          transfer_.reset();
          phase_ = Phase::kDone;
          return std::nullopt;
        }
        if (is_list()) {
          r.raw_line = line;
          r.resume_raw = true;
          return utf8_to_py(line);
        }
      }
      std::string trimmed = strip_space(line);
      if (trimmed == "data: [DONE]" || trimmed == "[DONE]") break;
      std::optional<std::string> text = event_data(line);
      if (!text) continue;
      Json line_json = Json::parse(*text);
      bool done = has_end_mark(line_json);
      if (line_json.is_object()) read_usage(line_json);
      std::string piece = piece_of(line_json);
      if (piece.empty()) continue;
      bool ready = hold_escapes(piece, done);
      if (!ready) continue;
      r.stop_after_emit = done;
      if (std::optional<py::object> out = emit(piece)) return out;
      if (done) break;
    }
    // The end of the answer: a hold still open is released, not dropped.
    if (r.holding) {
      r.holding = false;
      r.stop_after_emit = true;
      if (std::optional<py::object> out = emit(r.held)) return out;
    }
    transfer_.reset();
    return std::nullopt;
  }

  // The escape hold: pieces that may end inside a "\\u" escape wait for
  // the next one. True when `piece` (possibly the joined held text) goes
  // out now; an end mark releases an open hold.
  bool hold_escapes(std::string& piece, bool done) {
    ReadingState& r = reading_;
    bool ready = false;
    if (piece.find('\\') != std::string::npos || r.holding) {
      if (r.holding) {
        r.held += piece;
        if (!escape_chars_only(piece)) {
          r.holding = false;
          ready = true;
          piece = r.held;
        }
      } else {
        r.held = piece;
        r.holding = true;
      }
    } else {
      ready = true;
    }
    if (!ready && done) {
      piece = r.held;
      r.holding = false;
      ready = true;
    }
    return ready;
  }

  // gpt_stream_json's reading: the end mark of a line acts when the next
  // one is read, blank lines are skipped before the cancellation test, and
  // pieces keep their text as sent (only the answer's leading white space
  // is dropped).
  std::optional<py::object> read_document_step() {
    ReadingState& r = reading_;
    if (r.stop_after_emit) return std::nullopt;
    std::string line;
    while (next_text_line(*transfer_, line)) {
      bool done = r.previous_done;
      std::string trimmed = strip_space(line);
      if (trimmed.empty()) continue;
      if (cancelled_task(a_.task_id)) {
        transfer_.reset();
        phase_ = Phase::kDone;
        return std::nullopt;
      }
      if (trimmed == "data: [DONE]" || trimmed == "[DONE]") break;
      std::optional<std::string> text = event_data(line);
      if (!text) continue;
      Json line_json = Json::parse(*text);
      r.previous_done = has_end_mark(line_json);
      std::string piece = piece_of(line_json);
      if (r.first) piece = left_trimmed(piece);
      if (piece.empty()) continue;
      if (!hold_escapes(piece, done)) continue;
      if (line_json.is_object() && line_json.contains("usage")) {
        try {
          input_tokens_ = line_json["usage"].at("prompt_tokens").get<long long>();
          output_tokens_ = line_json["usage"].at("completion_tokens").get<long long>();
        } catch (const std::exception&) {
        }
      }
      r.stop_after_emit = done;
      return emit(piece);
    }
    if (r.holding) {
      r.holding = false;
      r.stop_after_emit = true;
      return emit(r.held);
    }
    transfer_.reset();
    return std::nullopt;
  }

  static bool has_end_mark(const Json& line_json) {
    if (!line_json.is_object()) return false;
    if (auto d = line_json.find("done"); d != line_json.end() && is_true_done(*d)) return true;
    auto c = line_json.find("choices");
    return c != line_json.end() && c->is_array() && !c->empty() && (*c)[0].is_object() &&
           (*c)[0].value("finish_reason", Json()) == "stop";
  }

  static std::string left_trimmed(const std::string& piece) {
    std::string stripped = strip_space(piece + "x");  // strips the left end only
    return stripped.substr(0, stripped.size() - 1);
  }

  void read_usage(const Json& line_json) {
    auto usage = line_json.find("usage");
    if (usage == line_json.end() || usage->is_null() || (usage->is_object() && usage->empty())) return;
    try {
      say({host_from_json(*usage)});
      input_tokens_ = usage->at("prompt_tokens").get<long long>();
      output_tokens_ = usage->at("completion_tokens").get<long long>();
    } catch (const std::exception& e) {
      VEXTO_REPORT_ERROR(e.what());
    }
  }

  // Steps of one emitted piece; the consumer's line for a text question.
  std::optional<py::object> emit(std::string piece) {
    ReadingState& r = reading_;
    if (piece.find('\\') != std::string::npos) piece = u32_to_utf8(decode_unicode_escape(utf8_to_u32(piece)));
    if (r.first) {
      r.first = false;
      bool nothink = !a_.about_document && py::bool_(a_.bnothink);
      if (!nothink && !piece.empty() && piece != "无" && std::string("<[{`").find(piece[0]) == std::string::npos) {
        piece = "<think>" + piece;
      }
    }
    if (piece == "```" && (r.b1 == "}" || r.b1 == "]")) piece = "\n" + piece;
    if ((piece == "{" || piece == "[") && (r.b1 == "json" || r.b2 == "```")) piece = "\n" + piece;
    r.b2 = r.b1;
    r.b1 = piece;
    ret_ += piece;
    if (is_list()) return std::nullopt;
    return utf8_to_py(answer_chunk_line(piece));
  }

  void finish_served_answer() {
    transfer_.reset();
    std::string body_text = dumps_kept(body_);
    HistoryRecord record{a_.task_id, user_id_, corp_id_, url_, body_text, ret_, start_time_, end_time_,
                         input_tokens_, output_tokens_};
    // gpt_stream_json records every answer, the rejected one included.
    if (a_.about_document) save_gpt_history(record);
    if (is_low_quality(ret_) && nloop_ == 0 && prepend_low_quality_block()) {
      ret_.clear();
      ++nloop_;
      if (a_.about_document) temperature_ = 0.6;
      phase_ = Phase::kAttempt;
      return;
    }
    save_gpt_cache(url_, model_, cache_key_text(body_text, body_, model_), ret_);
    if (!a_.about_document) save_gpt_history(record);
    save_answer_debug(body_text);
    phase_ = Phase::kClosing;
  }

  void finish_cached_answer() {
    input_tokens_ = output_tokens_ = 0;
    start_time_ = wall_seconds();
    save_gpt_history({a_.task_id, user_id_, corp_id_, url_, "", ret_, start_time_, start_time_, 0, 0});
    save_answer_debug(dumps_kept(body_));
    phase_ = Phase::kClosing;
  }

  // gpt_stream_json's END line; its errors reach the consumer.
  void close_call() {
    phase_ = Phase::kDone;
    if (a_.about_document) page_line("END", {config_value("model", "url"), config_value("model", "name")});
  }

  void save_answer_debug(const std::string& body_text) {
    std::string inputs = std::to_string(input_tokens_);
    save_stream_debug(a_.task_id, url_,
                      stack_context() + u32_to_utf8(factor_key(utf8_to_u32(body_text))) + "\n输出" + inputs + "\n" +
                          u32_to_utf8(decode_unicode_escape(utf8_to_u32(ret_))) + "\n输入" + inputs + "\n" +
                          body_text);
  }

  // False for an image question, whose content cannot take the block: its
  // answer is accepted.
  bool prepend_low_quality_block() {
    std::string block = low_quality_block(ret_);
    if (is_list()) {
      py::object first = a_.question[py::int_(0)];
      first["content"] = utf8_to_py(block) + first["content"];
      body_["messages"] = json_from_host(a_.question);
      return true;
    }
    Json& content = body_["messages"][0]["content"];
    if (!content.is_string()) return false;
    content = block + content.get<std::string>();
    return true;
  }

  // The failure retry; false when the call ends instead.
  bool after_failure(const std::exception& e) {
    transfer_.reset();
    std::string text = failure_text(e);
    if (a_.about_document && (phase_ == Phase::kStart || phase_ == Phase::kClosing)) {
      phase_ = Phase::kDone;
      throw;  // gpt_stream_json raises these to its consumer
    }
    if (phase_ == Phase::kStart) {
      report_error(__LINE__, text);
      phase_ = Phase::kDone;
      return false;
    }
    report_error(__LINE__, text + " 循环");
    mark_server_failed(xurl_);
    ++failed_attempts_;
    if (!may_retry(e, failed_attempts_) || !pause_before_retry(a_.task_id)) {
      phase_ = Phase::kDone;
      return false;
    }
    ntemperature_ = random_between(0, 0.9);
    phase_ = Phase::kAttempt;
    return true;
  }

  struct ReadingState {
    bool first = true;
    std::string b1, b2;
    bool holding = false;
    std::string held;
    bool resume_raw = false;
    std::string raw_line;
    bool stop_after_emit = false;
    bool previous_done = false;  // the end mark of the last parsed line
  };

  StreamArgs a_;
  std::function<void()> on_attempt_;
  Phase phase_ = Phase::kStart;
  std::string url_, model_, xurl_;
  Json body_;
  Json temperature_ = 0;
  Json ntemperature_ = 0;
  long long nchunk1_ = 0;
  std::optional<std::string> authorization_;
  std::optional<ServerToken> chosen_;
  py::object user_id_, corp_id_;
  int nloop_ = 0;
  long failed_attempts_ = 0;
  std::string ret_;
  long long input_tokens_ = 0, output_tokens_ = 0;
  double start_time_ = 0, end_time_ = 0;
  std::unique_ptr<ChatTransfer> transfer_;
  ReadingState reading_;
};

}  // namespace

std::string joined_stream_answer(StreamArgs args) {
  std::string joined;
  bool list = PyList_CheckExact(args.question.ptr()) != 0;
  std::unique_ptr<LazySequence> stream = make_gpt_stream(std::move(args), [&joined] { joined.clear(); });
  while (std::optional<py::object> item = stream->next()) {
    std::string y = to_utf8(*item);
    Json content;
    if (list) {
      if (y.rfind("data:", 0) == 0) y = strip_space(y.substr(5));
      if (y.empty() || y == "[DONE]") continue;
      content = answer_content(Json::parse(y));
    } else {
      content = Json::parse(y).at("message").at("content");
    }
    joined += content.is_string() ? content.get<std::string>() : dumps_kept(content);
  }
  return joined;
}

std::unique_ptr<LazySequence> make_gpt_stream(StreamArgs args, std::function<void()> on_attempt) {
  return std::make_unique<GptStream>(std::move(args), std::move(on_attempt));
}

}  // namespace vexto::llm
