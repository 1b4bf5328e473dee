/*
 * Carries one question from an AskProfile to its result, either over the streaming path or through
 * a loop of blocking posts. The profile's callbacks build the prompt and turn the received text
 * into the result, so what differs between questions stays out of the procedure. Each blocking
 * attempt builds the prompt and body anew and chooses a server again. Failures travel as
 * exceptions to after_failure, which reads the attempt's recorded status and parse flag and
 * decides between a final result and another round.
 */
#include "llm/ask/ask_transport.h"

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/json_read.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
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

constexpr double kReadTimeout = 3600.05;

// The blocking calls' read limit: 3600.05 s, or stream_timeout of section
// start when that section also has analysis.
double read_timeout() {
  if (!config_find("start", "analysis")) return kReadTimeout;
  return float_setting("start", "stream_timeout").value_or(kReadTimeout);
}

// A value that is not text is given as its JSON, so a null model name reads "null" instead of
// throwing.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : dumps_kept(value); }

// The prompt, a failure to build it being one no retry can mend.
std::string blocking_prompt(const AskProfile& p) {
  try {
    return p.prompt();
  } catch (py::error_already_set& e) {
    // Interrupts and exits must keep their own type, or the failure loop would take them for a
    // failed prompt.
    if (!is_ordinary_failure(e)) throw;
    throw PermanentFailure(failure_text(e));
  } catch (const py::builtin_exception& e) {
    // The type_error that pybind11 code throws is a C++ exception apart from error_already_set, so
    // it needs its own clause to be wrapped alike.
    throw PermanentFailure(e.what());
  }
}

// The status line's short form, as the HTTP client prints a response.
std::string response_form(long status) {
  // Every attempt starts from status 0, so 0 means that it failed before a response status was
  // recorded.
  return status == 0 ? "None" : "<Response [" + std::to_string(status) + "]>";
}

class AskCall {
 public:
  explicit AskCall(AskProfile p) : p_(std::move(p)) {}

  py::object blocking() {
    // Without section model nothing can be asked: the lookup error, as for
    // every call of the client.
    require_model_section();
    if (p_.before_attempts) p_.before_attempts(p_);
    long failed = 0;
    while (true) {
      // Cleared each round, so that after_failure does not judge this attempt by the status or
      // parse flag of the one before.
      status_ = 0;
      parsed_ = false;
      try {
        return attempt();
      } catch (py::error_already_set& e) {
        // error_already_set is itself a std::exception, so this clause must stand before the
        // general one, or interrupts would be retried.
        if (!p_.single_attempt && !is_ordinary_failure(e)) throw;  // interrupts and exits pass
        if (std::optional<py::object> end = after_failure(e, ++failed)) return *end;
      } catch (const std::exception& e) {
        if (std::optional<py::object> end = after_failure(e, ++failed)) return *end;
      }
    }
  }

 private:
  std::optional<py::object> after_failure(const std::exception& e, long failed) {
    if (p_.single_attempt) {
      say({response_form(status_)});
      // A failure after the JSON was parsed, as in the answer rule, gives empty text; an earlier
      // one, such as a body that is not JSON, gives the fallback.
      return py::object(utf8_to_py(parsed_ ? "" : p_.fallback));
    }
    report_error(__LINE__, failure_text(e), /*flush=*/false);
    if (!may_retry(e, failed)) return p_.exhausted;
    pause_between_attempts();
    return std::nullopt;
  }

  py::object attempt() {
    // T2, T3
    std::string prompt = blocking_prompt(p_);
    Json body = Json::object();
    body["model"] = config_value("model", "name");
    body["stream"] = false;
    // An extra field can replace model or stream, set above, but not messages, which is set
    // afterwards.
    for (const auto& [key, value] : p_.extra_body_fields) body[key] = value;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", prompt}}});
    if (p_.trace_body) {
      say({host_from_json(body)});
      say({dumps_kept(body)});
    }
    // T4, T5
    std::optional<std::string> authorization = config_find("model", "authorization");
    std::string url = config_value("model", "url");
    say({url, printed_headers(authorization)});
    choose_server_and_token(url, authorization, body, std::nullopt);
    // T11: the store's model name when it has one, else the body's.
    say({task_store_text("model", text_of(body["model"])), text_of(body["model"]), url,
         printed_headers(authorization)});
    // T6
    apply_thinking_quirks(body);
    if (p_.drops_sampling ? p_.drops_sampling(body) : body_model_words(body)) drop_sampling_members(body);
    // T7
    std::unique_ptr<ChatTransfer> transfer =
        post_chat(url, authorization, dumps_kept(body), read_timeout(), p_.use_proxies);
    std::string text;
    {
      HostGilRelease nogil;
      text = transfer->read_rest();
    }
    status_ = transfer->status();
    // T8
    if (status_ != 200) {
      // Marked before the policy is looked at, so kRecord marks the server too, and then goes on
      // to parse the body despite the status.
      mark_server_failed(url);
      if (p_.status_policy == AskProfile::Status::kRecordAndRaise) {
        throw std::runtime_error("HTTP Error " + std::to_string(status_));
      }
    } else if (text.empty() && p_.status_policy == AskProfile::Status::kRecordAndRaise) {
      throw std::runtime_error("HTTP Empty " + std::to_string(status_) + " " + url);
    }
    // T9
    Json line_json = json_loads_strict(text);
    parsed_ = true;
    std::string answer = piece_of(line_json);
    return p_.answer_rule(answer);
  }

  AskProfile p_;
  long status_ = 0;
  bool parsed_ = false;
};

}  // namespace

// The match is case-sensitive: deepseek and Deepseek count, DEEPSEEK does not. The body must
// already hold a model member, since a const read cannot add one.
bool body_model_words(const Json& body) {
  std::string model = text_of(body["model"]);
  return model.find("deepseek") != std::string::npos || model.find("Deepseek") != std::string::npos ||
         model.find("default") != std::string::npos;
}

py::object ask_transport(AskProfile profile) {
  // T1
  require_chat_sections();
  if (config_find("start", "analysis") == std::optional<std::string>("stream")) {
    std::string prompt = profile.prompt();
    // The values meet the members of StreamArgs by position, so a member added or moved there
    // shifts them here.
    StreamArgs s{utf8_to_py(prompt), py::float_(1.0), py::int_(3), py::str(""), py::str(""), py::int_(0),
                 py::int_(0), py::bool_(true), py::int_(0), py::int_(1), py::int_(1), py::int_(0), py::int_(0),
                 py::int_(0), py::int_(0), py::str("")};
    // Of the profile, this path uses only prompt and stream_rule; the retry, fallback and status
    // settings belong to the blocking path.
    return profile.stream_rule(joined_stream_answer(std::move(s)));
  }
  return AskCall(std::move(profile)).blocking();
}

}  // namespace vexto::llm
