// The request recipe every chat-completion call shares: model choice,
// per-task configuration, budget cut, server and token choice, model
// quirks, cache key and the POST itself.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "core/json_writer.h"
#include "llm/chat_transfer.h"

namespace vexto::llm {

// Section model's name and server list for the call's model selector.
struct ModelChoice {
  std::string model;
  std::string url;
};
ModelChoice choose_model(const std::optional<std::string>& selector);

// The text of a host str, nullopt for anything else.
std::optional<std::string> text_or_none(pybind11::handle value);

// The JSON value a question takes as message content: a tuple goes out as
// a list; what the host's json.dumps refuses (bytes) is a PermanentFailure
// with its text. GIL held.
Json question_content(pybind11::handle question);

// The section-model override of `key` as a float, or `fallback`.
Json model_override(const char* key, Json fallback);

// Removes U+200B..U+200F.
std::u32string without_zero_width(const std::u32string& text);

// The last `budget` elements, as the host's slice [-budget:] gives them.
std::u32string tail(const std::u32string& text, long long budget);

// The fields a task's configuration may replace.
struct TaskTarget {
  std::string url;
  std::string model;
  long long nchunk1 = 0;
  std::optional<std::string> authorization;
  pybind11::object user_id;
  pybind11::object corp_id;
};

// A task's model file "./model/<modelid>/conf.<templateid>" when it exists
// and counts (model, url, nchunk and password present; the first three not
// ""). Ids that are not plain names mean no file. Throws for an unreadable
// file, bad JSON or ids that are not text. GIL held.
std::optional<Json> read_model_conf(pybind11::handle model_id, pybind11::handle template_id);

// int() of a ModelConf or section value: number (truncated) or decimal text.
long long budget_value(const Json& value);

// The per-task configuration and the test tenant: load_task, ModelConf,
// section test. Returns false after reporting a failure; what was set
// before the failure stays. GIL held.
bool apply_task_config(const pybind11::object& task_id, TaskTarget& target, bool print_record = true);

// Cuts the first message's content to its last `budget` characters (text)
// or items (list) in `messages`, or in the caller's own list.
void cut_first_content(Json& messages, long long budget);
void cut_first_content(pybind11::handle question_list, long long budget);

// The server chosen for an earlier attempt and the token sent to it.
struct ServerToken {
  std::string url;
  std::optional<std::string> authorization;
  std::optional<std::string> item_model;
};

// Narrows a server list to one server and `authorization` to that server's
// token, setting body "model" for a "name:token" item; a single server gets
// the value as configured. Shapes that would send the whole value, other
// servers' groups in it, to one server are refused: several ";" groups that
// do not pair with the servers, and a chosen item with more than one ":".
// `previous` repeats an earlier attempt's choice for the same server.
// Writes the choice's diagnostic lines. GIL held.
ServerToken choose_server_and_token(std::string& url, std::optional<std::string>& authorization, Json& body,
                                    const std::optional<ServerToken>& previous);

// The thinking switches and the sampling members some models refuse.
void apply_model_quirks(Json& body);
// Its two halves: the thinking switches, and dropping the six sampling
// members (the ones present).
void apply_thinking_quirks(Json& body);
void drop_sampling_members(Json& body);

// The serialised body with its model member naming `model`.
std::string cache_key_text(const std::string& body_text, const Json& body, const std::string& model);

// The printed header map, Authorization left out.
std::string printed_headers();
// The printed header map with the Authorization value masked when present.
std::string printed_headers(const std::optional<std::string>& authorization);

// Posts `body_text` to `url` and waits for the status line, with the GIL
// released. Throws HttpError when the transfer fails, PermanentFailure (the
// host's UnicodeEncodeError text) for a body holding a lone surrogate.
std::unique_ptr<ChatTransfer> post_chat(const std::string& url, const std::optional<std::string>& authorization,
                                        const std::string& body_text, double read_timeout,
                                        bool use_proxies = true);

// Python's str.strip() of ASCII whitespace and the other code points the
// host counts as white space.
std::string strip_space(std::string_view text);

// The next body line as text; throws for bytes that are not UTF-8. Waits
// with the GIL released.
bool next_text_line(ChatTransfer& transfer, std::string& line);

// Whether a failed attempt may be followed by another: not after a
// permanent failure, nor once the configured attempt bound is reached.
bool may_retry(const std::exception& e, long attempts_made);

// The configured pause between attempts, with the GIL released; an
// interrupt of the host (KeyboardInterrupt) ends it, and so does the stop
// of a batch worker (WorkStopped). GIL held.
void pause_between_attempts();

// The pause between attempts; false when the task was cancelled meanwhile.
bool pause_before_retry(const pybind11::object& task_id);

// temperature + ntemperature, keeping an integer sum integral.
Json add_numbers(const Json& a, const Json& b);

// The JSON text of a stream line: the "data:" prefix dropped, trimmed;
// nullopt for a blank line or an event-stream comment (": ping").
std::optional<std::string> event_data(const std::string& line);

// The answer piece of a parsed stream line; "" after printing the line when
// its shape has none. Throws when the piece is not text.
std::string piece_of(const Json& line_json);

// The quality rule: a JSON answer whose last member "quality" is 0.
bool is_low_quality(const std::string& answer);
std::string low_quality_block(const std::string& rejected);

}  // namespace vexto::llm
