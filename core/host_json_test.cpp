// The bridge against the host's own json.dumps / json.loads on a table of
// host values.
#include "core/host_json.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <functional>
#include <string>

#include "core/unicode.h"

namespace py = pybind11;
using vexto::Json;

namespace {

// Host values built once; each case names one.
constexpr const char* kSetup = R"(
import collections, enum
class Text(str): pass
class Number(int):
    def __repr__(self): return 'number'
    __str__ = __repr__
class Real(float):
    def __repr__(self): return 'real'
class Mapping(dict): pass
moved = collections.OrderedDict(a=1, b=2, c=3)
moved.move_to_end('a')
cycle = [1]
cycle.append(cycle)
looped = {}
looped['self'] = [looped]
deep = []
for _ in range(100000): deep = [deep]
nested = []
for _ in range(200): nested = [1, {'k': nested}]
)";

std::string text(py::handle dumped) { return vexto::to_utf8(dumped); }

// "Type: message" of the host exception `run` raises.
std::string error_of(const std::function<void()>& run) {
  try {
    try {
      run();
    } catch (py::builtin_exception& e) {
      e.set_error();
      throw py::error_already_set();
    }
  } catch (py::error_already_set& e) {
    return py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>();
  }
  return "no error";
}

class HostJsonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    interpreter_ = new py::scoped_interpreter();
    py::exec(kSetup, py::globals());
  }
  static void TearDownTestSuite() { delete interpreter_; }

  static py::object value(const char* expression) { return py::eval(expression, py::globals()); }
  static py::object json(const char* name) { return py::module_::import("json").attr(name); }

  static py::scoped_interpreter* interpreter_;
};

py::scoped_interpreter* HostJsonTest::interpreter_ = nullptr;

TEST_F(HostJsonTest, WritesAndReadsBackAsHostJson) {
  const char* cases[] = {
      "None", "True", "False", "0", "-1", "2**63 - 1", "-2**63", "2**64 - 1", "Number(7)", "enum.IntEnum('E', 'A B').B",
      "1.0", "-0.0", "0.1", "1e16", "1e-5", "float('nan')", "float('inf')", "-float('inf')", "Real(2.5)",
      "''", "'招标文件 😀'", "'\\ud800 lone'", "'quote \" back \\\\ \\n\\x01'", "Text('sub')",
      "[]", "()", "{}", "(1, (2.0, ['three', None]))", "[[], {}, [{}]]",
      "{'b': 1, 'a': [True, None], '中': {'x': 0.5}}",
      "{2: 'int', 2.5: 'float', float('nan'): 'n', float('inf'): 'i', -float('inf'): '-i', 1e16: 'e',"
      " True: 't', False: 'f', None: 'z', 2**70: 'big', Number(9): 'sub', Real(0.25): 'real'}",
      "{2: 'int first', '2': 'text second'}",  // both written, the later one read back
      "moved", "Mapping(z=1, a=2)", "nested",
  };
  for (const char* c : cases) {
    py::object v = value(c);
    Json j = vexto::json_from_host(v);
    for (bool ascii : {true, false}) {
      EXPECT_EQ(vexto::json_dumps(j, {ascii}), text(json("dumps")(v, py::arg("ensure_ascii") = ascii)))
          << c << " ensure_ascii=" << ascii;
    }
    py::object expected = json("loads")(json("dumps")(v));
    EXPECT_EQ(py::repr(vexto::host_from_json(j)).cast<std::string>(), py::repr(expected).cast<std::string>()) << c;
  }
}

TEST_F(HostJsonTest, FallbackAsEncoderDefault) {
  // Its results are converted in turn, fallback included.
  py::object fallback = value("lambda o: sorted(o) if isinstance(o, set) else [type(o).__name__, {3}]");
  vexto::JsonFallback call = [&](py::handle o) { return fallback(o); };
  py::object v = value("{'s': {3, 1, 2}, 'n': [1j, (b'x',)], 'r': range(2)}");
  EXPECT_EQ(vexto::json_dumps(vexto::json_from_host(v, call)), text(json("dumps")(v, py::arg("default") = fallback)));
  // One that gives its input back loops, as the host reports it.
  py::object same = value("lambda o: o");
  EXPECT_EQ(error_of([&] { vexto::json_from_host(value("object()"), [&](py::handle o) { return same(o); }); }),
            error_of([&] { json("dumps")(value("object()"), py::arg("default") = same); }));
}

TEST_F(HostJsonTest, ErrorsAsHostJson) {
  for (const char* c : {"object()", "[1, {2}]", "{(1, 2): 0}", "{'k': b'bytes'}", "cycle", "looped", "deep"}) {
    py::object v = value(c);
    std::string expected = error_of([&] { json("dumps")(v); });
    EXPECT_NE(expected, "no error") << c;
    EXPECT_EQ(error_of([&] { vexto::json_from_host(v); }), expected) << c;
  }
  // Beyond what a Json number holds: refused, never wrapped or rounded.
  for (const char* c : {"2**64", "-2**63 - 1", "[10**30]"}) {
    EXPECT_EQ(error_of([&] { vexto::json_from_host(value(c)); }),
              "OverflowError: int outside the 64-bit range of JSON numbers")
        << c;
  }
}

}  // namespace
