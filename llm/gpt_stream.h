// The streamed chat completion gpt_stream: a lazy sequence of answer lines.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

#include "core/lazy_sequence.h"

namespace vexto::llm {

struct StreamArgs {
  pybind11::object question, repetition_penalty, no_repeat_ngram_size, model, task_id, task_num, startnum, bnothink,
      temperature, top_k, top_p, max_length, max_tokens, user_id, corp_id, base64_image;
  // gpt_stream_json: the question about `document` in the light of
  // `history` (task_num holds its `num`).
  bool about_document = false;
  pybind11::object history{}, document{};
};

// One gpt_stream call; nothing runs before its first next().
// `on_attempt` runs at the start of every attempt: the lines yielded after
// it belong to that attempt's answer.
std::unique_ptr<LazySequence> make_gpt_stream(StreamArgs args, std::function<void()> on_attempt = {});

// The answer a gpt_stream call delivers, joined: for a list question the
// server's lines (their "data:" prefix, blank and "[DONE]" lines dropped)
// through the answer extraction, otherwise the content of each answer
// line. Only the last attempt's answer counts. Errors reach the caller.
// GIL held.
std::string joined_stream_answer(StreamArgs args);

}  // namespace vexto::llm
