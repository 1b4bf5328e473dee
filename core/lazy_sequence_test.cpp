// The host's view of a lazy sequence: items on demand, completion value,
// early close.
#include "core/lazy_sequence.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "core/python_init.h"

namespace py = pybind11;

namespace {

class Countdown : public vexto::LazySequence {
 public:
  Countdown(int n, int* produced, bool* closed) : n_(n), produced_(produced), closed_(closed) {}
  std::optional<py::object> next() override {
    if (n_ == 0) {
      set_completion_value(py::make_tuple(1, 2));
      return std::nullopt;
    }
    ++*produced_;
    return py::int_(n_--);
  }
  void close() override { *closed_ = true; }

 private:
  int n_;
  int* produced_;
  bool* closed_;
};

// One interpreter for the whole program: pybind11 cannot start a second
// one after the core's types were registered in the first.
class LazySequenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (interpreter_ != nullptr) return;
    interpreter_ = new py::scoped_interpreter();
    vexto::init_core();
  }
  static inline py::scoped_interpreter* interpreter_ = nullptr;
};

}  // namespace

TEST_F(LazySequenceTest, LazyItemsCompletionValueAndClose) {
  int produced = 0;
  bool closed = false;
  py::object seq = vexto::make_lazy_sequence(std::make_unique<Countdown>(3, &produced, &closed));
  EXPECT_EQ(produced, 0);  // nothing runs before the first item

  py::dict scope;
  scope["seq"] = seq;
  py::exec(R"(
items = []
try:
    while True:
        items.append(next(seq))
except StopIteration as stop:
    value = stop.value
again = next(seq, "done")
)", scope);
  EXPECT_EQ(scope["items"].cast<std::vector<int>>(), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(py::make_tuple(1, 2).equal(scope["value"]));  // a tuple stays one value
  EXPECT_EQ(scope["again"].cast<std::string>(), "done");
  EXPECT_FALSE(closed);  // finished sequences are not closed again

  py::object early = vexto::make_lazy_sequence(std::make_unique<Countdown>(5, &produced, &closed));
  EXPECT_EQ(early.attr("__next__")().cast<int>(), 5);
  early.attr("close")();
  EXPECT_TRUE(closed);
  EXPECT_THROW(early.attr("__next__")(), py::error_already_set);
}

namespace {

// Meets ordinary errors thrown in by yielding -1, as a handler around a
// generator's yield would; other errors pass.
class Resilient : public vexto::LazySequence {
 public:
  std::optional<py::object> next() override { return py::int_(++n_); }
  std::optional<py::object> thrown(py::error_already_set& error) override {
    if (!error.matches(PyExc_Exception)) throw error;
    return py::int_(-1);
  }

 private:
  int n_ = 0;
};

}  // namespace

TEST_F(LazySequenceTest, ThrowMetOrPassed) {
  int produced = 0;
  bool closed = false;
  py::dict scope;
  scope["met"] = vexto::make_lazy_sequence(std::make_unique<Resilient>());
  scope["passed"] = vexto::make_lazy_sequence(std::make_unique<Countdown>(5, &produced, &closed));
  scope["fresh"] = vexto::make_lazy_sequence(std::make_unique<Resilient>());
  py::exec(R"(
out = [next(met), met.throw(ValueError("x")), met.send(None), met.throw(ValueError)]
next(passed)
try:
    passed.throw(KeyError("k"))
except KeyError as e:
    out.append(str(e))
out.append(next(passed, "over"))
try:
    fresh.throw(ValueError("early"))
except ValueError as e:
    out.append(str(e))
out.append(next(fresh, "over"))
)", scope);
  EXPECT_EQ(py::repr(scope["out"]).cast<std::string>(), "[1, -1, 2, -1, \"'k'\", 'over', 'early', 'over']");
  EXPECT_TRUE(closed);  // not met: the producer was closed
}

TEST_F(LazySequenceTest, SendStartsOnlyWithNone) {
  py::dict scope;
  scope["fresh"] = vexto::make_lazy_sequence(std::make_unique<Resilient>());
  scope["closed"] = vexto::make_lazy_sequence(std::make_unique<Resilient>());
  py::exec(R"(
out = []
try:
    fresh.send(5)
except TypeError as e:
    out.append(str(e))
out += [fresh.send(None), fresh.send(5)]
closed.close()
try:
    closed.send(5)
except StopIteration:
    out.append("stop")
)", scope);
  EXPECT_EQ(py::repr(scope["out"]).cast<std::string>(),
            "[\"can't send non-None value to a just-started generator\", 1, 2, 'stop']");
}
