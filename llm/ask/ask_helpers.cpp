// The question helpers keyword_ask, keyword_ask2, judge_ask, answer_ask and
// llama_ask: fixed tender-expert prompts put through the ask transport.
#include "llm/ask/ask_helpers.h"

#include <variant>

#include "core/unicode.h"
#include "llm/answer_text.h"
#include "llm/ask/ask_transport.h"
#include "llm/settings.h"
#include "llm/task_store.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

// The prompt joined from literals and the caller's texts, as the host's
// "+" joins them (a value that is not text is a TypeError).
std::string join_prompt(std::initializer_list<std::variant<const char*, py::handle>> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (const char* const* literal = std::get_if<const char*>(&part)) {
      out += *literal;
      continue;
    }
    py::handle value = std::get<py::handle>(part);
    if (!PyUnicode_Check(value.ptr())) {
      throw py::type_error(std::string("can only concatenate str (not \"") + Py_TYPE(value.ptr())->tp_name +
                           "\") to str");
    }
    out += to_utf8(value);
  }
  return out;
}

py::object as_text(const std::string& text) { return utf8_to_py(text); }

// The blocking answer of the keyword questions: the think cut, then the
// text between the first two full-width colons, then between the first
// two ASCII colons.
py::object keyword_cut(const std::string& answer) {
  std::string cut = cut_between(answer, "</think>", true);
  cut = cut_between(cut, "：", false);
  cut = cut_between(cut, ":", false);
  return utf8_to_py(cut);
}

// judge_ask's rule on the positions (in characters) of four words.
py::object judgement(const std::string& answer) {
  std::u32string a = utf8_to_u32(answer);
  auto index = [&a](const std::u32string& word) -> long {
    size_t at = a.find(word);
    return at == std::u32string::npos ? -1 : static_cast<long>(at);
  };
  long yes = index(U"是");
  bool result = (yes == 0 || yes == 1) && index(U"不") < 0 && !(index(U"未") > 0 && index(U"提供") > 0);
  return py::bool_(result);
}

py::object think_cut(const std::string& answer) { return utf8_to_py(cut_between(answer, "</think>", true)); }

AskProfile retrying(std::function<std::string()> prompt) {
  AskProfile p;
  p.prompt = std::move(prompt);
  p.stream_rule = as_text;
  return p;
}

py::object keyword_ask(py::object question) {
  AskProfile p = retrying([question] {
    return join_prompt({"你是一个招投标方面的专家，想要在一个文档中搜索定位到此问题：“", question,
                        "”的相关位置，请找出最可能的两个关键字（直接返回关键字，中文逗号分割，不要加入其他文字）/no_think"});
  });
  p.status_policy = AskProfile::Status::kRecord;
  p.answer_rule = keyword_cut;
  return ask_transport(std::move(p));
}

py::object keyword_ask2(py::object doc, py::object question) {
  AskProfile p = retrying([doc, question] {
    return join_prompt({"你是一个招投标方面的专家，<正文>", doc, "</正文>根据文本中的内容，回答此问题：“", question,
                        "”，判断是否通过（只返回是/否）。/no_think"});
  });
  p.answer_rule = keyword_cut;
  // The second half reads the store's model name; without one, the body's.
  p.drops_sampling = [](const Json& body) {
    std::string model = body["model"].is_string() ? body["model"].get<std::string>() : dumps_kept(body["model"]);
    return model.find("deepseek") != std::string::npos ||
           task_store_text("model", model).find("Deepseek") != std::string::npos;
  };
  return ask_transport(std::move(p));
}

py::object judge_ask(py::object vv, py::object question) {
  AskProfile p = retrying([vv, question] { return join_prompt({vv, "\n\n是否可以回答问题（是/否）：", question}); });
  p.stream_rule = judgement;
  p.answer_rule = judgement;
  p.exhausted = py::bool_(false);
  return ask_transport(std::move(p));
}

py::object answer_ask(py::object /*vv*/, py::object question) {
  AskProfile p = retrying([question] {
    return join_prompt({"你是一个招投标方面的专家，尝试模拟回答或者生成如下问题的相关性问题：", question,
                        "，务必返回一些假设性的答案和相关性的问题(不包含具体数量和时间)不能不回答"});
  });
  p.answer_rule = think_cut;
  return ask_transport(std::move(p));
}

py::object llama_ask(py::object vv) {
  AskProfile p;
  p.prompt = [vv] { return join_prompt({vv}); };
  p.stream_rule = as_text;
  p.answer_rule = as_text;
  p.use_proxies = false;
  p.status_policy = AskProfile::Status::kRecord;
  p.single_attempt = true;
  p.fallback = "系统繁忙";
  p.trace_body = true;
  // T12: the configured sampling values, once, before the attempt.
  p.before_attempts = [](AskProfile& self) {
    Json temperature = 0;
    Json repetition_penalty = 1.0;
    if (std::optional<double> v = float_setting("model", "repetition_penalty")) repetition_penalty = *v;
    if (std::optional<double> v = float_setting("model", "temperature")) temperature = *v;
    self.extra_body_fields = {{"do_sample", false}, {"temperature", temperature}, {"top_k", 1},
                              {"top_p", 1},         {"repetition_penalty", repetition_penalty},
                              {"presence_penalty", 0.0}};
  };
  return ask_transport(std::move(p));
}

}  // namespace

void bind_ask_helpers(py::module_& m) {
  m.def("keyword_ask", &keyword_ask, py::arg("question"));
  m.def("keyword_ask2", &keyword_ask2, py::arg("doc"), py::arg("question"));
  m.def("judge_ask", &judge_ask, py::arg("vv"), py::arg("question"));
  m.def("answer_ask", &answer_ask, py::arg("vv"), py::arg("question"));
  m.def("llama_ask", &llama_ask, py::arg("vv"));
}

}  // namespace vexto::llm
