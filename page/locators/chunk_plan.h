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

struct PlannedChunk {
  std::u32string prompt;  // head + chunk + question
  size_t begin, end;      // the stretch of the stripped content whose text the chunk holds
};

// Prompts in document order. Page lines repeat their heading, the last line
// of a chunk opens the next one (behind the heading). A chunk closes before
// the line that would take its whole prompt over nchunk; when the carried
// line and the new one do not fit together, the next chunk opens with the
// heading alone. A line that fits no prompt goes out in pieces, each under
// its page heading. Only when head, question and heading leave no room at
// all (or a run of page lines alone is over the budget) can a prompt be
// longer than nchunk; such a line is cut to nchunk characters.
std::vector<PlannedChunk> plan_chunks(const ChunkPlanInput& in, long cap,
                                      const std::function<void(const ChunkReport&)>& report);

}  // namespace vexto::page
