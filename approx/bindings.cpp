// Host functions of vexto_line and myapprox: approximate containment and its
// memoised text steps. Each module copy gets its own locks and memos.
#include <pybind11/pybind11.h>

#include "approx/containment.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "segment/host_words.h"

namespace py = pybind11;

namespace vexto::approx {
namespace {

constexpr const char* kPreprocessDoc = "文本预处理：清洗特殊字符，统一格式";
constexpr const char* kCutDoc = "使用jieba进行分词，并过滤停用词";
constexpr const char* kScoreDoc =
    "\n    改进的匹配分数计算\n    参数:\n        query_words: 查询词列表\n        window_words: 窗口词列表\n"
    "    返回:\n        匹配分数(0-1)\n    ";
constexpr const char* kContainedDoc =
    "\n    最终版近似包含判断\n    \n    参数:\n        sentence: 要查找的句子\n        long_text: 大段文字\n"
    "        threshold: 匹配阈值(0-1之间)\n    \n    返回:\n        bool: 是否近似包含\n    ";

void check_str(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be str, not " + Py_TYPE(value.ptr())->tp_name);
  }
}

std::u32string text_arg(py::handle value, const char* name) {
  check_str(value, name);
  return to_u32(value);
}

// The code points of a host str, valid while `value` lives: its own storage
// when it holds four bytes per character, else a copy into `buffer`, whose
// storage is reused. Page texts are long and passed again and again.
std::vector<std::u32string> words_arg(py::handle value, const char* name) {
  std::vector<std::u32string> words;
  for (py::handle w : py::iter(value)) {
    if ((words.size() & 0x3FF) == 0) poll_host_signals();  // lists of millions of words
    words.push_back(text_arg(w, name));
  }
  return words;
}

py::object contained_result(const Containment& r, py::handle sentence, py::handle threshold) {
  py::object score;
  py::object best;
  switch (r.kind) {
    case Containment::kVerbatim:
      score = py::int_(1);
      best = py::reinterpret_borrow<py::object>(sentence);
      break;
    case Containment::kBlankFree:
      score = py::float_(0.99);
      best = py::reinterpret_borrow<py::object>(sentence);
      break;
    case Containment::kNoWindow:
      score = py::int_(0);
      best = py::str("");
      break;
    case Containment::kWindow:
      score = py::float_(r.score);
      best = to_py(r.best_match);
      break;
  }
  PyObject* contained = PyObject_RichCompare(score.ptr(), threshold.ptr(), Py_GE);
  if (contained == nullptr) throw py::error_already_set();
  return py::make_tuple(py::reinterpret_steal<py::object>(contained), score, best);
}

void bind_containment(py::module_& m) {
  // Lives as long as the process, as the module's locks and memos do.
  auto* state = new ContainmentModule();
  register_containment(PyModule_GetName(m.ptr()), state);

  py::options options;
  options.disable_function_signatures();
  m.def("synchronized", &make_synchronized, py::arg("lock"));
  m.attr("cache_lock") = state->normalise_lock().object();
  // The memoised steps are plain built-ins: a memo hit costs little more
  // than the lookup.
  m.attr("preprocess_text") = segment::one_argument_builtin(
      "preprocess_text", kPreprocessDoc, "text", [state](py::handle text) { return state->host_normalised(text); }, m.attr("__name__"));
  m.attr("cache_lock2") = state->cut_lock().object();
  m.attr("jieba_cut") = segment::one_argument_builtin(
      "jieba_cut", kCutDoc, "text", [state](py::handle text) { return state->host_words(text); }, m.attr("__name__"));
  m.def(
      "calculate_match_score",
      [](py::handle query_words, py::handle window_words) {
        std::vector<std::u32string> query = words_arg(query_words, "query_words item");
        std::vector<std::u32string> window = words_arg(window_words, "window_words item");
        return match_score(query, window);
      },
      py::arg("query_words"), py::arg("window_words"), kScoreDoc);
  m.def(
      "is_approximately_contained",
      [state](py::handle sentence, py::handle text, py::handle threshold) {
        std::u32string s = text_arg(sentence, "sentence");
        check_str(text, "text");
        release_deferred();
        thread_local std::u32string buffer;
        std::u32string_view t = segment::host_code_points(text.ptr(), buffer);
        Containment result;
        {
          vexto::HostGilRelease release;
          result = state->contains(s, t);
        }
        return contained_result(result, sentence, threshold);
      },
      py::arg("sentence"), py::arg("text"), py::arg("threshold") = 0.6, kContainedDoc);
}

const BindingRegistrar kLine("vexto_line", 10, bind_containment);
const BindingRegistrar kCarried("myapprox", 10, bind_containment);

}  // namespace
}  // namespace vexto::approx
