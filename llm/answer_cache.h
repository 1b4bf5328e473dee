// The answer cache in the SQL table halvek_tasks.gpt_cache, reached through
// the task store's connection. Failures are reported, never raised.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace vexto::llm {

bool save_gpt_cache(const std::string& url, const std::string& model, const std::string& content,
                    const std::string& response_text);

std::optional<std::string> load_gpt_cache(const std::string& url, const std::string& model,
                                          const std::string& content);

// The same for the host; an argument that is not text fails like any other
// error. GIL held.
bool save_gpt_cache(pybind11::handle url, pybind11::handle model, pybind11::handle content,
                    pybind11::handle response_text);
std::optional<std::string> load_gpt_cache(pybind11::handle url, pybind11::handle model, pybind11::handle content);

}  // namespace vexto::llm
