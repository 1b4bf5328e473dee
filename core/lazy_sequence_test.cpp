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

}  // namespace

TEST(LazySequence, LazyItemsCompletionValueAndClose) {
  py::scoped_interpreter interpreter;
  vexto::init_core();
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
