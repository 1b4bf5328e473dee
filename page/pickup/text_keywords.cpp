// get_ok1_word (locator W): the document asked chunk by chunk for phrases
// copied from it, each chunk's phrases then looked for page by page in the
// text its lines came from; and remove_punctuation_ends_precise.
#include <pybind11/pybind11.h>

#include <optional>

#include "core/host_gil.h"
#include "core/host_text.h"
#include "core/module_bindings.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "llm/chat_calls.h"
#include "page/locators/chunk_plan.h"
#include "page/locators/chunked_question.h"
#include "page/locators/host_question.h"
#include "page/pickup/keyword_search.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char32_t* kRole = U"你一个是招标文件评审专家，<内容>\n";
// Counts the 17 visible characters of kRole and its line break. The context lines in plan() spell
// out the same 18, so a change to kRole touches those too.
constexpr long kRoleLength = 18;  // of kRole
constexpr const char32_t* kInstruction =
    U"\n</问题>\n请根据问题在内容中进行查找，在正文中抽取到到可以用于定位的与问题相关的实体原文或关键词原文，没有返回无（原文连续5-20个无标点文字），"
    U"返回1-3个（逗号分割，不修改，不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，直接返回原始文字）";
constexpr const char32_t* kRemoved = U"[](){}^+*?!$\\<>/";

std::string n(size_t v) { return std::to_string(v); }

// The first next() plans the prompts of all chunks, then each call sends one prompt and searches
// only the stretch of doc_ that chunk covers. Unlike QuestionKeywords, which builds one search for
// the document, this builds a new one from every answer.
class TextKeywords : public LazySequence {
 public:
  TextKeywords(py::object task_id, py::object filename, py::object content, py::object qq, bool bformat)
      : task_id_(std::move(task_id)), filename_(std::move(filename)), content_(std::move(content)),
        qq_(std::move(qq)), bformat_(bformat) {}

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
        // Holds while plan() runs, so an exception leaving this call is followed by the final
        // item, not by a second planning.
        state_ = kFinal;
        plan();
        state_ = kAsking;
      }
      // An empty question leaves prompts_ empty, so the same call falls through to the final item.
      if (next_ < prompts_.size()) return ask(next_++);
    } catch (...) {
      VEXTO_REPORT_FAILURE();
    }
    return final_item();
  }

  void close() override { state_ = kEnded; }

 private:
  enum State { kStart, kAsking, kFinal, kEnded };

  std::optional<py::object> final_item() {
    state_ = kEnded;
    set_completion_value(to_py(report_));
    return py::object(to_py(U"," + report_));
  }

  // The prompts of all chunks, with the document spans they hold.
  void plan() {
    RecipeVariant variant;
    variant.keep_result_letter = variant.keep_json = true;
    std::u32string r = host_question_cut(qq_, bformat_, variant);
    if (r.empty()) return;
    const std::u32string tail = U"\n</内容>\n<问题>\n" + r + kInstruction;
    const long nchunk = page_global("nchunk").cast<long>();
    // With nchunk 10000 the cap is 9500. A tail of 300 leaves 9682, so the budget is cut to 9500
    // and marked "W%"; a tail of 1000 leaves 8982, which stays and is marked "W+". The budget is
    // only printed here, while plan_chunks gets nchunk and the cap.
    const long cap = static_cast<long>(static_cast<double>(nchunk) * 0.95);
    long budget = nchunk - static_cast<long>(tail.size()) - kRoleLength;
    const char* mark = "分块 W+";
    if (budget > cap) {
      budget = cap;
      mark = "分块 W%";
    }
    const std::u32string content = text_arg(content_, "content");
    const std::u32string filename = to_u32(py::str(filename_));
    print_context_line(std::string(mark) + " " + u32_to_utf8(filename) + " nchunk " + std::to_string(nchunk) +
                       " head 18 qqq " + n(tail.size()) + " nchunk2 " + std::to_string(budget) + " all: " +
                       n(content.size()) + " important!");
    // Chunk spans and markers are both offsets into this stripped text, not into content, so the
    // markers must be taken from doc_ and doc_ must not change afterwards.
    doc_ = host_strip(content);
    markers_ = page_markers(doc_);
    // Starts at 1 because the last line has no break after it: two breaks mean three lines.
    size_t line_count = 1;
    for (char32_t c : doc_) line_count += c == U'\n';
    const std::string sizes = " haed 18 question " + n(tail.size()) + " [all: " + n(content.size()) + " " +
                              std::to_string(cap) + " " + n(line_count) + " important!]";
    prompts_ = plan_chunks({kRole, tail, content, filename, nchunk}, cap, [&](const ChunkReport& r) {
      print_context_line("分块 W" + r.tags + " " + std::to_string(r.index) + " " + u32_to_utf8(r.heading) +
                         " chunk " + std::to_string(nchunk) + " pss " + n(r.chunk_length) + sizes);
    });
    task_text_ = std::string(py::str(task_id_));
  }

  // A failed request leaves this method and ends the sequence through next(). A failure in the
  // search below costs only this chunk's remaining hits, and the next chunk is still asked.
  py::object ask(size_t i) {
    const PlannedChunk& chunk = prompts_[i];
    const std::u32string answer = utf8_to_u32(llm::gpt_api2(u32_to_utf8(chunk.prompt), task_text_));
    // Added before the search, so the approximate hits that search() appends follow the answer
    // they belong to.
    report_ += U",[" + answer + U"]";
    std::vector<std::u32string> hits;
    std::u32string pattern;
    try {
      KeywordSearch search(answer, kRemoved, 0.8);
      // Copied out because the search object is gone by the time the handler prints the pattern.
      // It stays empty if the constructor threw.
      pattern = search.pattern();
      if (search.searches()) {
        // A view into doc_ without a copy, valid during the search because doc_ is a member that
        // only plan() writes.
        std::u32string_view window = std::u32string_view(doc_).substr(chunk.begin, chunk.end - chunk.begin);
        // The release ends with this block, also when search() throws, so the handler and to_py
        // below run with the GIL held again.
        vexto::HostGilRelease release;
        search.search(window, page_before(markers_, chunk.begin), hits, report_);
      }
    } catch (const std::exception& e) {
      report_error(__LINE__, std::string(e.what()) + " " + u32_to_utf8(pattern), false);
    }
    // Hits found before a failure are still returned. A chunk without hits yields an item too, so
    // there is one item for each chunk searched.
    return to_py(page_list_item(std::move(hits)));
  }

  py::object task_id_, filename_, content_, qq_;
  bool bformat_;
  State state_ = kStart;
  std::u32string doc_, report_;
  std::vector<Marker> markers_;
  std::vector<PlannedChunk> prompts_;  // with the stretch of doc_ each holds
  size_t next_ = 0;
  std::string task_text_;
};

void bind_text_keywords(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "remove_punctuation_ends_precise",
      [](py::object text) { return to_py(trim_punctuation_ends(text_arg(text, "text"))); }, py::arg("text"));
  // ssdir1 and ssdir are accepted but ignored; filename serves only the planning step. Apart from
  // the truth of bformat, the arguments are not examined until the first next().
  m.def(
      "get_ok1_word",
      [](py::object task_id, py::object filename, py::object content, py::object, py::object, py::object qq,
         py::object bformat) {
        return make_lazy_sequence(
            std::make_unique<TextKeywords>(task_id, filename, content, qq, host_truth(bformat)));
      },
      py::arg("task_id"), py::arg("filename"), py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"), py::arg("qq"),
      py::arg("bformat") = false);
}

const BindingRegistrar kTextKeywords("vexto_page", 308, bind_text_keywords);

}  // namespace
}  // namespace vexto::page
