// The one-shot question procedure the question helpers share: stream
// switch, body, headers, server and token choice, model quirks, post,
// status check, answer extraction and the failure loop.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_writer.h"

namespace vexto::llm {

struct AskProfile {
  // The user message; throws when the helper's arguments cannot make one
  // (in stream mode that reaches the caller, in blocking mode it ends the
  // call as a failure no retry can mend).
  std::function<std::string()> prompt;
  // Members placed between "stream" and "messages".
  std::vector<std::pair<std::string, Json>> extra_body_fields;
  // Whether the model quirks drop the sampling members; empty: the body's
  // model names deepseek, Deepseek or default.
  std::function<bool(const Json& body)> drops_sampling;
  bool use_proxies = true;
  enum class Status { kRecord, kRecordAndRaise } status_policy = Status::kRecordAndRaise;
  // The result made of the joined streamed text, and of the answer text.
  std::function<pybind11::object(const std::string&)> stream_rule, answer_rule;
  // Blocking mode: retry with the pause (up to the client's bound, then
  // `exhausted`), or one attempt whose failure returns `fallback` after a
  // trace line naming the response.
  bool single_attempt = false;
  pybind11::object exhausted = pybind11::str("");
  std::string fallback;
  // A helper's own step run once before the blocking attempts (sampling
  // values); its errors reach the caller.
  std::function<void(AskProfile&)> before_attempts;
  // Trace the body before posting (as text and as JSON).
  bool trace_body = false;
};

// Runs the procedure. GIL held; released while waiting on the network and
// during pauses.
pybind11::object ask_transport(AskProfile profile);

// The common form of the sampling-drop test.
bool body_model_words(const Json& body);

}  // namespace vexto::llm
