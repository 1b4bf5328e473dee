// The LLM similarity request: the prompt for a page pair, one blocking
// chat-completion POST, and the JSON array dug out of the answer.
#pragma once

#include <pybind11/pybind11.h>

namespace vexto::similarity {

// The module whose `os` (the storage facade) gives the environment.
void set_similarity_module(pybind11::handle module);

// The prompt text for two PageSpan records.
pybind11::str build_llm_similarity_prompt(pybind11::handle page1, pybind11::handle page2);

// The JSON array in an answer text (fences and surrounding prose allowed),
// or an empty list.
pybind11::list extract_json_array(pybind11::handle text);

// The request's settings as the caller gave them (None where not given).
struct LlmRequestOptions {
  pybind11::object api_url = pybind11::none();
  pybind11::object api_key = pybind11::none();
  pybind11::object model = pybind11::none();
  pybind11::object timeout = pybind11::int_(60);
  pybind11::object max_tokens = pybind11::int_(512);
  pybind11::object temperature = pybind11::float_(0.7);
  pybind11::object top_p = pybind11::float_(0.8);
};

// Sends the request for a page pair and returns the answer's array.
// Raises ValueError when no endpoint or key is configured, RuntimeError
// (the transport's or the parser's error as its cause) when the exchange or
// the JSON fails; a body that is not UTF-8 raises UnicodeDecodeError.
pybind11::object call_llm_similarity(pybind11::handle page1, pybind11::handle page2, const LlmRequestOptions& options);

// The options from keyword arguments, refused as the host refuses unknown
// or repeated ones.
LlmRequestOptions llm_options_from_kwargs(const pybind11::dict& kwargs);

}  // namespace vexto::similarity
