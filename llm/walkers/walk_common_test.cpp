// The walkers' answer clean-up and stream guards.
#include "llm/walkers/walk_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vexto::llm::clean_walk_answer;
using vexto::llm::StreamGuards;

TEST(CleanWalkAnswer, Cuts) {
  const std::pair<std::string, std::string> cases[] = {
      {"<think>r</think>\n```json\n[{\"a\": 1}]\n```", "[{\"a\": 1}]"},
      {"```json\n[1, 2]", "[1, 2]"},                       // fence never closed: kept to the end
      {"```\n[1]\n```", "```\n[1]\n```"},                   // no "json" after the fence: both fences stay
      {"json\n{\"a\": 1}", "[\n{\"a\": 1}]"},               // leading json dropped, lone object wrapped
      {"{\"list\": [{\"a\": 1}, {\"b\": 2}]}", "[{\"a\": 1}, {\"b\": 2}]"},
      {"x:{\"factorName\": \"f\"}", "[{\"factorName\": \"f\"}]"},
      {"[{\"a\": 1}]", "[{\"a\": 1}]"},                     // matches at position 0 cut nothing
      {"plain text", "plain text"},
      {"</think>answer", "answer"},                         // cut at 0 for the think marks
      {"", ""},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(clean_walk_answer(raw), cleaned) << raw;
}

// Feeds pieces; the index of the piece that trips a guard, or -1.
int first_trip(const std::vector<std::string>& pieces, bool garbage) {
  StreamGuards guards;
  guards.reset();
  std::string answer;
  for (size_t i = 0; i < pieces.size(); ++i) {
    size_t start = answer.size();
    answer += pieces[i];
    bool tripped = garbage ? guards.garbled(pieces[i]) : guards.repeating(answer, start);
    if (tripped) return static_cast<int>(i);
  }
  return -1;
}

TEST(StreamGuards, GarbageRun) {
  EXPECT_EQ(first_trip({std::string(49, 'a'), "1", std::string(49, 'b')}, true), -1);
  EXPECT_EQ(first_trip({std::string(30, 'a'), std::string(19, '\\'), "Z"}, true), 2);
  EXPECT_EQ(first_trip({"中文" + std::string(49, 'x'), "中"}, true), -1);
}

TEST(StreamGuards, Repetition) {
  EXPECT_EQ(first_trip({"a,b,b,", "b,c"}, false), 1);     // three equal items, then a growing one
  EXPECT_EQ(first_trip({"x,y,y,y,"}, false), 0);          // the last (empty) item takes no part
  EXPECT_EQ(first_trip({",,,"}, false), 0);               // four commas' worth of empty items
  EXPECT_EQ(first_trip({"a,b,b,c"}, false), -1);          // only two equal
  EXPECT_EQ(first_trip({"b,b", ",b", ",end"}, false), 2); // first item counts as the fourth-last
  EXPECT_EQ(first_trip({"b,b,"}, false), -1);             // three items are not enough
}

}  // namespace
