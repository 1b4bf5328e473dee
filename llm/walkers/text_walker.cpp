// gpt_walk: one question over a long text, chunk by chunk through
// gpt_stream_json, the streamed pieces relayed behind the clear marker,
// each chunk's stream guarded against garbled and repeating output.
#include "llm/walkers/walkers.h"

#include <cmath>

#include "core/lazy_sequence.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/chat_request.h"
#include "llm/diag_line.h"
#include "llm/gpt_stream.h"
#include "llm/settings.h"
#include "llm/walkers/walk_common.h"

namespace py = pybind11;

namespace vexto::llm {

namespace {

// Works as a state machine: step() goes from stage to stage until one yields an item, and the
// stage to resume at is stored before the item is returned. kChunk opens a stream, kReading relays
// it, and kChunkEnd and kVerdict settle the chunk's answer. With blink_ set, an answer goes into
// the next chunk's request as history and the last one is delivered at the end; without it each
// chunk asked delivers its own.
class TextWalker : public Walk {
 public:
  TextWalker(py::object text, py::object prompt, py::object okword, py::object failword, py::object blink,
             py::object task_id)
      : text_obj_(std::move(text)), prompt_(std::move(prompt)), okword_obj_(std::move(okword)),
        failword_obj_(std::move(failword)), blink_obj_(std::move(blink)), task_id_(std::move(task_id)) {}

  // Runs when the consumer asks for the next item, not when it throws at the piece, so a piece met
  // with an error never becomes last_piece_.
  void piece_taken() override { last_piece_ = relayed_; }

 private:
  enum class Stage { kStart, kChunk, kReading, kChunkEnd, kVerdict, kFinal, kDone };

  std::optional<py::object> step() override {
    while (true) {
      switch (stage_) {
        case Stage::kStart:
          start();
          stage_ = Stage::kChunk;
          break;
        case Stage::kChunk:
          if (index_ >= chunk_count_) {
            stage_ = Stage::kFinal;
            break;
          }
          // The index moves on even if the chunk is blank; the stage then stays kChunk and the
          // loop tries the next one.
          open_chunk(index_++);
          break;
        case Stage::kReading:
          if (std::optional<py::object> item = read_piece()) return item;
          break;
        case Stage::kChunkEnd:
          stage_ = Stage::kVerdict;
          if (last_piece_ == "]") return text_item(std::string(kClearMarker) + "```");
          break;
        case Stage::kVerdict:
          if (std::optional<py::object> item = deliver_chunk_answer()) return item;
          break;
        case Stage::kFinal:
          stage_ = Stage::kDone;
          // Without blink_, answer_ was emptied after each chunk, so nothing comes here unless a
          // verdict ended the walk. If all chunks were blank, the initial 无 is delivered.
          if (!answer_.empty()) return text_item(answer_);
          break;
        case Stage::kDone:
          return std::nullopt;
      }
    }
  }

  void start() {
    // Checked on the first step rather than in the constructor, so a text of the wrong type is
    // reported by advance() and ends the walk.
    text_ = text_of(text_obj_, "text");
    okword_ = to_utf8(py::str(okword_obj_));
    failword_ = to_utf8(py::str(failword_obj_));
    blink_ = py::bool_(blink_obj_);
    nchunk_ = settings().nchunk;
    if (nchunk_ == 0) throw std::runtime_error("division by zero");
    // Sizes are in code points, so no character is split. With nchunk_ at 400, 1000 gives 2 + 1 =
    // 3 chunks; 800 also gives 3, the last one empty and skipped in open_chunk().
    chunk_count_ = static_cast<long long>(std::trunc(static_cast<double>(text_.size()) / nchunk_)) + 1;
  }

  static std::u32string text_of(const py::object& value, const char* name) {
    if (!PyUnicode_Check(value.ptr())) throw py::type_error(std::string(name) + " must be a text");
    return to_u32(value);
  }

  void open_chunk(long long i) {
    std::u32string chunk = py_slice(text_, i * nchunk_, (i + 1) * nchunk_);
    std::string chunk_text = u32_to_utf8(chunk);
    if (strip_space(chunk_text).empty()) return;  // blank chunks are not asked
    chunk_answer_.clear();
    // The guards hold offsets into chunk_answer_, so both are cleared together.
    guards_.reset();
    // answer_ starts as 无, so the first chunk asked gets no history; nor does a chunk that follows
    // an empty answer.
    bool with_history = !answer_.empty() && answer_ != "无" && blink_;
    last_piece_.clear();
    StreamArgs s{prompt_,      py::float_(1.25), py::int_(3),     py::str(""),  task_id_,    py::int_(0),
                 py::int_(0),  py::bool_(true),  py::int_(0),     py::int_(1),  py::int_(1), py::int_(0),
                 py::int_(2048), py::int_(0),    py::int_(0),     py::str("")};
    s.about_document = true;
    s.history = utf8_to_py(with_history ? answer_ : "");
    s.document = utf8_to_py(chunk_text);
    stream_ = make_gpt_stream(std::move(s));
    stage_ = Stage::kReading;
  }

  std::optional<py::object> read_piece() {
    std::string piece;
    Line line = read_line(piece);
    if (line == Line::kEnd) stage_ = Stage::kChunkEnd;
    if (line != Line::kPiece) return std::nullopt;
    // Taken before the append, because repeating() looks for new commas from here on.
    size_t piece_start = chunk_answer_.size();
    chunk_answer_ += piece;
    if (guards_.garbled(piece)) return stop_stream("--乱码--");
    if (guards_.repeating(chunk_answer_, piece_start)) return stop_stream("--重复--");
    if (piece.empty()) return std::nullopt;
    relayed_ = std::move(piece);
    return relay(relayed_);
  }

  // Ends this chunk, not the walk: the answer so far, including the tripping piece that was not
  // relayed, still goes through kChunkEnd and kVerdict.
  std::optional<py::object> stop_stream(const char* verdict) {
    say({verdict}, /*flush=*/true);
    stream_->close();
    stream_.reset();
    stage_ = Stage::kChunkEnd;
    return std::nullopt;
  }

  std::optional<py::object> deliver_chunk_answer() {
    answer_ = clean_walk_answer(chunk_answer_);
    // A non-empty answer ends the walk early if it lacks a non-empty failword_ or holds a
    // non-empty okword_. With failword_ "无" and no okword_, the answer "12" stops the walk, while
    // "无" lets it go on.
    bool verdict = (!failword_.empty() && !answer_.empty() && answer_.find(failword_) == std::string::npos) ||
                   (!okword_.empty() && !answer_.empty() && answer_.find(okword_) != std::string::npos);
    if (verdict) {
      stage_ = Stage::kFinal;  // delivered now and once more at the end
      return text_item(answer_);
    }
    stage_ = Stage::kChunk;
    if (blink_) return std::nullopt;
    std::string out = std::move(answer_);
    answer_.clear();
    return text_item(out);
  }

  static py::object text_item(const std::string& text) { return utf8_to_py(text); }

  py::object text_obj_, prompt_, okword_obj_, failword_obj_, blink_obj_, task_id_;
  Stage stage_ = Stage::kStart;
  std::u32string text_;
  std::string okword_, failword_;
  bool blink_ = true;
  long long nchunk_ = 0, chunk_count_ = 0, index_ = 0;
  std::string answer_ = "无";  // the walk answer
  std::string chunk_answer_, last_piece_, relayed_;
  StreamGuards guards_;
};

}  // namespace

py::object gpt_walk(py::object text, py::object prompt, py::object okword, py::object failword, py::object blink,
                    py::object task_id) {
  return make_lazy_sequence(std::make_unique<TextWalker>(std::move(text), std::move(prompt), std::move(okword),
                                                         std::move(failword), std::move(blink), std::move(task_id)));
}

}  // namespace vexto::llm
