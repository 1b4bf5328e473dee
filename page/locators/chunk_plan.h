// Cutting a page-marked document into prompts that fit the chunk budget.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::page {

// The question part as every chunk's prompt ends with it: the stretches
// between the first "<输出示例>" / "<输出格式>" and the last closing tag of that
// name become a fixed example.
std::u32string clean_question_part(std::u32string_view qqq);

struct ChunkReport {
  std::string tags;       // "w" (prompt over budget), "5" (over the cap), "e" (last line)
  long index;             // 1-based
  std::u32string heading; // the current page heading
  size_t chunk_length;
};

struct ChunkPlanInput {
  std::u32string_view head;
  std::u32string_view question;  // cleaned
  std::u32string_view content;
  std::u32string_view filename;
  long nchunk;
};

// Prompts head + chunk + question, in document order. Lines are whole
// (a line longer than nchunk is cut), page lines repeat their heading, the
// last line of a chunk opens the next one. A chunk closes before the line
// that would take its whole prompt over nchunk, so only a single line that
// cannot fit with head and question alone makes a prompt longer.
std::vector<std::u32string> plan_chunks(const ChunkPlanInput& in, long cap,
                                        const std::function<void(const ChunkReport&)>& report);

}  // namespace vexto::page
