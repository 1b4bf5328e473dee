#include "core/lazy_sequence.h"

namespace py = pybind11;

namespace vexto {

namespace {

// The host-facing iterator: state around one LazySequence.
class PyLazySequence {
 public:
  explicit PyLazySequence(std::unique_ptr<LazySequence> seq) : seq_(std::move(seq)) {}
  PyLazySequence(PyLazySequence&&) = default;

  // Dropped unfinished: close it, as the host does for a generator.
  ~PyLazySequence() {
    if (!seq_) return;
    py::error_scope keep_error;
    try {
      seq_->close();
    } catch (...) {
    }
  }

  py::object next() {
    if (running_) throw py::value_error("generator already executing");
    if (!seq_) throw py::stop_iteration();
    running_ = true;
    std::optional<py::object> item;
    try {
      item = seq_->next();
    } catch (...) {
      running_ = false;
      finish();  // an exception ends the sequence, as it ends a generator
      throw;
    }
    running_ = false;
    if (item) return std::move(*item);
    py::object value = seq_->completion_value();
    finish();
    raise_stop(value);
  }

  void close() {
    if (running_) throw py::value_error("generator already executing");
    if (!seq_) return;
    seq_->close();
    finish();
  }

 private:
  void finish() { seq_.reset(); }

  [[noreturn]] static void raise_stop(const py::object& value) {
    if (value.is_none()) {  // a bare StopIteration: its value is None, as a generator's
      PyErr_SetNone(PyExc_StopIteration);
      throw py::error_already_set();
    }
    // Build the instance first: a tuple passed as the value would otherwise
    // be unpacked into several arguments.
    PyObject* exc = PyObject_CallOneArg(PyExc_StopIteration, value.ptr());
    if (exc == nullptr) throw py::error_already_set();
    PyErr_SetObject(PyExc_StopIteration, exc);
    Py_DECREF(exc);
    throw py::error_already_set();
  }

  std::unique_ptr<LazySequence> seq_;
  bool running_ = false;
};

}  // namespace

py::object make_lazy_sequence(std::unique_ptr<LazySequence> sequence) {
  return py::cast(PyLazySequence(std::move(sequence)), py::return_value_policy::move);
}

void register_lazy_sequence_type(py::module_& core_module) {
  py::class_<PyLazySequence>(core_module, "LazySequence")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyLazySequence::next)
      .def("send", [](PyLazySequence& self, py::object) { return self.next(); }, py::arg("value"))
      .def("close", &PyLazySequence::close);
}

}  // namespace vexto
