#include "page/pickup/adapters.h"

#include <optional>
#include <string>

#include "core/console.h"
#include "core/lazy_sequence.h"
#include "core/module_bindings.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "page/locators/chunked_question.h"
#include "page/locators/host_question.h"
#include "page/ranges/page_set.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

// The models for which the factor pipeline sends the compact question.
constexpr const char* kCompactQuestionModels[] = {"dab3bd00-c9b4-11ef-a7bc-0242ac110002",
                                                  "f028ea80-c9b4-11ef-a7bc-0242ac110002"};
// The only models for which locator H runs.
constexpr const char* kElementLocatorModels[] = {"d7bce953-c9b9-11ef-a7bc-0242ac110002",
                                                 "0376c662-4b2c-11ef-bdbd-0242ac140066"};

bool one_of(const py::object& model_id, const char* const (&models)[2]) {
  for (const char* m : models) {
    if (py::str(m).equal(model_id)) return true;
  }
  return false;
}

void print_flushed(const std::string& text) { print_line(stack_context() + " " + text, true); }

std::string text_of(py::handle v) { return py::str(v); }

std::string length_of(py::handle v) {
  Py_ssize_t n = PyObject_Length(v.ptr());
  if (n < 0) throw py::error_already_set();
  return std::to_string(n);
}

bool starts_with(const py::object& item, const char* prefix) {
  return item.attr("startswith")(prefix).cast<bool>();
}

// A page item in the normal form, every page it names kept.
py::object merged(const py::object& item) {
  if (!PyUnicode_Check(item.ptr())) throw py::type_error("expected string or bytes-like object");
  return to_py(merge_answers({to_u32(item)}, [](const std::u32string& line) { print_line(u32_to_utf8(line)); }));
}

// Whether an item is one of the page items the adapter accumulates, not a
// bracketed answer nor (W) a keyword text.
bool is_page_item(Letter letter, const py::object& item) {
  if (letter == Letter::kD || letter == Letter::kX) return true;
  return !starts_with(item, "[") && !(letter == Letter::kW && starts_with(item, ","));
}

// The accumulator after `item`: the item itself when the accumulator is
// empty, else accumulator + "," + item, with the host's + (so a non-text
// item fails).
py::object accumulate_pages(const py::object& acc, const py::object& item) {
  if (py::len(acc) == 0) return item;
  return acc + py::str(",") + item;
}

class Adapter : public LazySequence {
 public:
  Adapter(Letter letter, py::args args) : letter_(letter), a_(std::move(args)) {}

  std::optional<py::object> next() override {
    if (state_ == kStart) {
      state_ = kEnded;
      if (!start()) return std::nullopt;
      state_ = kRunning;
    }
    while (state_ == kRunning && !locator_.is_none()) {
      std::optional<py::object> y = step();
      if (!y) break;
      if (!y->is_none()) return y;
    }
    if (state_ == kRunning) {
      state_ = kEnded;
      if (letter_ == Letter::kW) {
        print_flushed(text_of(acc_) + " " + text_of(kword_));
        return py::object(py::make_tuple(acc_, kword_));
      }
      print_flushed(text_of(acc_));
      return py::object(py::make_tuple(acc_, acc_));
    }
    return std::nullopt;
  }

  void close() override {
    state_ = kEnded;
    if (!locator_.is_none() && py::hasattr(locator_, "close")) locator_.attr("close")();
  }

 private:
  enum State { kStart, kRunning, kEnded };

  py::object arg(size_t i) const { return a_[i]; }

  // Steps 1 to 5: false when the flag is off.
  bool start() {
    print_flushed(text_of(arg(0)) + " " + text_of(arg(1)) + " " + text_of(arg(2)) + " " + length_of(arg(3)) + " " +
                  length_of(arg(4)) + " " + length_of(arg(5)) + " " + text_of(arg(6)) + " " + text_of(arg(7)) + " " +
                  text_of(arg(8)));
    if (!host_truth(arg(8))) {
      print_flushed(text_of(arg(8)));
      return false;
    }
    const py::object& model_id = a_[7];
    const bool compact = one_of(model_id, kCompactQuestionModels);
    if (letter_ == Letter::kD && !compact) return true;
    if (letter_ == Letter::kH && !one_of(model_id, kElementLocatorModels)) return true;
    py::object task_id = arg(1), filename = arg(2), content = arg(3), ssdir1 = arg(4), ssdir = arg(5), q = arg(6);
    py::bool_ bformat(compact);
    switch (letter_) {
      case Letter::kD:
        locator_ = page_global("get_dir1_page")(task_id, filename, content, ssdir1, ssdir, q, bformat);
        break;
      case Letter::kX:
        locator_ = page_global("get_ok1_page")(task_id, filename, content, ssdir1, ssdir, q, false, bformat);
        break;
      case Letter::kH:
        locator_ = page_global("get_ok2_line")(task_id, filename, content, ssdir1, ssdir, q, false, bformat);
        break;
      case Letter::kW:
        locator_ = page_global("get_ok1_word")(task_id, filename, content, ssdir1, ssdir, q, bformat);
        break;
    }
    locator_ = py::iter(locator_);
    print_context_line(std::string(py::repr(locator_)));
    return true;
  }

  // One locator item: the item to yield, None for none, nullopt at its end.
  std::optional<py::object> step() {
    PyObject* raw = PyIter_Next(locator_.ptr());
    if (raw == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      locator_ = py::none();
      return std::nullopt;
    }
    py::object y = py::reinterpret_steal<py::object>(raw);
    print_flushed(text_of(y));
    if (letter_ == Letter::kW && starts_with(y, ",")) {
      kword_ = kword_ + y;
      if (starts_with(kword_, ",")) kword_ = kword_[py::slice(1, static_cast<py::ssize_t>(py::len(kword_)), 1)];
      return py::none();
    }
    if (!is_page_item(letter_, y)) return y;
    if (letter_ == Letter::kD || letter_ == Letter::kX) {
      // D and X pass their locators' cleaned answers on as they came and
      // join them unchanged; the pickup reads the joined text whole.
      text_arg(y, "page item");
      acc_ = accumulate_pages(acc_, y);
      return y;
    }
    // H's and W's page items show all the pages their answer names.
    py::object pages = merged(y);
    acc_ = accumulate_pages(acc_, pages);
    return pages;
  }

  Letter letter_;
  py::args a_;
  State state_ = kStart;
  py::object locator_ = py::none();
  py::object acc_ = py::str(""), kword_ = py::str("");
};

}  // namespace

py::object make_adapter(Letter letter, const py::args& args) {
  if (args.size() != 9) {
    throw py::type_error("the adapter takes 9 positional arguments but " + std::to_string(args.size()) +
                         " were given");
  }
  return make_lazy_sequence(std::make_unique<Adapter>(letter, args));
}

}  // namespace vexto::page
