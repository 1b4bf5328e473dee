// get_ok1_pagedir: the chunked page question asking for related page
// ranges widened to whole chapters; the last answer, cleaned to a range
// text, is its completion value.
#include <pybind11/pybind11.h>

#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "page/locators/chunked_question.h"
#include "page/ranges/page_set.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

// Opens the <内容> element that the block built in next() closes, so the two texts must be changed
// together.
constexpr const char32_t* kRole = U"你一个是招标文件评审专家，<内容>\n";
constexpr const char32_t* kInstruction =
    U"请根据问题在内容中进行查找，返回与问题相关的连续正整数页号范围（扩大到整块章节）（\\d+表示页号,由纯正整数组成的页码，返回页号必须为正整数，"
    U"返回n-m这种格式，不要找成章节号，数值大于第一个目录页），可以多个，尽可能准的返回相关页号(从小到大排序），没有找到返回空（范围尽量宽，"
    U"不是解释型的内容），（逗号分割，不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，禁止返回jpg,png，禁止½$等特殊符号，禁止中文，"
    U"禁止英文，禁止换行）（出现逻辑错误，如重复的逗号减号或者后面的数字小于前面的数据直接终止返回）";

// Passes the items of one inner question through and remembers the latest. At the end that item
// alone, not all of them joined, is cleaned into the completion value.
class ChapterPages : public LazySequence {
 public:
  ChapterPages(py::object task_id, py::object filename, py::object content, py::object qq)
      : task_id_(std::move(task_id)), filename_(std::move(filename)), content_(std::move(content)),
        qq_(std::move(qq)) {
    // Stands until next() reaches the end, so a sequence closed early keeps the empty text.
    set_completion_value(py::str(""));
  }

  std::optional<py::object> next() override {
    if (over_) return std::nullopt;
    try {
      // Built on the first call and inside the try, so a failure in text_arg() or
      // make_chunked_question() is caught like one in reading.
      if (!inner_) {
        std::u32string block = U"\n</内容>\n<问题>\n" + text_arg(qq_, "qq") + U"\n</问题>\n" + kInstruction;
        inner_ = make_chunked_question({task_id_, filename_, to_py(kRole), to_py(block), content_});
      }
      if (std::optional<py::object> item = inner_->next()) {
        last_ = *item;
        return item;
      }
    } catch (...) {
      VEXTO_REPORT_FAILURE();
    }
    // Reached at the end of the items and also when control leaves the catch block; the completion
    // value then comes from the last item received, or from "" if none came. over_ is set first,
    // so a later next() returns at once even if a step below throws.
    over_ = true;
    if (inner_) inner_->close();
    set_completion_value(to_py(clean_range_answer(to_u32(last_))));
    return std::nullopt;
  }

  void close() override {
    if (inner_) inner_->close();
    over_ = true;
  }

 private:
  py::object task_id_, filename_, content_, qq_;
  std::unique_ptr<LazySequence> inner_;
  py::object last_ = py::str("");
  bool over_ = false;
};

void bind_chapter_pages(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  // The unnamed parameters ssdir1, ssdir, bjson and bformat are accepted and ignored.
  m.def(
      "get_ok1_pagedir",
      [](py::object task_id, py::object filename, py::object content, py::object, py::object, py::object qq,
         py::object, py::object) {
        return make_lazy_sequence(std::make_unique<ChapterPages>(task_id, filename, content, qq));
      },
      py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"), py::arg("qq"),
      py::arg("bjson") = false, py::arg("bformat") = false);
}

const BindingRegistrar kChapterPages("vexto_page", 305, bind_chapter_pages);

}  // namespace
}  // namespace vexto::page
