// The chat-completion calls of mygpt and their bindings.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "core/host_path.h"

namespace vexto::llm {

// get_chunk and get_response_stream_generate_from_llama.
void bind_chat_calls_early(pybind11::module_& m);
// gpt_stream, gpt_stream_json, gpt_api2, gpt_img and gpt_api.
void bind_chat_calls(pybind11::module_& m);

// The arguments of gpt_api, as the host passed them.
struct ApiArgs {
  pybind11::object question, model, keyword, ntimeout, task_id, temperature, top_k, top_p, max_tokens, user_id,
      corp_id, base64_image;
};

// gpt_api. GIL held.
pybind11::object gpt_api(const ApiArgs& args);

// The task's prompt budget in characters (get_chunk). GIL held.
long long get_chunk(pybind11::object task_id);

// gpt_api(question, task_id=task_id, base64_image=base64_image), the other
// arguments at their defaults. GIL held.
pybind11::object gpt_api_call(pybind11::object question, pybind11::object task_id, pybind11::object base64_image);

// The image question: the stored image at `image_path` as a JPEG beside the
// question. GIL held.
pybind11::object gpt_img(pybind11::object task_id, pybind11::object question, const HostPath& image_path);

// The page evaluation's question: gpt_api(question, task_id=task_id) with the
// other arguments at their defaults. Thread-safe; callable with or without
// the GIL (it releases it while waiting on the network).
std::string gpt_api2(const std::string& question, const std::string& task_id);

}  // namespace vexto::llm
