#include "page/locators/host_question.h"

#include "core/host_json.h"
#include "core/unicode.h"

namespace py = pybind11;

namespace vexto::page {

namespace {

constexpr const char32_t* kTemplateOpen = U"<问题和回答模版>";
constexpr const char32_t* kTemplateClose = U"</问题和回答模版>";
constexpr const char* kQualityQuestion = "回答的json的质量是否合格，返回0-1，存在乱码小于0.6";

}  // namespace

std::u32string template_question(std::u32string_view qq, const char32_t* key, std::u32string_view request,
                                 std::u32string_view required) {
  std::u32string q(qq);
  for (char32_t& c : q) {
    if (c == U'\'') c = U'"';
  }
  const long end = static_cast<long>(1) << 62;
  q = py_slice(q, py_find(q, kTemplateOpen) + 9, end);
  size_t last = q.rfind(kTemplateClose);
  q = py_slice(q, 0, last == std::u32string::npos ? -1 : static_cast<long>(last));
  py::module_ json = py::module_::import("json");
  py::object factor = json.attr("loads")(to_py(q).attr("strip")());
  py::dict answer;
  for (const char* k : {"factorName", "memo", "refer1", "refer2", "refer3", "cueword"}) {
    py::str name(k);
    int has = PySequence_Contains(factor.ptr(), name.ptr());
    if (has < 0) throw py::error_already_set();
    if (has) answer[name] = factor[name];
  }
  answer[to_py(key)] = to_py(request);
  answer["quality"] = kQualityQuestion;
  std::u32string encoded = to_u32(json.attr("dumps")(answer, py::arg("ensure_ascii") = false));
  std::u32string tail = py_slice(qq, py_find(qq, kTemplateClose) + 10, end);
  const std::u32string_view from = U"返回中删除memo项,项目都在问题和回答模版中,factorName,reason,source项必有";
  const std::u32string to = U"返回中删除factorName,memo项,项目都在问题和回答模版中," + std::u32string(required) + U"项必有";
  for (size_t at = tail.find(from); at != std::u32string::npos; at = tail.find(from, at + to.size())) {
    tail.replace(at, from.size(), to);
  }
  return std::u32string(kTemplateOpen) + encoded + kTemplateClose + tail;
}

bool host_truth(const py::handle& value) {
  int r = PyObject_IsTrue(value.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::u32string host_question_cut(const py::object& qq, bool bformat, const RecipeVariant& variant) {
  const std::u32string encoded = utf8_to_u32(json_dumps(json_from_host(qq), {.ensure_ascii = false}));
  if (PyUnicode_Check(qq.ptr())) {
    const std::u32string text = to_u32(qq);
    return cut_question(encoded, &text, bformat, variant);
  }
  if (bformat) {
    throw py::attribute_error(std::string("'") + Py_TYPE(qq.ptr())->tp_name + "' object has no attribute 'find'");
  }
  return cut_question(encoded, nullptr, false, variant);
}

}  // namespace vexto::page
