// The outside task store `mydb`, called through the host. Each call takes
// the GIL itself; host errors come back as pybind11::error_already_set.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace vexto::llm {

pybind11::module_ task_store();

// The store's module-level names that the client reads when present: a
// number (`max_tokens`) or a model name (`model`); `fallback` otherwise.
pybind11::object task_store_number(const char* name, pybind11::object fallback);
std::string task_store_text(const char* name, const std::string& fallback);

pybind11::object load_task(const pybind11::object& task_id);
bool cancelled_task(const pybind11::object& task_id);
void save_stream_debug(const pybind11::object& task_id, const std::string& url, const std::string& text);

struct HistoryRecord {
  pybind11::object task_id, user_id, corp_id;
  std::string url, body, answer;
  double start = 0, end = 0;
  long long input_tokens = 0, output_tokens = 0;
};
void save_gpt_history(const HistoryRecord& record);

}  // namespace vexto::llm
