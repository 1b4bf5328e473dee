// gpt_itemss_page: which page ranges of a long document bear on a
// question, asked slice by slice through gpt_api; each slice's answer is
// handed on as it comes, and the joined answers are the sequence's result.
#include <cmath>

#include "core/json_read.h"
#include "core/lazy_sequence.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/answer_text.h"
#include "llm/chat_calls.h"
#include "llm/diag_line.h"
#include "llm/settings.h"
#include "llm/walkers/walk_common.h"
#include "llm/walkers/walkers.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

constexpr std::u32string_view kOpening = U"你一个是招投标文件评审专家，<内容>\n";
// The length the budget reserves for the opening (one character short).
constexpr long long kReservedOpening = 18;
constexpr std::u32string_view kInstruction =
    U"\n</问题>\n请根据问题在内容中进行查找，返回与问题相关的连续正整数页号范围（扩大到整块章节）（\\d+表示页号,由纯正整数组成"
    U"的页码，返回页号必须为正整数，返回n-m这种格式，不要找成章节号，数值大于第一个目录页），可以多个，尽可能准的返回相关页号(从"
    U"小到大排序），没有找到返回空（范围尽量宽，不是解释型的内容），（逗号分割，不思考，不校验，不分析，不解释，不废话，不重复，"
    U"不解析错误，禁止返回jpg,png，禁止½$等特殊符号，禁止中文，禁止英文，禁止换行）（出现逻辑错误，如重复的逗号减号或者后面的数"
    U"字小于前面的数据直接终止返回），格式如下[{\"startpage\":\"开始页号\",\"endpage\":\"结束页号\"}]";

class PageRangeQuestion : public Walk {
 public:
  PageRangeQuestion(py::object task_id, py::object content, py::object qq)
      : task_id_(std::move(task_id)), content_obj_(std::move(content)), qq_(std::move(qq)) {
    set_completion_value(py::str(""));
  }

 private:
  // The five-item error line (the text twice), flushed; the sequence ends
  // with what was answered so far.
  void report(const std::string& text) override { say({"行号", static_cast<long>(__LINE__), text, text}, /*flush=*/true); }

  std::optional<py::object> step() override {
    if (!started_) start();
    if (index_ >= slice_count_) return std::nullopt;
    long long i = index_++;
    std::u32string prompt = std::u32string(kOpening) + py_slice(content_, i * slice_, i * slice_ + slice_) + question_;
    py::dict message;
    message["role"] = "user";
    message["content"] = to_py(prompt);
    py::list messages;
    messages.append(message);
    py::object response = gpt_api({messages, py::str(""), py::str(""), py::float_(3600.05), task_id_,
                                   py::float_(0.6), py::int_(40), py::float_(0.9), py::int_(2048), py::int_(0),
                                   py::int_(0), py::str("")});
    say({response});
    std::string answer = slice_answer(to_utf8(py::str(response)));
    say({answer});
    joined_ += "\n" + answer;
    set_completion_value(utf8_to_py(joined_));
    return utf8_to_py(answer);
  }

  void start() {
    started_ = true;
    long long budget = get_chunk(task_id_);
    if (!PyUnicode_Check(qq_.ptr()) || !PyUnicode_Check(content_obj_.ptr())) {
      throw py::type_error("can only concatenate str to str");
    }
    content_ = to_u32(content_obj_);
    question_ = U"\n</内容>\n<问题>\n" + to_u32(qq_) + std::u32string(kInstruction);
    slice_ = budget - static_cast<long long>(question_.size()) - kReservedOpening;
    if (slice_ == 0) throw std::runtime_error("division by zero");
    double ratio = static_cast<double>(content_.size()) / static_cast<double>(slice_);
    say({static_cast<long long>(content_.size()), budget, static_cast<long long>(question_.size()), kReservedOpening,
         ratio});
    slice_count_ = static_cast<long long>(std::trunc(ratio)) + 1;
  }

  // The slice's answer: taken from the response body; with the streaming
  // setting gpt_api already gives the joined answer, which is taken as it is.
  static std::string slice_answer(const std::string& response) {
    if (config_has_section("start") && config_find("start", "analysis") == std::optional<std::string>("stream")) {
      return response;
    }
    Json content = answer_content(json_loads_strict(response));
    if (!content.is_string()) throw py::type_error("can only concatenate str (not \"" + std::string(content.type_name()) + "\") to str");
    return content.get<std::string>();
  }

  py::object task_id_, content_obj_, qq_;
  bool started_ = false;
  std::u32string content_, question_;
  long long slice_ = 0, slice_count_ = 0, index_ = 0;
  std::string joined_;
};

}  // namespace

py::object gpt_itemss_page(py::object task_id, py::object content, py::object qq) {
  return make_lazy_sequence(std::make_unique<PageRangeQuestion>(std::move(task_id), std::move(content), std::move(qq)));
}

void bind_walkers(py::module_& m) {
  m.def("gpt_walk", &gpt_walk, py::arg("text"), py::arg("prompt"), py::arg("okword") = "", py::arg("failword") = "",
        py::arg("blink") = true, py::arg("task_id") = "");
  m.def("gpt_walk_page", &gpt_walk_page, py::arg("filename"), py::arg("pages"), py::arg("question"), py::arg("blink"),
        py::arg("task_id"), py::arg("num"), py::arg("startnum"), py::arg("bdebug2"));
  m.def("gpt_itemss_page", &gpt_itemss_page, py::arg("task_id"), py::arg("content"), py::arg("qq"));
}

}  // namespace vexto::llm
