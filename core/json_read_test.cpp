// The tolerant reader on what models write when asked for JSON.
#include "core/json_read.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  const char* expected;  // json_dumps of the value; nullptr: no value
};

TEST(JsonLoadsTolerant, ModelAnswers) {
  const Case cases[] = {
      {R"({"a": 1, "b": [1, 2.5, "x"]})", R"({"a": 1, "b": [1, 2.5, "x"]})"},
      {"```json\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"Here it is: [{\"startpage\": \"3\", \"endpage\": \"5\"}] hope it helps", R"([{"startpage": "3", "endpage": "5"}])"},
      {R"({"a": 1, "b": 2,})", R"({"a": 1, "b": 2})"},
      {R"([1, 2, 3,])", "[1, 2, 3]"},
      {R"({'a': 'x', b: True, c: None})", R"({"a": "x", "b": true, "c": null})"},
      {R"({"a": [1, 2, {"b": "c)", R"({"a": [1, 2, {"b": "c"}]})"},
      {R"({"a": "he said "hi" twice"})", R"({"a": "he said \"hi\" twice"})"},
      {"{\"a\": 1 // note\n, \"b\": /* x */ 2}", R"({"a": 1, "b": 2})"},
      {R"({"a": 1 "b": 2})", R"({"a": 1, "b": 2})"},
      {R"({"k": })", R"({"k": ""})"},
      {R"({"u": "\u4e2d\ud83d\ude00\n"})", "{\"u\": \"\\u4e2d\\ud83d\\ude00\\n\"}"},
      {"{\"a\": 1}\n{\"a\": 2}", R"([{"a": 1}, {"a": 2}])"},
      {R"([{"a": 1])", R"([{"a": 1}])"},
      {R"({"n": 1.2.3})", R"({"n": "1.2.3"})"},
      {"\xE2\x80\x9C" "a" "\xE2\x80\x9D", nullptr},
      {"<html><body>busy</body></html>", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"42", "42"},
  };
  for (const Case& c : cases) {
    std::optional<vexto::Json> value = vexto::json_loads_tolerant(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(value.has_value()) << c.text;
    } else {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(vexto::json_dumps(*value), c.expected) << c.text;
    }
  }
}

TEST(JsonLoadsTolerant, DeepNestingStops) {
  std::string deep(100000, '[');
  std::optional<vexto::Json> value = vexto::json_loads_tolerant(deep);
  ASSERT_TRUE(value.has_value());
}

}  // namespace
