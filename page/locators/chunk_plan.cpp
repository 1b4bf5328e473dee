#include "page/locators/chunk_plan.h"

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

std::vector<std::u32string> plan_chunks(const ChunkPlanInput& in, long cap,
                                        const std::function<void(const ChunkReport&)>& report) {
  static const Regex page_marker(std::string_view("Page \\d+"));
  const size_t frame = in.head.size() + in.question.size();
  const size_t budget = in.nchunk > 0 ? static_cast<size_t>(in.nchunk) : 0;
  auto over_budget = [&](size_t chunk_length) { return chunk_length + frame > budget; };

  std::vector<std::u32string_view> lines;
  std::u32string_view text = host_strip(in.content);
  for (size_t begin = 0;;) {
    size_t end = text.find(U'\n', begin);
    lines.push_back(text.substr(begin, end == std::u32string_view::npos ? std::u32string_view::npos : end - begin));
    if (end == std::u32string_view::npos) break;
    begin = end + 1;
  }

  std::vector<std::u32string> prompts;
  std::u32string heading, chunk, carry;
  std::u32string page_blocks;        // page lines since the last text line: they open the next text
  bool chunk_has_own_lines = false;  // beyond what it carried over
  auto close = [&](std::string tags) {
    report({std::move(tags), static_cast<long>(prompts.size()) + 1, heading, chunk.size()});
    std::u32string prompt;
    prompt.reserve(frame + chunk.size());
    prompt.append(in.head).append(chunk).append(in.question);
    prompts.push_back(std::move(prompt));
    chunk = std::move(carry);
    carry.clear();
    chunk_has_own_lines = false;
  };

  for (size_t j = 0; j < lines.size(); ++j) {
    const bool last = j + 1 == lines.size();
    std::u32string_view line = lines[j];
    if (line.size() > budget) line = line.substr(0, budget);
    std::u32string_view trimmed = host_strip(line);
    if (page_marker.search(line)) {
      heading.assign(line);
      if (line.find(U'\t') == std::u32string_view::npos) heading.append(U"\t文件名：").append(in.filename);
      page_blocks.append(U"\n").append(heading).append(U"\n").append(trimmed);
      if (!last) continue;
    } else if (trimmed.empty() && !last) {
      continue;
    }
    // A text line with the page lines before it. When they would take the
    // prompt over budget, the chunk closes before them; the carry-over
    // (the chunk's last line) opens the next chunk if there is room.
    const size_t addition = page_blocks.size() + 1 + trimmed.size();
    if (over_budget(chunk.size() + addition)) {
      if (chunk_has_own_lines) close("w");
      if (over_budget(chunk.size() + addition)) chunk.clear();
    }
    chunk.append(page_blocks).append(U"\n").append(trimmed);
    page_blocks.clear();
    chunk_has_own_lines = true;
    carry.assign(U"\n").append(heading).append(U"\n").append(trimmed);

    std::string tags;
    if (over_budget(chunk.size())) tags += 'w';
    if (chunk.size() > static_cast<size_t>(cap)) tags += '5';
    if (last) tags += 'e';
    if (!tags.empty()) close(std::move(tags));
  }
  return prompts;
}

}  // namespace vexto::page
