// The answer cache in the SQL table halvek_tasks.gpt_cache, reached through
// the task store's connection. Failures are reported, never raised.
#pragma once

#include <optional>
#include <string>

namespace vexto::llm {

bool save_gpt_cache(const std::string& url, const std::string& model, const std::string& content,
                    const std::string& response_text);

std::optional<std::string> load_gpt_cache(const std::string& url, const std::string& model,
                                          const std::string& content);

}  // namespace vexto::llm
