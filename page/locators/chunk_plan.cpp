#include "page/locators/chunk_plan.h"

#include <algorithm>

#include "core/host_text.h"
#include "core/regex.h"

namespace vexto::page {
namespace {

// Python's s.replace stretch: the first `open` up to the last `close`
// after it, both included, becomes `with`.
std::u32string replace_stretch(std::u32string text, std::u32string_view open, std::u32string_view close,
                               std::u32string_view with) {
  size_t first = text.find(open);
  if (first == std::u32string::npos) return text;
  size_t last = text.rfind(close);
  if (last == std::u32string::npos || last < first + open.size()) return text;
  text.replace(first, last + close.size() - first, with);
  return text;
}

}  // namespace

std::u32string clean_question_part(std::u32string_view qqq) {
  std::u32string out = replace_stretch(std::u32string(qqq), U"<输出示例>", U"</输出示例>", U"<输出示例>1-5,7<\\/输出示例>");
  return replace_stretch(std::move(out), U"<输出格式>", U"</输出格式>", U"<输出格式>1-5,7<\\/输出格式>");
}

namespace {

// The chunks of one document, built line by line.
class Planner {
 public:
  Planner(const ChunkPlanInput& in, long cap, const std::function<void(const ChunkReport&)>& report)
      : in_(in), report_(report), cap_(cap > 0 ? static_cast<size_t>(cap) : 0) {
    const long room = in.nchunk - static_cast<long>(in.head.size() + in.question.size());
    room_ = room > 0 ? static_cast<size_t>(room) : 0;
    fits_ = room > 0;
  }

  std::vector<PlannedChunk> run() {
    static const Regex page_marker(std::string_view("Page \\d+"));
    const size_t line_limit = in_.nchunk > 0 ? static_cast<size_t>(in_.nchunk) : 0;
    const std::u32string_view text = host_strip(in_.content);
    for (size_t begin = 0;;) {
      const size_t end = std::min(text.find(U'\n', begin), text.size());
      const bool last = end == text.size();
      std::u32string_view line = text.substr(begin, end - begin);
      std::u32string_view cut = line.substr(0, line_limit);
      if (page_marker.search(cut)) {
        heading_.assign(cut);
        if (cut.find(U'\t') == std::u32string_view::npos) heading_.append(U"\t文件名：").append(in_.filename);
        if (blocks_.empty()) blocks_begin_ = begin;
        const size_t before = blocks_.size();
        blocks_.append(U"\n").append(heading_).append(U"\n").append(host_strip(cut));
        block_lengths_.push_back(blocks_.size() - before);
        if (last) add_line(cut, begin, true);
      } else if (!host_strip(line).empty() || last) {
        add_line(splits() ? line : cut, begin, last);
      }
      if (last) break;
      begin = end + 1;
    }
    return std::move(chunks_);
  }

 private:
  bool over(size_t chunk_length) const { return !fits_ || chunk_length > room_; }
  size_t budget() const { return std::min(room_, cap_); }
  // Whether a line that fits no prompt can go out in pieces: a chunk of
  // the heading and one character fits.
  bool splits() const { return fits_ && budget() > opener().size() + 1; }
  std::u32string opener() const { return heading_.empty() ? std::u32string() : U"\n" + heading_; }

  void add_line(std::u32string_view line, size_t at, bool last) {
    std::u32string_view trimmed = host_strip(line);
    add(trimmed, at + static_cast<size_t>(trimmed.data() - line.data()), last);
  }

  // A text line (trimmed) at `at` in the stripped content.
  void add(std::u32string_view line, size_t at, bool last) {
    const size_t addition = blocks_.size() + 1 + line.size();
    if (over(chunk_.size() + addition)) {
      if (own_lines_) close("w");
      if (over(chunk_.size() + addition)) open_bare(at);
    }
    if (over(chunk_.size() + addition) && splits()) {
      // Page lines that leave no room for the text go out by themselves,
      // as many to a prompt as fit (one at least).
      while (chunk_.size() + blocks_.size() + 2 > budget() && !blocks_.empty()) {
        size_t length = 0, count = 0;
        while (count < block_lengths_.size() && (count == 0 || length + block_lengths_[count] <= budget())) {
          length += block_lengths_[count++];
        }
        chunk_.assign(blocks_, 0, length);
        blocks_.erase(0, length);
        block_lengths_.erase(block_lengths_.begin(), block_lengths_.begin() + static_cast<long>(count));
        end_ = at;
        close("w");
        open_bare(at);
      }
      while (chunk_.size() + blocks_.size() + 1 + line.size() > budget()) {
        const size_t piece = budget() - chunk_.size() - blocks_.size() - 1;
        append(line.substr(0, piece), at);
        close("w");
        line.remove_prefix(piece);
        at += piece;
        open_bare(at);
      }
    }
    append(line, at);
    carry_.assign(U"\n").append(heading_).append(U"\n").append(line);
    carry_begin_ = at;
    std::string tags;
    if (over(chunk_.size())) tags += 'w';
    if (chunk_.size() > cap_) tags += '5';
    if (last) tags += 'e';
    if (!tags.empty()) close(std::move(tags));
  }

  void append(std::u32string_view line, size_t at) {
    chunk_.append(blocks_).append(U"\n").append(line);
    blocks_.clear();
    block_lengths_.clear();
    own_lines_ = true;
    end_ = at + line.size();
  }

  // The carried line is dropped: the chunk opens with the page heading
  // (or with the page lines waiting for the line, which hold it).
  void open_bare(size_t at) {
    carry_.clear();
    chunk_ = blocks_.empty() ? opener() : std::u32string();
    begin_ = blocks_.empty() ? at : blocks_begin_;
  }

  void close(std::string tags) {
    report_({std::move(tags), static_cast<long>(chunks_.size()) + 1, heading_, chunk_.size()});
    std::u32string prompt;
    prompt.reserve(in_.head.size() + chunk_.size() + in_.question.size());
    prompt.append(in_.head).append(chunk_).append(in_.question);
    chunks_.push_back({std::move(prompt), begin_, end_});
    chunk_ = std::move(carry_);
    carry_.clear();
    begin_ = carry_begin_;
    own_lines_ = false;
  }

  const ChunkPlanInput& in_;
  const std::function<void(const ChunkReport&)>& report_;
  size_t cap_, room_ = 0;
  bool fits_ = false;
  std::vector<PlannedChunk> chunks_;
  std::u32string heading_, chunk_, carry_;
  std::u32string blocks_;  // page lines since the last text line: they open the next text
  std::vector<size_t> block_lengths_;
  size_t begin_ = 0, end_ = 0, carry_begin_ = 0, blocks_begin_ = 0;
  bool own_lines_ = false;  // the chunk holds lines beyond what it carried over
};

}  // namespace

std::vector<PlannedChunk> plan_chunks(const ChunkPlanInput& in, long cap,
                                      const std::function<void(const ChunkReport&)>& report) {
  return Planner(in, cap, report).run();
}

}  // namespace vexto::page
