// get_ok2_word: keywords derived from the question alone, asked once, then
// looked for slice by slice in the document without further questions.
#include <pybind11/pybind11.h>

#include <optional>

#include "core/host_gil.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "llm/chat_calls.h"
#include "page/locators/chunked_question.h"
#include "page/locators/host_question.h"
#include "page/locators/question_recipe.h"
#include "page/pickup/keyword_search.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char32_t* kRole = U"你一个是招投标文件评审专家，\n";
constexpr const char32_t* kInstruction =
    U"\n</问题>\n请根据前面的问题描述生成到可以用于到投标文件中定位用的与问题相关的可能的中文实体或中文关键词，没有返回无（原文连续5-20个无标点文字），"
    U"返回3-10个（逗号分割，不修改，不思考，不校验，不分析，不解释，不废话，不重复）";
// Characters KeywordSearch takes out of each keyword. Locator W's list in text_keywords.cpp also
// holds square brackets, angle brackets and the slash, so the two lists are not interchangeable.
constexpr const char32_t* kRemoved = U"(){}^+*?!$\\";

// The first next() asks the model and searches the first slice; each later call searches one more
// slice and gives its page list. When the slices run out, or one fails, the last item is the
// gathered report.
class QuestionKeywords : public LazySequence {
 public:
  QuestionKeywords(py::object task_id, py::object content, py::object qq, bool bformat)
      : task_id_(std::move(task_id)), content_(std::move(content)), qq_(std::move(qq)), bformat_(bformat) {}

  std::optional<py::object> next() override {
    if (state_ == kEnded) return std::nullopt;
    if (state_ == kFinal) return final_item();
    if (state_ == kStart) {
      state_ = kEnded;  // the chat settings first: a generator that raised is over
      llm::require_chat_sections();
      state_ = kStart;
    }
    try {
      if (state_ == kStart) {
        // Set before start() runs, so if an exception leaves this call, the next one gives the
        // final item and does not ask the question again.
        state_ = kFinal;
        if (!start()) return final_item();
        state_ = kSlices;
      }
      if (slice_ < slices_) return search_slice(slice_++);
    } catch (...) {
      VEXTO_REPORT_FAILURE();
    }
    return final_item();
  }

  void close() override { state_ = kEnded; }

 private:
  enum State { kStart, kSlices, kFinal, kEnded };

  // The item is the report behind one more comma, while the completion value is the bare report.
  // With nothing asked, the item is just ",".
  std::optional<py::object> final_item() {
    state_ = kEnded;
    set_completion_value(to_py(report_));
    return py::object(to_py(U"," + report_));
  }

  // Returns false for an empty cut question: no request is made and the sequence goes straight to
  // its final item.
  bool start() {
    RecipeVariant variant;
    variant.keep_result_letter = variant.keep_json = true;
    std::u32string r = host_question_cut(qq_, bformat_, variant);
    if (r.empty()) return false;
    const std::u32string block = U"\n<问题>\n" + r + kInstruction;
    const std::u32string answer =
        utf8_to_u32(llm::gpt_api2(u32_to_utf8(kRole + block), std::string(py::str(task_id_))));
    // Recorded before anything below can throw, so the final item still shows the answer when the
    // search cannot be set up.
    report_ += U",[" + answer + U"]";
    length_ = page_global("nchunk").cast<long>() - static_cast<long>(block.size()) - 14;
    content_text_ = text_arg(content_, "content");
    // Integer division by zero is undefined in C++, so it is thrown here as an ordinary failure
    // for next() to report.
    if (length_ == 0) throw std::domain_error("division by zero");
    // The extra slice takes the remainder: 1000 characters at length 300 give 4 slices. An exact
    // 900 also gives 4, the last one empty but still yielding an item.
    slices_ = static_cast<long>(content_text_.size()) / length_ + 1;
    // Native work from here on: other host threads run meanwhile.
    vexto::HostGilRelease release;
    markers_ = page_markers(content_text_);
    // A pattern that does not compile throws here and ends the whole sequence, since every slice
    // shares this one search.
    search_ = std::make_unique<KeywordSearch>(answer, kRemoved, 0.9);
    return true;
  }

  py::object search_slice(long i) {
    std::vector<std::u32string> hits;
    std::u32string item;
    {
      vexto::HostGilRelease release;
      if (search_->searches()) {
        std::u32string slice = py_slice(content_text_, i * length_, (i + 1) * length_);
        // Markers hold offsets into the whole text, so the page is looked up by the slice's start
        // there, kept within the text's bounds.
        const size_t start = static_cast<size_t>(std::clamp<long>(i * length_, 0, content_text_.size()));
        search_->search(slice, page_before(markers_, start), hits, report_);
      }
      // Pages sort as text, so "10" comes before "9".
      item = page_list_item(std::move(hits));
    }
    return to_py(item);
  }

  py::object task_id_, content_, qq_;
  bool bformat_;
  State state_ = kStart;
  std::u32string content_text_, report_;
  std::vector<Marker> markers_;
  std::unique_ptr<KeywordSearch> search_;
  long length_ = 0, slices_ = 0, slice_ = 0;
};

void bind_question_keywords(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  // filename, ssdir1 and ssdir are accepted but ignored, which keeps the parameter list equal to
  // that of get_ok1_word.
  m.def(
      "get_ok2_word",
      [](py::object task_id, py::object, py::object content, py::object, py::object, py::object qq,
         py::object bformat) {
        return make_lazy_sequence(std::make_unique<QuestionKeywords>(task_id, content, qq, host_truth(bformat)));
      },
      py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"), py::arg("qq"),
      py::arg("bformat") = false);
}

const BindingRegistrar kQuestionKeywords("vexto_page", 310, bind_question_keywords);

}  // namespace
}  // namespace vexto::page
