// The tolerant reader on what models write when asked for JSON.
#include "core/json_read.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "core/host_json.h"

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

// Valid JSON nested far deeper than any answer: the tolerant reader keeps
// 500 levels, the strict one raises the host's RecursionError, and what is
// read converts to a host value without exhausting the C stack.
TEST(JsonLoads, DeepNestingIsBounded) {
  pybind11::scoped_interpreter interpreter;
  for (const std::string& deep : {std::string(100000, '['), std::string(100000, '[') + std::string(100000, ']')}) {
    std::optional<vexto::Json> value = vexto::json_loads_tolerant(deep);
    ASSERT_TRUE(value.has_value());
    pybind11::object host = vexto::host_from_json(*value);
    size_t depth = 0;
    for (pybind11::handle v = host; pybind11::isinstance<pybind11::list>(v) && pybind11::len(v) > 0; v = v[pybind11::int_(0)]) ++depth;
    EXPECT_LE(depth, 500u);
  }
  try {
    vexto::json_loads_strict(std::string(100000, '[') + std::string(100000, ']'));
    ADD_FAILURE() << "read";
  } catch (pybind11::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_RecursionError));
  }
  EXPECT_EQ(vexto::json_dumps(vexto::json_loads_strict("[[[\"]]]\\\"\"]]]")), "[[[\"]]]\\\"\"]]]");
}

}  // namespace
