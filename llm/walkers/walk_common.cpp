/*
 * Supplies what a text walk runs on: taking pieces out of streamed lines, cleaning a finished
 * answer, slicing text, watching a stream for garbage, and the Walk frame. next() leads to
 * advance(), which calls the subclass's step() and turns an ordinary failure into a report and an
 * end; thrown() gets there only after a relayed piece. step() draws lines with read_line() and
 * hands pieces out through relay(), whose at_relay_ flag tells the following call what the last
 * item was. Once done_ is set, advance() yields nothing more.
 */
#include "llm/walkers/walk_common.h"

#include "core/host_failures.h"
#include "core/json_writer.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/chat_request.h"
#include "llm/diag_line.h"

namespace py = pybind11;

namespace vexto::llm {

std::optional<std::string> piece_of_line(py::handle line) {
  if (!PyUnicode_Check(line.ptr())) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which fails the is_object() test.
  Json parsed = Json::parse(to_utf8(line), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  auto message = parsed.find("message");
  if (message == parsed.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

namespace {

// The text after the first `mark`, when there is one.
void keep_after(std::string& text, std::string_view mark) {
  size_t at = text.find(mark);
  if (at != std::string::npos) text.erase(0, at + mark.size());
}

bool starts_trimmed(const std::string& text, std::string_view word) {
  return strip_space(text).rfind(word, 0) == 0;
}

}  // namespace

std::string clean_walk_answer(std::string s) {
  // Each mark cuts on its own, so "</think>answer" gives "answer" without an opening mark.
  keep_after(s, "<think>");
  keep_after(s, "</think>");
  if (size_t at = s.find("```json"); at != std::string::npos) {
    s.erase(0, at + 7);
    if (size_t close = s.find("```"); close != std::string::npos) s.erase(close);
    s = strip_space(s);
  }
  // The test ignores leading blanks but find() runs on s itself, so those blanks go together with
  // the word.
  if (starts_trimmed(s, "json")) s.erase(0, s.find("json") + 4);
  // Positions must be past the start: a match at 0 cuts nothing.
  if (size_t at = s.find(":{\"factorName"); at != std::string::npos && at > 0) s.erase(0, at + 1);
  if (size_t at = s.find("[{"); at != std::string::npos && at > 0) s.erase(0, at);
  if (size_t at = s.find("]}"); at != std::string::npos && at > 0) s.erase(at + 1);
  if (starts_trimmed(s, "{")) s = "[" + s + "]";
  return s;
}

std::u32string py_slice(const std::u32string& text, long long start, long long stop) {
  long long size = static_cast<long long>(text.size());
  auto clamp = [size](long long at) {
    // For a size of 10, -3 becomes 7, -20 becomes 0 and 12 becomes 10.
    if (at < 0) at += size;
    return std::min(std::max(at, 0LL), size);
  };
  start = clamp(start);
  stop = clamp(stop);
  if (stop <= start) return U"";
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start));
}

namespace {

constexpr size_t kGarbageRun = 50;

}  // namespace

void StreamGuards::reset() {
  run_ = 0;
  commas_ = 0;
  recent_[0] = recent_[1] = recent_[2] = recent_[3] = 0;
}

bool StreamGuards::garbled(std::string_view piece) {
  bool tripped = false;
  for (char c : piece) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\\';
    // The run carries over between pieces: 30 letters, 19 backslashes and one more letter in three
    // pieces reach 50. The bytes of non-ASCII characters break it.
    run_ = letter ? run_ + 1 : 0;
    if (run_ >= kGarbageRun) tripped = true;
  }
  return tripped;
}

// Only a new comma can change the verdict, so only then is it computed.
bool StreamGuards::repeating(const std::string& answer, size_t piece_start) {
  size_t before = commas_;
  for (size_t at = answer.find(',', piece_start); at != std::string::npos; at = answer.find(',', at + 1)) {
    recent_[commas_ % 4] = at;
    ++commas_;
  }
  if (commas_ == before || commas_ < 3) return false;
  auto comma = [this](size_t back) { return recent_[(commas_ - back) % 4]; };  // back 1: the last comma
  std::string_view a(answer);
  std::string_view second = a.substr(comma(2) + 1, comma(1) - comma(2) - 1);
  std::string_view third = a.substr(comma(3) + 1, comma(2) - comma(3) - 1);
  // With just three commas the fourth-last item starts at the answer's beginning. In "b,b,b,end"
  // the commas stand at 1, 3 and 5, and the items starting at 0, 2 and 4 are all "b".
  size_t fourth_start = commas_ >= 4 ? comma(4) + 1 : 0;
  std::string_view fourth = a.substr(fourth_start, comma(3) - fourth_start);
  return second == third && third == fourth;
}

std::optional<py::object> Walk::next() {
  if (at_relay_) {
    at_relay_ = false;
    piece_taken();
  }
  return advance();
}

std::optional<py::object> Walk::thrown(py::error_already_set& error) {
  if (!is_ordinary_failure(error)) {
    close();
    throw error;
  }
  if (at_relay_) {  // the piece's own handler drops it
    at_relay_ = false;
    return advance();
  }
  report(failure_text(error));
  close();
  return std::nullopt;
}

void Walk::close() {
  if (stream_) stream_->close();
  stream_.reset();
  done_ = true;
}

void Walk::report(const std::string& error_text) { report_error(__LINE__, error_text, /*flush=*/false); }

py::object Walk::relay(const std::string& piece) {
  at_relay_ = true;
  return utf8_to_py(std::string(kClearMarker) + piece);
}

Walk::Line Walk::read_line(std::string& piece) {
  // Needs an open stream, since stream_ is not checked here. The caller's piece is set only when
  // the result is kPiece.
  std::optional<py::object> line = stream_->next();
  if (!line) {
    stream_.reset();
    return Line::kEnd;
  }
  std::optional<std::string> found = piece_of_line(*line);
  if (!found) return Line::kDropped;
  piece = std::move(*found);
  return Line::kPiece;
}

std::optional<py::object> Walk::advance() {
  if (done_) return std::nullopt;
  try {
    std::optional<py::object> item = step();
    if (!item) close();
    return item;
  } catch (py::error_already_set& e) {
    // error_already_set is itself a std::exception, so its handler has to come first; otherwise
    // interrupts and exits would be reported as plain failures instead of passing through.
    if (!is_ordinary_failure(e)) {
      close();
      throw;
    }
    report(failure_text(e));
  } catch (const std::exception& e) {
    report(failure_text(e));
  }
  close();
  return std::nullopt;
}

}  // namespace vexto::llm
