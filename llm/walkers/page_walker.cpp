// gpt_walk_page: one question over a document's page items, gathered into
// batches (the page labels since the last batch and the content item that
// closes it), each batch asked through gpt_stream and its pieces relayed.
#include <cmath>

#include "core/lazy_sequence.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/chat_request.h"
#include "llm/diag_line.h"
#include "llm/gpt_stream.h"
#include "llm/settings.h"
#include "llm/walkers/walk_common.h"
#include "llm/walkers/walkers.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

// The pattern has no anchors, since a label may carry more text after a tab, as gather_item
// expects.
bool is_page_label(const std::u32string& item) {
  static const Regex label(U"Page \\d+");
  return label.search(item).has_value();
}

// A state machine that each step() resumes at stage_ and runs until there is one object to deliver
// or the walk is over. kItem gathers items until a batch closes, kReading relays that batch's
// stream and returns to kItem, and kFinal hands out an answer still held. batch_ is the text being
// gathered, raw_answer_ the pieces as received, and answer_ the cleaned answer that the next batch
// may take as history.
class PageWalker : public Walk {
 public:
  PageWalker(py::object filename, py::object pages, py::object question, py::object blink, py::object task_id,
             py::object num, py::object startnum, py::object bdebug2)
      : filename_(std::move(filename)), pages_(std::move(pages)), question_(std::move(question)),
        blink_obj_(std::move(blink)), task_id_(std::move(task_id)), num_(std::move(num)),
        startnum_(std::move(startnum)), bdebug2_obj_(std::move(bdebug2)) {}

 private:
  enum class Stage { kStart, kItem, kReading, kFinal, kDone };

  std::optional<py::object> step() override {
    while (true) {
      switch (stage_) {
        case Stage::kStart:
          // Arguments are converted here, not in the constructor. pages needs a length as well as
          // iteration, so a plain generator fails with a TypeError.
          total_ = static_cast<long long>(py::len(pages_));
          items_ = py::iter(pages_);
          blink_ = py::bool_(blink_obj_);
          bdebug2_ = py::bool_(bdebug2_obj_);
          // Nothing to ask in an empty document: nothing is delivered.
          stage_ = total_ == 0 ? Stage::kDone : Stage::kItem;
          break;
        case Stage::kItem:
          if (index_ >= total_ || !gather_item()) {
            stage_ = Stage::kFinal;
            break;
          }
          break;
        case Stage::kReading:
          if (std::optional<py::object> item = read_piece()) return item;
          // read_piece gave nothing and set the stage back, so the stream has just ended. Without
          // blink_ the whole cleaned answer follows its pieces, even when empty; with blink_ it
          // stays in answer_ as history.
          if (stage_ == Stage::kItem && !blink_) return deliver_batch_answer();
          break;
        case Stage::kFinal: {
          stage_ = Stage::kDone;
          std::optional<py::object> last;
          // Non-empty only with blink_, for the last batch asked; otherwise deliver_batch_answer
          // has already emptied it.
          if (!answer_.empty()) last = utf8_to_py(answer_);
          if (bdebug2_) say({answer_});
          if (last) return last;
          break;
        }
        case Stage::kDone:
          return std::nullopt;
      }
    }
  }

  // W1 for the next item; true when it was taken (and perhaps closed a
  // batch), false when the items ran out.
  bool gather_item() {
    py::handle it = items_;
    py::object item = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()));
    if (!item) {
      // PyIter_Next returns null both at the end and on an error; only the error indicator tells
      // them apart.
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    long long j = index_++;
    if (!PyUnicode_Check(item.ptr())) throw py::type_error("a page item must be a text");
    long long nchunk = settings().nchunk;
    // Cut in code points, so no character is split: with nchunk 64000, an item of 70000 keeps its
    // first 64000.
    std::u32string v = py_slice(to_u32(item), 0, nchunk);
    std::string stripped = strip_space(u32_to_utf8(v));
    bool last = j == total_ - 1;
    if (is_page_label(v)) {
      std::string label = u32_to_utf8(v);
      // A label that has a tab is kept as it is. The file name is needed, and its type checked,
      // only for one without.
      if (v.find(U'\t') == std::u32string::npos) label += "\t文件名：" + text_of(filename_, "filename");
      batch_ += "\n" + label + "\n" + stripped;
      // A label waits in batch_ for the content after it. The last item falls through, so that
      // trailing labels are still asked about.
      if (!last) return true;
    }
    // A blank item neither adds to the batch nor closes it, unless it is the last, which must
    // close what was gathered.
    if (stripped.empty() && !last) return true;
    batch_ += "\n" + stripped;
    ask_batch();
    return true;
  }

  static std::string text_of(const py::object& value, const char* name) {
    if (!PyUnicode_Check(value.ptr())) throw py::type_error(std::string(name) + " must be a text");
    return to_utf8(value);
  }

  // W2: the batch's prompt, with the previous batch's answer as history.
  void ask_batch() {
    std::string history = std::move(answer_);
    // A moved-from string has an unspecified value, so it is cleared explicitly before the new
    // answer.
    answer_.clear();
    raw_answer_.clear();
    std::string prompt;
    // The first batch has an empty history block, as no answer exists yet.
    if (blink_) prompt = "<历史分析记录>\n" + history + "\n</历史分析记录>\n";
    prompt += "<文件>" + batch_ + "</文件>\n" + text_of(question_, "question") + "\n/no_think";
    double start = py::float_(startnum_);
    // Groups of five, counted from 1: startnum 4 gives 1, 5 gives 2, and 12 gives trunc(2.4) + 1 =
    // 3.
    long long transformed = static_cast<long long>(std::trunc(start / 5)) + 1;
    StreamArgs s{utf8_to_py(prompt), py::float_(1.25), py::int_(3), py::str(""), task_id_, num_,
                 py::int_(transformed), py::bool_(true), py::int_(0), py::int_(1), py::int_(1), py::int_(0),
                 py::int_(0), py::int_(0), py::int_(0), py::str("")};
    stream_ = make_gpt_stream(std::move(s));
    stage_ = Stage::kReading;
  }

  // W3; at the end of the stream W7 and the first half of W10.
  std::optional<py::object> read_piece() {
    std::string piece;
    Line line = read_line(piece);
    if (line == Line::kEnd) {
      // Cleaning waits for the end because it works on the whole answer; the relayed pieces come
      // from the uncleaned text. batch_ is emptied here so that the next batch starts fresh.
      answer_ = clean_walk_answer(raw_answer_);
      batch_.clear();
      stage_ = Stage::kItem;
    }
    // Without a piece the stage stays kReading, unless the stream ended, and the loop in step()
    // reads on.
    if (line != Line::kPiece) return std::nullopt;
    raw_answer_ += piece;
    if (piece.empty()) return std::nullopt;
    return relay(piece);
  }

  py::object deliver_batch_answer() {
    std::string out = std::move(answer_);
    // Leaves nothing for kFinal to deliver a second time.
    answer_.clear();
    if (bdebug2_) say({answer_});
    return utf8_to_py(out);
  }

  py::object filename_, pages_, question_, blink_obj_, task_id_, num_, startnum_, bdebug2_obj_;
  Stage stage_ = Stage::kStart;
  py::object items_;
  long long total_ = 0, index_ = 0;
  bool blink_ = false, bdebug2_ = false;
  std::string batch_, answer_, raw_answer_;
};

}  // namespace

py::object gpt_walk_page(py::object filename, py::object pages, py::object question, py::object blink,
                         py::object task_id, py::object num, py::object startnum, py::object bdebug2) {
  // The walker holds its own references to the arguments, so they live as long as it does.
  return make_lazy_sequence(std::make_unique<PageWalker>(std::move(filename), std::move(pages), std::move(question),
                                                         std::move(blink), std::move(task_id), std::move(num),
                                                         std::move(startnum), std::move(bdebug2)));
}

}  // namespace vexto::llm
