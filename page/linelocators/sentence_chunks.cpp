/*
 * Packs the numbered elements of a document into chunks, asks one question for each and turns the
 * answers into items of a lazy sequence. The first pull numbers the document, builds the prompt
 * tail and works out the character budget. Later pulls hand out a waiting item, or run steps until
 * one appears or the document ends. A step asks a waiting piece of an over-long chunk, or packs
 * lines and asks the result. Outside JSON mode, answers become page lists through an index built
 * once over all the lines.
 */
#include "page/linelocators/sentence_chunks.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "core/host_json.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "llm/chat_calls.h"
#include "page/linelocators/answer_pages.h"
#include "page/locators/chunked_question.h"
#include "page/locators/host_question.h"
#include "page/locators/question_recipe.h"
#include "page/structure/host_sentences.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char32_t* kOpener = U"\n</内容>\n<问题>\n";
constexpr const char32_t* kJsonRole = U"你一个是招标文件评审专家，<内容>\n";
constexpr const char32_t* kIdsRequest =
    U"请在内容中找到和问题相关的句子对应的<p><td>的id属性的连续正整数范围,（忽略目录和之前的id）（可以多个id的值，减号合并连续的id数值，逗号分割，"
    U"例如:1-3,5，id由纯正整数组成，从小到大排序，返回id号必须为正整数）（不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，禁止json结构，"
    U"禁止返回jpg,png，禁止½$等特殊符号，禁止中文，禁止英文，禁止换行）（出现逻辑错误，如重复的逗号减号或者后面的数字小于前面的数据直接终止返回）没有找到返回空";

std::string n(size_t v) { return std::to_string(v); }

class SentenceChunks : public LazySequence {
 public:
  SentenceChunks(const Frame& frame, FrameArgs args) : f_(frame), a_(std::move(args)) {
    set_completion_value(py::str(""));
  }

  // A throw from the settings check leaves started_ false, so the next pull checks again. The loop
  // looks at pieces_ as well as over_ because step() sets over_ on reaching the end while pieces
  // of the last chunk may still wait.
  std::optional<py::object> next() override {
    if (!started_) llm::require_chat_sections();  // before any work
    try {
      if (!started_) {
        started_ = true;
        if (!start()) return std::nullopt;
      }
      while (items_.empty() && (!over_ || !pieces_.empty())) step();
      if (!items_.empty()) {
        py::object item = to_py(items_.front());
        items_.pop_front();
        return item;
      }
    } catch (...) {
      VEXTO_REPORT_FAILURE();
    }
    over_ = true;
    items_.clear();
    pieces_.clear();
    return std::nullopt;
  }

  void close() override {
    over_ = true;
    pieces_.clear();
  }

 private:
  // Numbers the document and builds the tail; false when nothing is asked.
  bool start() {
    // Cleared only at the end of start(), so an early return or a throw leaves the sequence over.
    over_ = true;
    lines_ = numbered_sentences(a_.content, f_.way);
    if (a_.bjson && f_.json_ends) return false;
    json_ = a_.bjson && f_.json_mode;
    role_ = json_ ? kJsonRole : f_.role_sent;
    std::u32string measured = json_ ? kJsonRole : f_.role_measured;
    if (json_) {
      tail_ = template_question(text_arg(a_.qq, "qq"), U"ids", kIdsRequest, U"ids,quality");
    } else if (f_.cut) {
      RecipeVariant variant;
      variant.keep_result_letter = variant.drop_json_before_tail = true;
      std::u32string r = host_question_cut(a_.qq, a_.bformat, variant);
      if (r.empty()) return false;
      tail_ = kOpener + r + f_.instruction;
    } else {
      tail_ = kOpener + text_arg(a_.qq, "qq") + f_.instruction;
    }
    nchunk_ = page_global("nchunk").cast<long>();
    // Counted in characters, not bytes, and with the measured role line, whose length may differ
    // from that of the role_ sent. With nchunk 1000, a tail of 20 and a measured role of 20 the
    // budget is 960, which a capped frame lowers to 950.
    budget_ = nchunk_ - static_cast<long>(tail_.size()) - static_cast<long>(measured.size());
    const long cap = static_cast<long>(static_cast<double>(nchunk_) * 0.95);
    const char* mark = json_ ? "分块 J+" : "分块 L+";
    if (f_.cap && budget_ > cap) {
      budget_ = cap;
      mark = json_ ? "分块 J%" : "分块 L%";
    }
    content_length_ = PyObject_Length(a_.content.ptr());
    if (f_.diagnostics) {
      print_context_line(std::string(mark) + " " + std::string(py::str(a_.filename)) + " nchunk " +
                         std::to_string(nchunk_) + " head " + n(role_.size()) + " qqq " + n(tail_.size()) +
                         " nchunk2 " + std::to_string(budget_) + " content: " + std::to_string(content_length_) +
                         " important!");
    }
    index_ = std::make_unique<ElementIndex>(lines_, f_.way);
    task_id_ = std::string(py::str(a_.task_id));
    over_ = false;
    return true;
  }

  // Packs elements up to the next question and asks it; after the last
  // element, what is left in the chunk is asked too.
  void step() {
    if (!pieces_.empty()) {
      std::u32string piece = std::move(pieces_.front());
      pieces_.pop_front();
      ask_text(piece);
      return;
    }
    while (pos_ < lines_.size()) {
      const std::u32string& ln = lines_[pos_];
      if (is_page_line(ln)) {
        page_line_ = ln;
        ++pos_;
        continue;
      }
      // The sum must stay below the budget: at 100, with 60 characters packed, a line of 38 joins
      // (99) and one of 39 does not. An element on the very last line fails the second test, so it
      // is asked by itself after the loop.
      if (static_cast<long>(chunk_.size() + ln.size() + 1) < budget_ && pos_ + 1 < lines_.size()) {
        chunk_ += ln;
        chunk_.push_back(U'\n');
        ++pos_;
        continue;
      }
      ask();
      chunk_ = ln;
      ++pos_;
      return;
    }
    over_ = true;
    if (!chunk_.empty()) {
      ask();
      chunk_.clear();
    }
  }

  // The chunk; an element too long for any prompt goes out in pieces that
  // fit, one question each.
  void ask() {
    // The real role counts here, so a role_ longer than the measured one can split even a chunk
    // that step() packed within the budget. Below 2 the chunk goes out whole: with a room of zero
    // the split loop would not advance, and a negative room would become a huge size_t.
    const long room = std::min<long>(budget_, nchunk_ - static_cast<long>(tail_.size() + role_.size()));
    if (room < 2 || static_cast<long>(chunk_.size()) <= room) return ask_text(chunk_);
    const size_t piece = static_cast<size_t>(room);
    // With a room of 100 and a chunk of 250, characters 100-199 and 200-249 wait for later steps
    // and 0-99 are asked now. The pieces are copies, so step() may overwrite chunk_ afterwards.
    for (size_t at = piece; at < chunk_.size(); at += piece) pieces_.push_back(chunk_.substr(at, piece));
    ask_text(chunk_.substr(0, piece));
  }

  void ask_text(const std::u32string& chunk) {
    ++k_;
    if (f_.diagnostics) {
      const std::string page = u32_to_utf8(page_line_);
      if (json_) {
        print_context_line("分块 J " + std::to_string(k_) + " " + page + " chunk " + std::to_string(budget_) +
                           " content " + n(chunk.size()) + " head " + n(role_.size()) + " qqq " + n(tail_.size()) +
                           " all: " + std::to_string(content_length_) + " chunk " + std::to_string(nchunk_));
      } else {
        print_context_line("分块 L " + std::to_string(k_) + " " + page + " content " + n(chunk.size()) + " nchunk2 " +
                           std::to_string(budget_) + " head " + n(role_.size()) + " qqq " + n(tail_.size()) +
                           " all: " + std::to_string(content_length_) + " chunk " + std::to_string(nchunk_));
      }
    }
    const std::u32string answer = utf8_to_u32(llm::gpt_api2(u32_to_utf8(role_ + chunk + tail_), task_id_));
    if (json_) {
      items_.push_back(U"[" + answer + U"]");
      return;
    }
    PageSet numbers = answer_numbers(answer);
    if (a_.bvalue && count_numbers(numbers) > 0) {
      // Texts A and B give ",A,B", and numbers that match no text of this chunk give a lone ",".
      // This item comes before the page item of the same answer.
      std::u32string value;
      for (const std::u32string& text : answered_texts(chunk, numbers)) value += U"," + text;
      items_.push_back(value.empty() ? U"," : value);
    }
    items_.push_back(index_->pages(numbers, f_.min_numbers));
  }

  // Held by reference, so the frame must outlive the sequence.
  const Frame& f_;
  FrameArgs a_;
  bool started_ = false, over_ = false, json_ = false;
  std::vector<std::u32string> lines_;
  std::unique_ptr<ElementIndex> index_;
  std::u32string role_, tail_, chunk_, page_line_;
  std::string task_id_;
  long nchunk_ = 0, budget_ = 0, k_ = 0;
  Py_ssize_t content_length_ = 0;
  size_t pos_ = 0;
  std::deque<std::u32string> items_;
  std::deque<std::u32string> pieces_;  // of an over-long element, still to ask
};

}  // namespace

std::unique_ptr<LazySequence> make_sentence_chunks(const Frame& frame, FrameArgs args) {
  return std::make_unique<SentenceChunks>(frame, std::move(args));
}

}  // namespace vexto::page
