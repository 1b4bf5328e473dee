#include "core/lazy_sequence.h"

#include <thread>

#include "core/host_gil.h"

namespace py = pybind11;

namespace vexto {

namespace {

// The host-facing iterator: state around one LazySequence.
class PyLazySequence {
 public:
  explicit PyLazySequence(std::unique_ptr<LazySequence> seq) : seq_(std::move(seq)) {}
  PyLazySequence(PyLazySequence&&) = default;

  // Dropped unfinished: close it, as the host does for a generator. Not
  // once the interpreter is ending: closing waits for the producer's
  // workers, which the end may have parked for good. The producer, and all
  // its workers use, then stays as it is until the process exits.
  ~PyLazySequence() {
    if (!seq_) return;
    if (host_ending()) {
      static_cast<void>(seq_.release());
      return;
    }
    if (in_native_work()) {
      // Freed by host code a worker of ours runs (the host's collector
      // taking a cycle), maybe a worker of this very sequence: closing
      // here would wait for the task this thread is inside. A thread of
      // its own closes it.
      std::thread([seq = std::move(seq_)]() mutable {
        HostGilAcquire gil;
        py::error_scope keep_error;
        try {
          seq->close();
        } catch (...) {
        }
        seq.reset();  // with the GIL: a producer holds host objects
      }).detach();
      return;
    }
    py::error_scope keep_error;
    try {
      seq_->close();
    } catch (...) {
    }
  }

  py::object next() {
    if (running_) throw py::value_error("generator already executing");
    if (!seq_) throw py::stop_iteration();
    started_ = true;
    return step([this] { return seq_->next(); });
  }

  // generator.send(value): next() for the producer, which reads no value;
  // as for a generator, only None may start the sequence.
  py::object send(const py::object& value) {
    if (seq_ && !started_ && !value.is_none()) {
      throw py::type_error("can't send non-None value to a just-started generator");
    }
    return next();
  }

  // generator.throw(type[, value[, traceback]]) and throw(instance).
  py::object throw_in(py::object type, py::object value, py::object traceback) {
    if (running_) throw py::value_error("generator already executing");
    py::object error = exception_instance(type, value);
    if (!traceback.is_none()) PyException_SetTraceback(error.ptr(), traceback.ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    py::error_already_set raised;
    // A sequence that has not started, or is over, does not see it.
    if (!seq_ || !started_) {
      finish();
      throw raised;
    }
    return step([this, &raised] { return seq_->thrown(raised); });
  }

  void close() {
    if (running_) throw py::value_error("generator already executing");
    if (!seq_) return;
    seq_->close();
    finish();
  }

 private:
  void finish() { seq_.reset(); }

  // Runs one step of the producer: its item, or the end of the sequence.
  template <class Step>
  py::object step(Step&& produce) {
    running_ = true;
    std::optional<py::object> item;
    try {
      item = produce();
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

  static py::object exception_instance(const py::object& type, const py::object& value) {
    if (PyExceptionInstance_Check(type.ptr())) {
      if (!value.is_none()) throw py::type_error("instance exception may not have a separate value");
      return type;
    }
    if (!PyExceptionClass_Check(type.ptr())) {
      throw py::type_error("exceptions must be classes or instances deriving from BaseException, not " +
                           std::string(Py_TYPE(type.ptr())->tp_name));
    }
    if (PyObject_IsInstance(value.ptr(), type.ptr()) == 1) return value;
    if (value.is_none()) return type();
    if (PyTuple_Check(value.ptr())) return type(*value);
    return type(value);
  }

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
  bool started_ = false;
};

}  // namespace

py::object make_lazy_sequence(std::unique_ptr<LazySequence> sequence) {
  return py::cast(PyLazySequence(std::move(sequence)), py::return_value_policy::move);
}

void register_lazy_sequence_type(py::module_& core_module) {
  py::class_<PyLazySequence>(core_module, "LazySequence")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyLazySequence::next)
      .def("send", &PyLazySequence::send, py::arg("value"))
      .def("throw", &PyLazySequence::throw_in, py::arg("type"), py::arg("value") = py::none(),
           py::arg("traceback") = py::none())
      .def("close", &PyLazySequence::close);
}

}  // namespace vexto
