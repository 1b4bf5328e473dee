// get_deny_line: raw slices of the document asked for the lines unrelated
// to a question, the answered positions looked up in the page map; and the
// map's two host functions.
#include <pybind11/pybind11.h>

#include <optional>

#include "core/host_signals.h"
#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "llm/chat_calls.h"
#include "page/linelocators/page_map.h"
#include "page/locators/chunked_question.h"
#include "page/locators/host_question.h"
#include "page/locators/question_recipe.h"
#include "page/structure/host_sentences.h"
#include "page/structure/sentence_numbering.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char32_t* kRole = U"你一个是招投标文件评审专家，<内容>\n";
// Characters set aside for the role line when the slices are measured. The number is fixed and not
// read from kRole, so a change to kRole leaves the slice borders where they are.
constexpr long kMeasuredRole = 18;  // "你一个是招标文件评审专家，<内容>\n"
constexpr const char32_t* kInstruction =
    U"\n</问题>\n请根据问题在内容中进行查找，返回与问题无关的连续正整数行号范围（\\d+表示行号,由纯正整数组成的行号，返回页号必须为正整数，"
    U"返回n-m这种格式，不要找成章节号），可以多个，从小到大排序，（逗号分割，不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，禁止½，"
    U"禁止中文，禁止英文，禁止换行）";

// Turns the map's C++ exceptions into the host's: std::out_of_range becomes IndexError, the rest
// ValueError. Being noreturn, it lets page_numbers end in a catch block without a return value.
[[noreturn]] void raise_host(const std::exception& e) {
  if (dynamic_cast<const std::out_of_range*>(&e)) throw py::index_error(e.what());
  throw py::value_error(e.what());
}

// Each slice takes two pulls: the first asks and hands out the answer with ":" added, the second
// hands out its pages. The page list joins accumulated_ one pull later, with a comma in front. Two
// slices with the pages "2,3" and "" thus end in the completion value ",2,3,".
class UnrelatedLines : public LazySequence {
 public:
  UnrelatedLines(py::object task_id, py::object content, py::object qq, bool bformat)
      : task_id_(std::move(task_id)), content_(std::move(content)), qq_(std::move(qq)), bformat_(bformat) {
    set_completion_value(py::str(""));
  }

  std::optional<py::object> next() override {
    if (over_) return std::nullopt;
    if (!started_) {
      over_ = true;  // the chat settings first: a generator that raised is over
      llm::require_chat_sections();
      over_ = false;
    }
    try {
      if (!started_) {
        started_ = true;
        if (!start()) return finish();
      }
      if (answer_) {
        std::u32string answer = std::move(*answer_);
        // Dropped before the mapping, so an answer that cannot be read is not mapped again by a
        // later pull.
        answer_.reset();
        // An empty answer names no line; the next slice follows.
        pages_ = host_strip(answer).empty() ? U"" : map_.pages_of(answer);
        return py::object(to_py(*pages_));
      }
      if (pages_) {
        accumulated_ += U"," + *pages_;
        pages_.reset();
      }
      if (i_ >= questions_) return finish();
      std::u32string chunk = py_slice(content_text_, i_ * budget_, (i_ + 1) * budget_);
      ++i_;
      answer_ = utf8_to_u32(llm::gpt_api2(u32_to_utf8(kRole + chunk + tail_), task_text_));
      return py::object(to_py(*answer_ + U":"));
    } catch (...) {
      VEXTO_REPORT_FAILURE();
    }
    return finish();
  }

  // Does not publish accumulated_: unless finish() ran before, the completion value stays the
  // empty text set at construction.
  void close() override { over_ = true; }

 private:
  bool start() {
    // The map comes first, so a bad page line raises before the question is prepared or anything
    // is asked.
    try {
      map_ = page_map_of(numbered_sentences(content_, NumberingWay::kHtml));
    } catch (const RangeTextError& e) {
      raise_host(e);
    } catch (const std::out_of_range& e) {
      raise_host(e);
    }
    RecipeVariant variant;
    variant.keep_result_letter = variant.keep_json = true;
    std::u32string r = host_question_cut(qq_, bformat_, variant);
    if (r.empty()) return false;
    tail_ = std::u32string(U"\n</内容>\n<问题>\n") + r + kInstruction;
    content_text_ = text_arg(content_, "content");
    budget_ = page_global("nchunk").cast<long>() - static_cast<long>(tail_.size()) - kMeasuredRole;
    // Integer division by zero is undefined in C++, so the host's own error is raised before the
    // quotient below is taken.
    if (budget_ == 0) {
      PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
      throw py::error_already_set();
    }
    // A text of 2500 characters with a budget of 1000 gives three slices, the last of 500. An
    // exact multiple such as 2000 also gives three, the last one empty. With a negative budget the
    // quotient is zero or less, so at most one question is asked.
    questions_ = static_cast<long>(content_text_.size()) / budget_ + 1;
    task_text_ = std::string(py::str(task_id_));
    return true;
  }

  std::optional<py::object> finish() {
    over_ = true;
    set_completion_value(to_py(accumulated_));
    return std::nullopt;
  }

  py::object task_id_, content_, qq_;
  bool bformat_;
  bool started_ = false, over_ = false;
  PageMap map_;
  std::u32string tail_, content_text_, accumulated_;
  std::string task_text_;
  long budget_ = 0, questions_ = 0, i_ = 0;
  std::optional<std::u32string> answer_;  // the answer handed out, mapped at the next pull
  std::optional<std::u32string> pages_;   // the page list handed out, added at the next pull
};

std::vector<std::u32string> host_lines(py::handle text_lines) {
  std::vector<std::u32string> lines;
  for (py::handle item : py::iter(text_lines)) {
    // A non-string item raises the AttributeError that calling startswith on it would give in
    // Python. All items are read before the map is built, so this error comes ahead of one for a
    // bad page line earlier in the list.
    if (!PyUnicode_Check(item.ptr())) {
      throw py::attribute_error(std::string("'") + Py_TYPE(item.ptr())->tp_name +
                                "' object has no attribute 'startswith'");
    }
    lines.push_back(to_u32(item));
  }
  return lines;
}

py::dict create_page_mapping(py::handle text_lines) {
  PageMap map;
  try {
    map = page_map_of(host_lines(text_lines));
  } catch (const RangeTextError& e) {
    raise_host(e);
  } catch (const std::out_of_range& e) {
    raise_host(e);
  }
  py::dict out;
  for (const PageMap::Page& p : map.pages()) {
    // A list created by size starts with empty slots, so the loop must fill each one before the
    // list reaches the host.
    py::list positions(p.positions.size());
    for (size_t i = 0; i < p.positions.size(); ++i) positions[i] = py::int_(p.positions[i]);
    out[py::int_(p.number)] = positions;
  }
  return out;
}

py::str page_numbers(py::handle input_str, py::handle page_mapping) {
  std::u32string input = text_arg(py::reinterpret_borrow<py::object>(input_str), "input_str");
  PageMap map;
  for (auto [page, positions] : py::reinterpret_borrow<py::dict>(page_mapping)) {
    // Polled once per page, so that an interrupt can get through while a large mapping is read.
    poll_host_signals();
    for (py::handle pos : positions) map.add(page.cast<int64_t>(), pos.cast<int64_t>());
  }
  try {
    return to_py(map.pages_of(input));
  } catch (const RangeTextError& e) {
    raise_host(e);
  }
}

void bind_deny_line(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "get_deny_line",
      [](py::object task_id, py::object, py::object content, py::object, py::object, py::object qq,
         py::object bformat) {
        // The three unnamed arguments are accepted and ignored. This call only builds the
        // sequence; numbering and questions wait for the first pull.
        return make_lazy_sequence(std::make_unique<UnrelatedLines>(task_id, content, qq, host_truth(bformat)));
      },
      py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"), py::arg("qq"),
      py::arg("bformat") = false);
}

void bind_page_mapping(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("create_page_mapping_from_text", &create_page_mapping, py::arg("text_lines"));
  m.def("get_page_numbers_advanced", &page_numbers, py::arg("input_str"), py::arg("page_mapping"));
}

const BindingRegistrar kDenyLine("vexto_page", 307, bind_deny_line);
const BindingRegistrar kPageMapping("vexto_page", 311, bind_page_mapping);

}  // namespace
}  // namespace vexto::page
