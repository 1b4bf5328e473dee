#include "llm/answer_cache.h"

#include <pybind11/pybind11.h>

#include "core/host_gil.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_text.h"
#include "llm/diag_line.h"
#include "llm/task_store.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

constexpr const char* kInsert =
    "INSERT INTO halvek_tasks.gpt_cache (url, model, content_length, content_md5, factor_name, response_text) "
    "VALUES (%(url)s, %(model)s, %(content_length)s, %(content_md5)s, %(factor_name)s, %(response_text)s)";
constexpr const char* kQuery =
    "SELECT response_text FROM halvek_tasks.gpt_cache WHERE model = %(model)s AND content_md5 = %(content_md5)s "
    "AND factor_name = %(factor_name)s ORDER BY created_at DESC LIMIT 1";

struct Identity {
  std::string md5;
  size_t length;
  std::string factor;
};

Identity identify(const std::string& content) {
  std::u32string text = utf8_to_u32(content);
  return {getmd5(content), text.size(), u32_to_utf8(factor_key(text))};
}

void cache_line(const char* label, const std::string& model, const Identity& id, const std::string& url,
                bool wide_gap = false) {
  say({std::string(label) + model, id.md5, id.length, std::string(wide_gap ? " " : "") + id.factor, url});
}

// Runs `work(client)` inside the task store's connection scope.
template <class Work>
auto with_connection(Work&& work) {
  py::object scope = task_store().attr("get_ch_connection")();
  py::object client = scope.attr("__enter__")();
  try {
    auto result = work(client);
    scope.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
  } catch (py::error_already_set& e) {
    scope.attr("__exit__")(e.type(), e.value(), e.trace());
    throw;
  } catch (...) {
    scope.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
}

// The guards of the two operations: a failure is reported and gives false
// (save) or no answer (look-up).
template <class Work>
bool save_guarded(Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    report_error(__LINE__, failure_text(e));
    return false;
  }
}

template <class Work>
std::optional<std::string> load_guarded(Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    std::string text = failure_text(e);
    report_error(__LINE__, text);
    say({"加载缓存失败: " + text});
    return std::nullopt;
  }
}

bool save_row(const std::string& url, const std::string& model, const std::string& content,
              const std::string& response_text) {
  if (response_text.empty()) return false;  // an empty answer is never worth serving again
  return with_connection([&](py::object& client) {
    Identity id = identify(content);
    cache_line("缓存保存: ", model, id, url);
    py::dict values;
    values["url"] = utf8_to_py(url);
    values["model"] = utf8_to_py(model);
    values["content_length"] = id.length;
    values["content_md5"] = id.md5;
    values["factor_name"] = utf8_to_py(id.factor);
    values["response_text"] = utf8_to_py(response_text);
    client.attr("execute")(kInsert, values);
    cache_line("缓存保存成功: ", model, id, url);
    return true;
  });
}

std::optional<std::string> load_row(const std::string& url, const std::string& model, const std::string& content) {
  return with_connection([&](py::object& client) -> std::optional<std::string> {
    Identity id = identify(content);
    cache_line("缓存读取: ", model, id, url);
    py::dict values;
    values["model"] = utf8_to_py(model);
    values["content_md5"] = id.md5;
    values["factor_name"] = utf8_to_py(id.factor);
    py::object rows = client.attr("execute")(kQuery, values);
    if (py::len(rows) > 0) {
      py::object first = rows[py::int_(0)];
      py::object text = first[py::int_(0)];
      cache_line("缓存命中: ", model, id, url);
      return to_utf8(text);
    }
    cache_line("缓存未命中: ", model, id, url, /*wide_gap=*/true);
    return std::nullopt;
  });
}

}  // namespace

bool save_gpt_cache(const std::string& url, const std::string& model, const std::string& content,
                    const std::string& response_text) {
  HostGilAcquire gil;
  return save_guarded([&] { return save_row(url, model, content, response_text); });
}

std::optional<std::string> load_gpt_cache(const std::string& url, const std::string& model,
                                          const std::string& content) {
  HostGilAcquire gil;
  return load_guarded([&] { return load_row(url, model, content); });
}

// The host's calls: an argument that is not text is one more failure.
bool save_gpt_cache(py::handle url, py::handle model, py::handle content, py::handle response_text) {
  return save_guarded([&] {
    return save_row(strict_utf8(url), strict_utf8(model), strict_utf8(content), strict_utf8(response_text));
  });
}

std::optional<std::string> load_gpt_cache(py::handle url, py::handle model, py::handle content) {
  return load_guarded([&] { return load_row(strict_utf8(url), strict_utf8(model), strict_utf8(content)); });
}

}  // namespace vexto::llm
