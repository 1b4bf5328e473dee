// pickup_pages: the four locator adapters run side by side on six worker
// threads; their findings come back through one queue (relayed as think
// lines to the think users) and their pages are merged into one range.
// run_generator_in_thread is the worker wrapper, also for host callables.
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/fork_safe.h"
#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/json_writer.h"
#include "core/lazy_sequence.h"
#include "core/module_bindings.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "page/locators/chunked_question.h"
#include "page/pickup/adapters.h"
#include "page/ranges/page_set.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char* kThinkUsers[] = {"6060", "3000000165966", "1133000000000041", "6000000053246"};

std::string text_of(py::handle v) { return py::str(v); }

// Where a worker puts its findings and its end marker. GIL held.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual void put(py::object item) = 0;
};

class HostQueueSink : public FindingSink {
 public:
  explicit HostQueueSink(py::object queue) : queue_(std::move(queue)) {}
  void put(py::object item) override { queue_.attr("put")(item); }

 private:
  py::object queue_;
};

// The pickup's own queue: items are moved in and out under its mutex,
// which is never held while the GIL is waited for.
class NativeQueue : public FindingSink {
 public:
  ~NativeQueue() override {
    vexto::HostGilAcquire gil;
    for (PyObject* item : items_) Py_DECREF(item);
  }
  void put(py::object item) override {
    PyObject* raw = item.release().ptr();
    {
      std::lock_guard<std::mutex> lock(mu_);
      items_.push_back(raw);
    }
    ready_.notify_one();
  }
  // Waits for the next item with the GIL released; an interrupt of the
  // waiting thread (HostInterrupt, or WorkStopped in a stopped worker)
  // leaves the wait.
  py::object take() {
    PyObject* raw;
    {
      vexto::HostGilRelease release;
      std::unique_lock<std::mutex> lock(mu_);
      wait_checking_host_signals(ready_, lock, [this] { return !items_.empty(); });
      raw = items_.front();
      items_.pop_front();
    }
    return py::reinterpret_steal<py::object>(raw);
  }

 private:
  vexto::Mutex mu_;
  vexto::ConditionVariable ready_;
  std::deque<PyObject*> items_;
};

// The worker wrapper: drives the adapter, posts each non-empty finding and
// one end marker (None, or the exception itself). Returns (y1, y2), or None
// after a failure. GIL held.
py::object run_generator(const py::object& k, const py::object& gen_func, const py::args& args,
                         const py::kwargs& kwargs, FindingSink& sink) {
  py::object y1 = py::str(""), y2 = py::str("");
  try {
    py::iterator items = py::iter(gen_func(*args, **kwargs));
    for (PyObject* raw; (raw = PyIter_Next(items.ptr())) != nullptr;) {
      py::object item = py::reinterpret_steal<py::object>(raw);
      print_context_line(text_of(gen_func) + " " + text_of(item));
      if (Py_IS_TYPE(item.ptr(), &PyUnicode_Type)) {
        y1 = item;
      } else {
        y1 = item[py::int_(0)];
        y2 = item[py::int_(1)];
      }
      if (!py::str("").equal(y1)) sink.put(k + py::str(":") + y1 + py::str(" "));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    sink.put(py::none());
    return py::make_tuple(y1, y2);
  } catch (py::error_already_set& e) {
    if (!is_ordinary_failure(e)) throw;
    report_error(__LINE__, text_of(e.value()), false);
    sink.put(e.value());
  }
  return py::none();
}

bool think_user(const py::object& user_id) {
  if (!PyUnicode_Check(user_id.ptr())) return false;
  for (const char* u : kThinkUsers) {
    if (py::str(u).equal(user_id)) return true;
  }
  return false;
}

std::u32string think_line(const py::object& finding) {
  Json line = {{"style", "think"}, {"message", {{"content", to_utf8(finding)}}}};
  return utf8_to_u32(json_dumps(line, {.ensure_ascii = false}) + "\n");
}

class PagePickup : public LazySequence {
 public:
  explicit PagePickup(py::args args) : a_(std::move(args)) {}
  ~PagePickup() override {
    leave_pool();
    if (left_to_process_end_) (void)work_.release();  // never freed: the left workers use it
  }

  std::optional<py::object> next() override {
    if (state_ == kStart) {
      state_ = kEnded;
      enter();
      state_ = kReading;
    }
    if (state_ == kReading) {
      try {
        while (ends_ < 4) {
          py::object item = take_or_abandon();
          print_line(stack_context() + " " + text_of(item), true);
          if (item.is_none()) {
            ++ends_;
          } else if (PyExceptionInstance_Check(item.ptr())) {
            report_error(__LINE__, text_of(item));
            ++ends_;
          } else if (think) {
            return to_py(think_line(item));
          }
        }
        take_results();
      } catch (py::error_already_set& e) {
        if (!is_ordinary_failure(e)) throw;
        leave_pool();
        VEXTO_REPORT_ERROR(text_of(e.value()));
      }
      leave_pool();
      state_ = kEnded;
      return finish();
    }
    return std::nullopt;
  }

  void close() override {
    state_ = kEnded;
    leave_pool();
  }

 private:
  enum State { kStart, kReading, kEnded };

  struct Job {
    py::object letter, adapter;
    py::tuple args;
    py::object result = py::none();
    std::future<void> done;
  };

  // What the pool's jobs use.
  struct Work {
    NativeQueue queue;
    Job jobs[4];
    std::atomic<bool> abandoned{false};
  };

  // The work of the job this thread runs, if any.
  static inline thread_local const Work* t_job_of = nullptr;

  py::object arg(size_t i) const { return a_[i]; }

  std::string length_of(size_t i) const {
    Py_ssize_t n = PyObject_Length(arg(i).ptr());
    if (n < 0) throw py::error_already_set();
    return std::to_string(n);
  }

  void enter() {
    std::string line = text_of(arg(0)) + " " + text_of(arg(1)) + " " + length_of(2) + " " + length_of(3) + " " +
                       length_of(4);
    for (size_t i = 5; i < 14; ++i) {
      line += ' ';
      line += text_of(arg(i));
    }
    print_line(stack_context() + " " + line, true);
    started_ = std::chrono::steady_clock::now();
    think = think_user(arg(7));
    try {
      pool_ = std::make_unique<ThreadPool>(6);
      const char* adapters[] = {"fun_d", "fun_x", "fun_w", "fun_h"};
      const char* letters[] = {"D", "X", "W", "H"};
      const size_t flags[] = {10, 11, 13, 12};  // bD, bX, bW, bH
      for (size_t j = 0; j < 4; ++j) {
        Job& job = work_->jobs[j];
        job.letter = py::str(letters[j]);
        job.adapter = page_global(adapters[j]);
        job.args = py::make_tuple(arg(7), arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(flags[j]));
        job.done = pool_->submit([w = work_.get(), &job] {
          // Once the pickup is abandoned, the job's waits (its locator's
          // requests among them) end with WorkStopped.
          StopFlagScope scope(&w->abandoned);
          if (w->abandoned) return;
          struct JobMark {
            explicit JobMark(const Work* w) { t_job_of = w; }
            ~JobMark() { t_job_of = nullptr; }
          } mark(w);
          vexto::HostGilAcquire gil;
          try {
            job.result = run_generator(job.letter, job.adapter, job.args, py::kwargs(), w->queue);
          } catch (py::error_already_set&) {
            if (!w->abandoned) throw;  // the stop, as the host's KeyboardInterrupt
          } catch (const WorkStopped&) {
          }
        });
      }
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      leave_pool();
      VEXTO_REPORT_ERROR(text_of(e.value()));
      ends_ = 4;
    }
  }

  // The jobs' results in the order D, X, W, H; a failed job's texts stay
  // empty and the others keep theirs.
  void take_results() {
    py::dict results;
    const char* keys[] = {"d", "x", "w", "h"};
    Job* jobs = work_->jobs;
    for (size_t j = 0; j < 4; ++j) {
      if (jobs[j].done.valid()) {
        vexto::HostGilRelease release;
        jobs[j].done.wait();
      }
      results[keys[j]] = jobs[j].result;
    }
    print_context_line(text_of(results));
    auto element = [&](size_t j, size_t i) -> py::object {
      const py::object& r = work_->jobs[j].result;
      return r.is_none() ? py::object(py::str("")) : py::object(r[py::int_(i)]);
    };
    sdir1_ = element(0, 0);
    sok1_ = element(1, 0);
    sword1_ = element(2, 0);
    kword1_ = element(2, 1);
    sline2_ = element(3, 0);
    print_context_line(text_of(sdir1_) + " " + text_of(sok1_) + " " + text_of(sword1_) + " " + text_of(sline2_));
  }

  py::object finish() {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    print_context_line(float_repr(seconds) + " " + text_of(sdir1_) + " " + text_of(sok1_) + " " +
                       text_of(sline2_) + " " + text_of(sword1_));
    const py::object* sources[] = {&sdir1_, &sok1_, &sline2_, &sword1_};
    for (const py::object* text : sources) {
      if (!PyUnicode_Check(text->ptr())) throw py::type_error("expected string or bytes-like object");
    }
    // Each page text joins its locator's answers with ",": read whole, it
    // gives the union of their pages, whatever order the chunks answered in.
    std::vector<std::u32string> answers;
    for (const py::object* text : sources) answers.push_back(to_u32(*text));
    std::u32string merged =
        merge_answers(answers, [](const std::u32string& line) { print_line(u32_to_utf8(line)); });
    return py::make_tuple(to_py(merged), kword1_);
  }

  // The next queue item. An interrupt of this thread abandons the jobs:
  // their requests in flight are given up and their threads joined before
  // the interrupt goes on.
  py::object take_or_abandon() {
    try {
      return work_->queue.take();
    } catch (...) {
      work_->abandoned = true;
      state_ = kEnded;
      leave_pool();
      throw;
    }
  }

  // Waits, without the GIL, until no worker runs a job any more. While the
  // host ends, its workers park where they take the GIL back and would never
  // be joined: they are stopped and left to end with the process, and the
  // pool and what its jobs use stay allocated under them.
  void leave_pool() {
    if (!pool_) return;
    // Torn down inside one of its own jobs (the host's garbage collector
    // runs there too), the pool cannot wait for the thread that tears it
    // down: the jobs are stopped, and the pool, its idle workers and what
    // the jobs use are left to the process's end, as at the host's end.
    if (host_ending() || t_job_of == work_.get()) {
      work_->abandoned = true;
      (void)pool_.release();
      left_to_process_end_ = true;
      return;
    }
    vexto::HostGilRelease release;
    pool_.reset();
  }

  py::args a_;
  State state_ = kStart;
  bool think = false;
  std::unique_ptr<Work> work_ = std::make_unique<Work>();
  std::unique_ptr<ThreadPool> pool_;  // joined before work_ goes
  bool left_to_process_end_ = false;
  size_t ends_ = 0;
  std::chrono::steady_clock::time_point started_;
  py::object sdir1_ = py::str(""), sok1_ = py::str(""), sline2_ = py::str(""), sword1_ = py::str(""),
             kword1_ = py::str("");
};

void bind_pickup(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def(
      "run_generator_in_thread",
      [](py::object k, py::object gen_func, py::object result_queue, py::args args, py::kwargs kwargs) {
        HostQueueSink sink(result_queue);
        return run_generator(k, gen_func, args, kwargs, sink);
      },
      py::arg("k"), py::arg("gen_func"), py::arg("result_queue"),
      "run_generator_in_thread(k, gen_func, result_queue, *args, **kwargs)\n--\n\n");
#define VEXTO_ADAPTER_LINE(name) name "(user_id, task_id, filename, content, ssdir1, ssdir, question, model_id, bb)\n--\n\n"
  m.def("fun_d", [](py::args args) { return make_adapter(Letter::kD, args); }, VEXTO_ADAPTER_LINE("fun_d"));
  m.def("fun_x", [](py::args args) { return make_adapter(Letter::kX, args); }, VEXTO_ADAPTER_LINE("fun_x"));
  m.def("fun_h", [](py::args args) { return make_adapter(Letter::kH, args); }, VEXTO_ADAPTER_LINE("fun_h"));
  m.def("fun_w", [](py::args args) { return make_adapter(Letter::kW, args); }, VEXTO_ADAPTER_LINE("fun_w"));
#undef VEXTO_ADAPTER_LINE
  m.def("pickup_pages", [](py::args args) {
    if (args.size() != 14) {
      throw py::type_error("pickup_pages() takes 14 positional arguments but " + std::to_string(args.size()) +
                           " were given");
    }
    return make_lazy_sequence(std::make_unique<PagePickup>(args));
  }, "pickup_pages(task_id, filename, content, ssdir1, ssdir, question, model_id, user_id, bB, bE, bD, bX, bH, bW)\n--\n\n");
}

const BindingRegistrar kPickup("vexto_page", 500, bind_pickup);

}  // namespace
}  // namespace vexto::page
