// The writer against the host's own json.dumps on a table of values.
#include "core/json_writer.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cmath>
#include <limits>

#include "core/host_json.h"
#include "core/unicode.h"

namespace py = pybind11;
using vexto::Json;

namespace {

std::string host_dumps(const Json& v, bool ensure_ascii, int indent) {
  py::object dumps = py::module_::import("json").attr("dumps");
  // None and 0 differ for the host: None keeps a single line, 0 breaks lines without indenting, so
  // only negative values map to None.
  py::object indent_arg = indent < 0 ? py::object(py::none()) : py::object(py::int_(indent));
  return vexto::to_utf8(dumps(vexto::host_from_json(v), py::arg("ensure_ascii") = ensure_ascii, py::arg("indent") = indent_arg));
}

// Values at the edges of the writer's branches: integer limits, floats on both sides of the
// switches to exponent notation, non-finite numbers, control characters, text outside ASCII, and
// empty or nested containers.
std::vector<Json> sample_values() {
  const double inf = std::numeric_limits<double>::infinity();
  return {
      nullptr, true, false, 0, -1, 1234567890123LL, std::numeric_limits<int64_t>::min(),
      std::numeric_limits<uint64_t>::max(),
      0.0, -0.0, 1.0, 0.1, 2.5, -3.75, 1e16, 1e15, 9999999999999998.0, 123456789012345678.0,
      1e-4, 1e-5, 0.00012345, 1.5e-7, 5e-324, 1.7976931348623157e308, 1.0 / 3.0, 100.0, 1e22,
      std::nan(""), inf, -inf,
      "", "plain", "quote \" backslash \\ slash /", "\n\r\t\b\f", std::string("\x01\x1f\x7f", 3),
      "招标文件第3页", "emoji \xF0\x9F\x98\x80 end", "\xC2\xA0nbsp", "\xE2\x80\xA8line sep",
      "\xED\xA0\x80 lone surrogate",
      Json::array(), Json::object(), Json::array({1, 2.0, "三", nullptr, Json::array({Json::object()})}),
      Json{{"b", 1}, {"a", Json::array({true, false})}, {"中文", {{"x", 0.5}}}, {"", ""}},
  };
}

}  // namespace

TEST(JsonWriter, MatchesHostJsonDumps) {
  // Has to live through the whole test, since the expected texts come from Python's json and repr.
  py::scoped_interpreter interpreter;
  for (const Json& v : sample_values()) {
    for (bool ascii : {true, false}) {
      for (int indent : {-1, 0, 2, 4}) {
        vexto::JsonDumpOptions opt{ascii, indent};
        EXPECT_EQ(vexto::json_dumps(v, opt), host_dumps(v, ascii, indent))
            << "ensure_ascii=" << ascii << " indent=" << indent;
      }
    }
  }
  // repr() of floats on a sweep of magnitudes and awkward mantissas.
  py::object repr = py::module_::import("builtins").attr("repr");
  // Starts where pow underflows to zero and passes through subnormals and both notation switches
  // up to 1e307.
  for (int e = -330; e <= 310; e += 7) {
    for (double m : {1.0, 1.1, 2.675, 9.999999999999999, 4.35, 7.0}) {
      double d = m * std::pow(10.0, e);
      if (!std::isfinite(d)) continue;
      EXPECT_EQ(vexto::float_repr(d), repr(py::float_(d)).cast<std::string>());
    }
  }
}

namespace {

// The hook is a plain function pointer without a context argument, so the count lives in a global
// that must be reset before each run.
int g_elements = 0;
void count_element() { ++g_elements; }

// Elements of every array and object at every level.
int elements_in(const Json& v) {
  if (!v.is_structured()) return 0;
  int n = 0;
  // One for the item itself plus what it holds: [1, [2, 3], 4] gives 3 + 2 = 5.
  for (const Json& item : v) n += 1 + elements_in(item);
  return n;
}

// A type of its own, so that only the hook's throw can satisfy EXPECT_THROW.
struct Stop {};
void stop_at_third() {
  if (++g_elements == 3) throw Stop{};
}

}  // namespace

TEST(JsonWriter, ElementHookSeesEveryElementAndLeavesTheText) {
  for (const Json& v : sample_values()) {
    for (int indent : {-1, 2}) {
      g_elements = 0;
      std::string hooked = vexto::json_dumps(v, {.ensure_ascii = false, .indent = indent, .each_element = &count_element});
      // The same options without the hook must give the same text.
      EXPECT_EQ(hooked, vexto::json_dumps(v, {.ensure_ascii = false, .indent = indent}));
      EXPECT_EQ(g_elements, elements_in(v));
    }
  }
  // The hook runs for 1, then for the inner array, then for 2, so the third call throws inside the
  // nested array and the exception has to pass through two levels of writing.
  Json many = Json::array({1, Json::array({2, 3}), 4});
  g_elements = 0;
  EXPECT_THROW(vexto::json_dumps(many, {.each_element = &stop_at_third}), Stop);
}
