// The four page locators of vexto_page and get_thread_page: chunked
// questions about which pages relate to a factor, answers streamed back.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/host_failures.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "page/locators/chunked_question.h"
#include "page/locators/host_question.h"
#include "page/locators/question_recipe.h"
#include "page/ranges/page_set.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char32_t* kRoleLine = U"你一个是招标文件评审专家，<内容>\n";
constexpr const char32_t* kQuestionOpener = U"\n</内容>\n<问题>\n";
constexpr const char32_t* kRelatedPages =
    U"\n</问题>\n请根据问题在内容中进行查找，返回与问题相关的连续正整数页号范围（\\d+表示页号,由纯正整数组成的页码，返回页号必须为正整数，"
    U"返回n-m这种格式，不要找成章节号，数值大于第一个目录页），可以多个，尽可能多的返回相关页号(从小到大排序），没有找到返回空（范围尽量宽，"
    U"不是解释型的内容），（逗号分割，不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，禁止返回jpg,png，禁止½$等特殊符号，禁止中文，"
    U"禁止英文，禁止换行）（出现逻辑错误，如重复的逗号减号或者后面的数字小于前面的数据直接终止返回）";
constexpr const char32_t* kPreciseMark = U"尽可能准的返回相关页号";
constexpr const char32_t* kUnrelatedPages =
    U"\n</问题>\n请根据问题在内容中进行查找，返回与问题无关的可以删除的连续正整数页号范围（\\d+表示页号,由纯正整数组成的页码，"
    U"返回页号必须为正整数，返回n-m这种格式，不要找成章节号，数值大于第一个目录页），可以多个页号范围，没有找到返回空，没有找到返回空"
    U"（范围尽量宽，不是解释型的内容），（逗号分割，不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，直接返回正确答案，"
    U"禁止返回jpg,png，禁止½$等特殊符号，禁止中文，禁止英文，禁止换行）";
constexpr const char* kPageInstruction =
    "请根据问题在内容中进行查找，返回与问题相关的连续正整数页号范围（\\d+表示页号,由纯正整数组成的页码，返回页号必须为正整数，"
    "返回n-m这种格式，不要找成章节号，数值大于第一个目录页），可以多个页号范围（从小到大排序），没有找到返回空";

std::u32string precise_instruction() {
  std::u32string text = kRelatedPages;
  const std::u32string_view wide = U"尽可能多的返回相关页号";
  text.replace(text.find(wide), wide.size(), kPreciseMark);
  return text;
}

enum class Locator { kWide, kUnrelated, kPrecise, kSimple };

struct LocatorArgs {
  Locator kind;
  py::object task_id, filename, content, ssdir1, ssdir, qq, bjson, bformat;
};


class LocatorSequence : public LazySequence {
 public:
  explicit LocatorSequence(LocatorArgs args) : a_(std::move(args)) { set_completion_value(py::str("")); }

  std::optional<py::object> next() override {
    if (done_) return std::nullopt;
    try {
      if (!inner_) {
        inner_ = start();
        if (!inner_) return finish();
      }
      if (pending_) last_ = std::move(*pending_);
      pending_.reset();
      std::optional<py::object> y = inner_->next();
      if (!y) return finish();
      py::object item = cleans_items() ? clean(*y) : *y;
      pending_ = std::move(*y);
      return item;
    } catch (...) {
      VEXTO_REPORT_FAILURE();
    }
    pending_.reset();
    return finish();
  }

  void close() override {
    if (inner_) inner_->close();
    done_ = true;
  }

 private:
  bool cleans_items() const { return a_.kind == Locator::kWide || a_.kind == Locator::kPrecise; }

  static py::object clean(const py::object& answer) {
    return to_py(clean_range_answer(text_arg(answer, "answer")));
  }

  std::optional<py::object> finish() {
    done_ = true;
    if (inner_) inner_->close();
    try {
      set_completion_value(clean(last_));
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      VEXTO_REPORT_ERROR(std::string(py::str(e.value())));
    }
    return std::nullopt;
  }

  // The chunked question to ask, or null when nothing is asked.
  std::unique_ptr<LazySequence> start() {
    ChunkedQuestionArgs q{a_.task_id, a_.filename, py::object(to_py(kRoleLine)), py::none(), a_.content};
    if (a_.kind == Locator::kSimple && host_truth(a_.bjson)) return nullptr;
    if (a_.kind == Locator::kPrecise && host_truth(a_.bjson)) {
      q.qqq = to_py(template_question(text_arg(a_.qq, "qq"), U"page", utf8_to_u32(kPageInstruction), U"page,quality"));
      q.quality_k = py::str("quality");
      q.quality_v = py::float_(0.8);
      return make_chunked_question(std::move(q));
    }
    if (a_.kind == Locator::kWide) {
      q.content = py::object(a_.ssdir1 + py::str("\n") + a_.ssdir);
    }
    RecipeVariant variant;
    std::u32string instruction = kRelatedPages;
    switch (a_.kind) {
      case Locator::kWide:
        break;
      case Locator::kUnrelated:
        instruction = kUnrelatedPages;
        [[fallthrough]];
      case Locator::kSimple:
        variant.keep_result_letter = variant.drop_json_before_tail = true;
        break;
      case Locator::kPrecise:
        instruction = precise_instruction();
        variant = {true, true, true, true};
        break;
    }
    std::u32string asked = asked_question(text_arg(a_.qq, "qq"), host_truth(a_.bformat), variant);
    if (asked.empty()) return nullptr;
    q.qqq = to_py(std::u32string(kQuestionOpener) + asked + instruction);
    return make_chunked_question(std::move(q));
  }

  LocatorArgs a_;
  std::unique_ptr<LazySequence> inner_;
  std::optional<py::object> pending_;  // the item handed out, remembered at the next pull
  py::object last_ = py::str("");
  bool done_ = false;
};

py::object locator(Locator kind, py::object task_id, py::object filename, py::object content, py::object ssdir1,
                   py::object ssdir, py::object qq, py::object bjson, py::object bformat) {
  return make_lazy_sequence(std::make_unique<LocatorSequence>(
      LocatorArgs{kind, task_id, filename, content, ssdir1, ssdir, qq, bjson, bformat}));
}

void bind_thread_page(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "get_thread_page",
      [](py::object task_id, py::object filename, py::object head, py::object qqq, py::object content,
         py::object quality_k, py::object quality_v) {
        return make_lazy_sequence(
            make_chunked_question({task_id, filename, head, qqq, content, quality_k, quality_v}));
      },
      py::arg("task_id"), py::arg("filename"), py::arg("head"), py::arg("qqq"), py::arg("content"),
      py::arg("quality_k") = "", py::arg("quality_v") = 0.8);
}

void bind_locators(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  auto common = [](const char* name, Locator kind, py::module_& m) {
    m.def(
        name,
        [kind](py::object task_id, py::object filename, py::object content, py::object ssdir1, py::object ssdir,
               py::object qq, py::object bformat) {
          return locator(kind, task_id, filename, content, ssdir1, ssdir, qq, py::bool_(false), bformat);
        },
        py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"),
        py::arg("qq"), py::arg("bformat") = false);
  };
  auto with_json = [](const char* name, Locator kind, py::module_& m) {
    m.def(
        name,
        [kind](py::object task_id, py::object filename, py::object content, py::object ssdir1, py::object ssdir,
               py::object qq, py::object bjson, py::object bformat) {
          return locator(kind, task_id, filename, content, ssdir1, ssdir, qq, bjson, bformat);
        },
        py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"),
        py::arg("qq"), py::arg("bjson") = false, py::arg("bformat") = false);
  };
  common("get_dir1_page", Locator::kWide, m);
  common("get_deny_page", Locator::kUnrelated, m);
  with_json("get_ok1_page", Locator::kPrecise, m);
  with_json("get_ok2_page", Locator::kSimple, m);
}

// After the scoring stream, before page selection, as the set-up binds them.
const BindingRegistrar kThreadPage("vexto_page", 240, bind_thread_page);
const BindingRegistrar kLocators("vexto_page", 250, bind_locators);

}  // namespace
}  // namespace vexto::page
