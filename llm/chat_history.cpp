// The chat turn with history (get_response_stream_generate_from_llama) and
// the task prompt budget (get_chunk).
#include <pybind11/pybind11.h>

#include "core/host_entry.h"
#include "core/host_json.h"
#include "core/lazy_sequence.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_text.h"
#include "llm/ask/ask_helpers.h"
#include "llm/chat_calls.h"
#include "llm/chat_request.h"
#include "llm/diag_line.h"
#include "llm/server_choice.h"
#include "llm/settings.h"
#include "llm/task_store.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

constexpr double kChatReadTimeout = 60.05;

// The answer stream of one chat turn: ChatChunkLine texts as the server
// sends them; at the end the answer joins the caller's history.
class ChatAnswerStream : public LazySequence {
 public:
  struct Turn {
    std::unique_ptr<ChatTransfer> transfer;
    py::object role, history, uid, chat_id, ntimes, task_id, user_id, corp_id;
    std::string url, body_text;
    double start = 0;
  };

  explicit ChatAnswerStream(std::shared_ptr<Turn> turn) : turn_(std::move(turn)) {}

  std::optional<py::object> next() override {
    if (finished_) return std::nullopt;
    if (!started_) {
      started_ = true;
      timestamp_ = wall_seconds();
    }
    answer_ += pending_piece_;  // the consumer asked for more: the last piece counts
    pending_piece_.clear();
    try {
      std::string line;
      while (next_text_line(*turn_->transfer, line)) {
        std::string trimmed = strip_space(line);
        if (trimmed == "data: [DONE]" || trimmed == "[DONE]") break;
        std::optional<std::string> text = event_data(line);
        if (!text) continue;
        Json object = Json::parse(*text);
        if (!object.is_object()) throw std::runtime_error("the stream line is not a JSON object");
        std::string piece = piece_of(object);
        if (auto usage = object.find("usage"); usage != object.end() && usage->is_object()) {
          if (usage->contains("prompt_tokens")) input_tokens_ = (*usage)["prompt_tokens"];
          if (usage->contains("completion_tokens")) output_tokens_ = (*usage)["completion_tokens"];
        }
        pending_piece_ = piece;
        return chunk_line(piece);
      }
    } catch (const std::exception& e) {
      report_error(__LINE__, failure_text(e));
    }
    finish();
    return std::nullopt;
  }

  void close() override { finished_ = true; }

 private:
  py::object chunk_line(const std::string& piece) {
    Json line = Json::object();
    line["role"] = json_from_host(turn_->role);
    line["style"] = "message";
    line["message"] = Json{{"content", piece}};
    std::string text = dumps_kept(line);
    std::erase(text, '\n');
    return utf8_to_py(text + "\n");
  }

  void finish() {
    finished_ = true;
    turn_->transfer.reset();
    try {
      py::dict record;
      record["role"] = turn_->role;
      record["content"] = utf8_to_py(answer_);
      record["timestamp"] = timestamp_;
      record["times"] = turn_->ntimes;
      turn_->history.attr("append")(record);
      py::object path = py::str("./history/") + turn_->uid + py::str("/") + turn_->chat_id + py::str(".pkl");
      say({path, py::len(turn_->history), record});
      py::object asyncio = py::module_::import("asyncio");
      py::object loop = asyncio.attr("new_event_loop")();
      try {
        loop.attr("run_until_complete")(task_store().attr("save_history")(path, turn_->history, record));
      } catch (...) {
        loop.attr("close")();
        throw;
      }
      loop.attr("close")();
      HistoryRecord call{turn_->task_id, turn_->user_id, turn_->corp_id, turn_->url, turn_->body_text, answer_,
                         turn_->start, wall_seconds(), token_count(input_tokens_), token_count(output_tokens_)};
      save_gpt_history(call);
    } catch (const std::exception& e) {
      report_error(__LINE__, failure_text(e));
    }
  }

  static long long token_count(const Json& value) { return value.is_number() ? value.get<long long>() : 0; }

  std::shared_ptr<Turn> turn_;
  bool started_ = false;
  bool finished_ = false;
  double timestamp_ = 0;
  std::string answer_;
  std::string pending_piece_;
  Json input_tokens_ = 0;
  Json output_tokens_ = 0;
};

// The one plain text of a turn that could not be made.
py::object failure_factory(const std::string& failure) {
  return vexto::with_host_entry(py::cpp_function([failure] {
    say({failure}, /*flush=*/true);
    std::string text = failure;
    if (failure.find("http") != std::string::npos) {
      text = failure.find("404 Client Error: Not Found for url") != std::string::npos ? "大模型不存在，是否训练没有完成？"
                                                                                      : "大模型调用失败";
    }
    auto done = std::make_shared<bool>(false);
    return make_lazy_sequence(std::make_unique<FunctionSequence>([text, done]() -> std::optional<py::object> {
      if (*done) return std::nullopt;
      *done = true;
      return py::object(utf8_to_py(text));
    }));
  }, py::name("generate")));
}

std::string status_failure(long status, const std::string& reason, const std::string& url) {
  const char* kind = status < 500 ? "Client Error" : "Server Error";
  return std::to_string(status) + " " + kind + ": " + reason + " for url: " + url;
}

py::object chat_turn(py::object message_context, py::object model_name, py::object prompt, py::object /*prompt2*/,
                     py::object role, py::object messages_history, py::object chat_id, py::object /*email*/,
                     py::object /*cid*/, py::object uid, py::object /*send_message*/, py::object /*txtmp3*/,
                     py::object /*ret*/, py::object ntimes, py::object task_id, py::object user_id,
                     py::object corp_id) {
  try {
    if (!(PyUnicode_Check(model_name.ptr()) && PyUnicode_GetLength(model_name.ptr()) == 0)) {
      message_context["model"] = model_name;
    }
    py::object first = message_context["messages"][py::int_(0)];
    first["content"] = prompt + py::str("\n") + first["content"];
    message_context["stream"] = true;
    std::optional<std::string> authorization = config_find("model", "authorization");
    std::string name = config_value("model", "name");
    std::string url = config_value("model", "url");
    say({url, printed_headers()});
    Json body = Json::object();
    body["model"] = name;
    body["stream"] = true;
    body["temperature"] = 0.7;
    body["repetition_penalty"] = 1.2;
    body["presence_penalty"] = 0.0;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", to_utf8(first["content"])}}});
    say({url, dumps_kept(body)}, /*flush=*/true);
    say({url, printed_headers()});
    choose_server_and_token(url, authorization, body, std::nullopt);
    say({model_name, body["model"].is_string() ? body["model"].get<std::string>() : dumps_kept(body["model"]), url,
         printed_headers()});
    apply_model_quirks(body);
    Json& content = body["messages"][0]["content"];
    content = u32_to_utf8(tail(utf8_to_u32(content.get<std::string>()), settings().nchunk));
    auto turn = std::make_shared<ChatAnswerStream::Turn>();
    turn->body_text = dumps_kept(body);
    turn->start = wall_seconds();
    turn->transfer = post_chat(url, authorization, turn->body_text, kChatReadTimeout);
    long status = turn->transfer->status();
    if (status != 200) {
      mark_server_failed(url);
      if (status >= 400 && status <= 599) throw std::runtime_error(status_failure(status, turn->transfer->reason(), url));
    }
    turn->role = role;
    turn->history = messages_history;
    turn->uid = uid;
    turn->chat_id = chat_id;
    turn->ntimes = ntimes;
    turn->task_id = task_id;
    turn->user_id = user_id;
    turn->corp_id = corp_id;
    turn->url = url;
    return vexto::with_host_entry(py::cpp_function(
        [turn] { return make_lazy_sequence(std::make_unique<ChatAnswerStream>(turn)); }, py::name("generate")));
  } catch (const std::exception& e) {
    std::string text = failure_text(e);
    report_error(__LINE__, text);
    return failure_factory(text);
  }
}

}  // namespace

long long get_chunk(py::object task_id) {
  long long module_budget = settings().nchunk;
  try {
    say({task_id});
    py::object task = load_task(task_id);
    if (task.is_none() || !py::bool_(task.attr("__contains__")("data"))) return module_budget;
    say({task});
    py::object data = task["data"];
    py::object model_id = data["modelid"];
    py::object template_id = data["templateid"];
    data["user_id"];
    data["corp_id"];
    std::optional<Json> conf = read_model_conf(model_id, template_id);
    return conf ? budget_value((*conf)["nchunk"]) : 64000;
  } catch (const std::exception& e) {
    report_error(__LINE__, failure_text(e));
    return module_budget;
  }
}

void bind_chat_calls_early(py::module_& m) {
  m.def("get_chunk", &get_chunk, py::arg("task_id"));
  bind_ask_helpers(m);
  m.def("get_response_stream_generate_from_llama", &chat_turn, py::arg("message_context"), py::arg("model_name"),
        py::arg("prompt"), py::arg("prompt2"), py::arg("role"), py::arg("messages_history"), py::arg("chat_id"),
        py::arg("email"), py::arg("cid"), py::arg("uid"), py::arg("send_message"), py::arg("txtmp3"),
        py::arg("ret"), py::arg("ntimes"), py::arg("task_id") = "", py::arg("user_id") = 0,
        py::arg("corp_id") = 0);
}

}  // namespace vexto::llm
