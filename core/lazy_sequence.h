// Lazy sequences handed to the host: iterator objects that compute each item
// when the host asks for it.
//
// A sequence does no work before the first __next__. When it ends, its
// completion value (None unless set) travels to the host as
// StopIteration(value), as a generator's return value does. close() ends it
// early and lets the producer release what it holds; throw() raises an
// error at the paused item, for the producer to meet or pass on; send(v)
// is next() (no producer reads the value; a sequence not yet started
// takes only None, as a generator does).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>

namespace vexto {

class LazySequence {
 public:
  virtual ~LazySequence() = default;

  // The next item, or std::nullopt when the sequence is over. Called with
  // the GIL held; release it around long work.
  virtual std::optional<pybind11::object> next() = 0;

  // The host closed the sequence before its end. Called with the GIL held.
  virtual void close() {}

  // The host threw `error` in at the item the sequence is paused at
  // (generator.throw). A producer may meet it as its own handler would:
  // return the next item, or std::nullopt to end. By default it is not met:
  // the producer is closed and the error reaches the host. Called with the
  // GIL held, only after the first item was asked for.
  virtual std::optional<pybind11::object> thrown(pybind11::error_already_set& error) {
    close();
    throw error;
  }

  pybind11::object completion_value() const { return completion_; }

 protected:
  void set_completion_value(pybind11::object value) { completion_ = std::move(value); }

 private:
  pybind11::object completion_ = pybind11::none();
};

// A sequence whose items come from a function; it ends when the function
// returns std::nullopt.
class FunctionSequence : public LazySequence {
 public:
  using Producer = std::function<std::optional<pybind11::object>()>;
  explicit FunctionSequence(Producer produce, std::function<void()> on_close = {})
      : produce_(std::move(produce)), on_close_(std::move(on_close)) {}
  std::optional<pybind11::object> next() override { return produce_(); }
  void close() override {
    if (on_close_) on_close_();
  }

 private:
  Producer produce_;
  std::function<void()> on_close_;
};

// Wraps a sequence into the host-visible iterator object.
pybind11::object make_lazy_sequence(std::unique_ptr<LazySequence> sequence);

// Registers the iterator type; called once by the core's start-up.
void register_lazy_sequence_type(pybind11::module_& core_module);

}  // namespace vexto
