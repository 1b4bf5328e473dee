#include "page/pipeline/scoring_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_signals.h"
#include "core/thread_pool.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "page/locators/chunked_question.h"
#include "page/pipeline/factor_evaluation.h"
#include "page/pipeline/factor_queue.h"
#include "page/pipeline/factor_worker.h"
#include "page/pipeline/host_values.h"
#include "page/pipeline/progress.h"
#include "page/pipeline/progress_check.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr std::u32string_view kParagraph = U"\n\n";

// One factor's pool task. Its host values are touched with the GIL only,
// and outlive the pool, so no worker ever drops the last reference.
struct FactorTask {
  enum State { kPending, kRunning, kFinished, kWithdrawn };

  FactorArgs args;
  FactorQueue* queue = nullptr;
  size_t slot = 0;  // the factor's place among the stream's outputs
  std::atomic<State> state{kPending};
  // Written before `state` becomes kFinished.
  py::object result, error_type, error_value;
  std::optional<std::string> native_error;

  // Runs on a pool thread; does nothing once the stream withdrew its tasks.
  // Once the stream is abandoned, the factor's waits (its locators'
  // requests among them) end with WorkStopped.
  void run(const std::atomic<bool>& withdrawn, const std::atomic<bool>& abandoned) {
    if (withdrawn.load()) {
      state = kWithdrawn;
      return;
    }
    state = kRunning;
    StopFlagScope scope(&abandoned);
    vexto::HostGilAcquire gil;
    try {
      result = run_factor_task(args, [this](py::object item) { queue->put(std::move(item)); });
    } catch (const WorkStopped&) {
      native_error = "stopped";
    } catch (py::error_already_set& e) {
      error_type = e.type();
      error_value = e.value();
    } catch (const std::exception& e) {
      native_error = e.what();
    }
    state = kFinished;
  }

  // The finished task's result; its failure is raised here. GIL held.
  py::object take_result() const {
    if (error_value) {
      PyErr_SetObject(error_type.ptr(), error_value.ptr());
      throw py::error_already_set();
    }
    if (native_error) throw std::runtime_error(*native_error);
    return result;
  }

  std::string handle_text() const {
    static const char* names[] = {"pending", "running", "finished", "finished"};
    char text[64];
    std::snprintf(text, sizeof text, "<Future at %p state=%s>", static_cast<const void*>(this),
                  names[state.load()]);
    return text;
  }
};

// One submitted factor's queue, text buffer and finished flag.
struct FactorOutput {
  FactorQueue queue;
  std::u32string buffer;
  bool finished = false;
};

// What the stream derives from one factor before deciding about it.
struct Preparation {
  py::object ssmemo2, ssinfo, cuedefault, domemo;
  bool eligible = false, has_default = false;
};

py::object stripped(const py::handle& text) { return text.attr("strip")(); }

Preparation prepare(const py::handle& qq, const py::handle& cueword2d, const py::handle& sm, const py::int_& num) {
  const py::str empty(""), name_key("factorName");
  py::object ssname = qq[name_key];
  py::object ssdefault = empty;
  if (host_contains(cueword2d, ssname)) ssdefault = stripped(cueword2d[ssname]);
  py::object ssmemo = qq["memo"];
  Preparation p;
  p.ssmemo2 = host_contains(qq, py::str("memo2")) ? py::object(qq["memo2"]) : py::object(qq["memo"]);
  p.ssinfo = host_contains(qq, py::str("info")) ? py::object(qq["info"]) : py::object(empty);
  p.cuedefault = empty;
  if (host_contains(qq, name_key) && host_contains(cueword2d, qq[name_key])) {
    py::object entry = stripped(cueword2d[qq[name_key]]);
    if (!entry.equal(empty)) p.cuedefault = entry;
  }
  p.domemo = !ssmemo.equal(empty) ? ssmemo : !p.ssmemo2.equal(empty) ? p.ssmemo2 : p.ssinfo;
  if (stripped(p.domemo).equal(py::str("评审细则："))) p.domemo = p.ssinfo;

  if (!p.cuedefault.equal(empty)) operator_line({p.cuedefault});
  operator_line({py::str("---memo---"), ssmemo});
  operator_line({py::str("---info---"), p.ssinfo});
  operator_line({py::str("---domemo---"), p.domemo});
  operator_line({ssname});
  operator_line({py::bool_(ssdefault.equal(empty)), ssdefault});
  sm[num] = empty;
  py::object memo2 = stripped(p.ssmemo2), info = stripped(p.ssinfo);
  operator_line({py::bool_(memo2.equal(empty)), py::bool_(memo2.equal(info)), p.ssinfo, p.ssmemo2, ssmemo});

  p.eligible = info.equal(empty) || memo2.equal(empty) || memo2.equal(info);
  p.has_default = !stripped(ssdefault).equal(empty);
  return p;
}

// Seconds between output cycles, read as the host's float() would.
double cycle_pause() {
  py::object value = py::getattr(py::module_::import("vexto_page"), "_cycle_pause", py::float_(5.0));
  const double seconds = PyFloat_AsDouble(value.ptr());
  if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return seconds;
}

// Sleeps without the GIL, hearing the host's signals: whatever a handler
// raises leaves as the host's (HostInterrupt), never as a failure of the
// stream's work.
void pause_cycle() {
  const double seconds = cycle_pause();
  vexto::HostGilRelease release;
  sleep_checking_host_signals(seconds);
}

// What the pool's tasks read besides their own FactorTask.
struct TaskFlags {
  std::atomic<bool> withdrawn{false};
  std::atomic<bool> abandoned{false};
};

class ScoringStream : public LazySequence {
 public:
  explicit ScoringStream(ScoringArgs args) : a_(std::move(args)) {}

  ~ScoringStream() override {
    stop();
    if (left_to_process_end_) {
      // Never freed: the left workers use these.
      for (auto& task : tasks_) (void)task.release();
      for (auto& output : outputs_) (void)output.release();
      (void)flags_.release();
    }
  }

  std::optional<py::object> next() override {
    if (state_ == kStart) {
      state_ = kEnded;  // the chat settings first: a generator that raised is over
      llm::require_chat_sections();
      state_ = kStart;
    }
    for (;;) {
      if (!out_.empty()) {
        py::object item = std::move(out_.front());
        out_.pop_front();
        return item;
      }
      if (state_ == kEnded) return std::nullopt;
      if (state_ == kFailing) {
        leave_pool();
        state_ = kEnded;
        VEXTO_REPORT_ERROR(failure_);
        return std::nullopt;
      }
      try {
        advance();
      } catch (const HostInterrupt&) {
        abandon();
        throw;
      } catch (py::error_already_set& e) {
        if (!is_ordinary_failure(e)) {
          abandon();
          throw;
        }
        fail(host_text(e.value()));
      } catch (const std::exception& e) {
        fail(e.what());
      }
    }
  }

  // The host closed the stream: tasks not started are withdrawn, the
  // running ones finish.
  void close() override { stop(); }

 private:
  enum State {
    kStart, kSubmitting, kCycleProgress, kCycleResults, kCycleStream, kCycleEnd, kFlush, kLeaving, kFailing, kEnded
  };

  // One step; the items it produces wait in out_ for the host.
  void advance() {
    switch (state_) {
      case kStart:
        start();
        break;
      case kSubmitting:
        submit_next();
        break;
      case kCycleProgress:
        check_progress();
        walk_ = futures_;
        walk_at_ = 0;
        state_ = kCycleResults;
        break;
      case kCycleResults:
        report_next_finished();
        break;
      case kCycleStream:
        drain(false);
        choose_current();
        print_tally("总任务");
        stream_piece();
        state_ = kCycleEnd;
        break;
      case kCycleEnd:
        end_cycle();
        break;
      case kFlush:
        flush();
        state_ = kLeaving;
        break;
      case kLeaving:
        print_tally("招标");
        print_buffers();
        leave_pool();
        state_ = kEnded;
        break;
      case kFailing:
      case kEnded:
        break;
    }
  }

  void start() {
    py::object client = progress_client();
    if (!client.is_none()) {
      for (const char* name : {"thread", "count", "finish"}) {
        client.attr("execute_command")("SETEX", progress_key(name, a_.task_id), 3600, 0);
      }
    }
    operator_line({py::str("-------招标-------"), a_.filename, a_.makequestion});
    {
      vexto::HostGilRelease release;
      pool_ = std::make_unique<ThreadPool>(std::max(1u, std::thread::hardware_concurrency()));
    }
    factors_ = py::iter(a_.makequestion);
    state_ = kSubmitting;
  }

  void submit_next() {
    PyObject* next = PyIter_Next(factors_.ptr());
    if (next == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      num_tasks_ = futures_.size();
      nthink_ = -1;
      num_ = 0;
      operator_line({py::int_(num_), py::int_(futures_.size()), py::int_(num_tasks_)});
      state_ = futures_.empty() ? kFlush : kCycleProgress;
      return;
    }
    py::object qq = py::reinterpret_steal<py::object>(next);
    const py::int_ num(num_);
    Preparation p = prepare(qq, a_.cueword2d, a_.sm, num);
    if (p.eligible && p.has_default) {
      a_.sm[num] = py::str("*");
    } else if (p.eligible) {
      submit(qq, num, p);
    }
    ++num_;
    ++i_;
    check_progress();
  }

  // A failure here costs this factor only.
  void submit(const py::object& qq, const py::int_& num, const Preparation& p) {
    try {
      operator_line({py::str("-- 并发1等待快速 --"), qq, num, py::int_(i_), py::int_(i_), py::int_(i_ + 1)}, true);
      outputs_.push_back(std::make_unique<FactorOutput>());
      auto task = std::make_unique<FactorTask>();
      task->args.values = {a_.task_id, a_.user_id,  a_.model_id,  a_.template_id, a_.filename, a_.content,
                           a_.ssdir1,  a_.ssdir,    qq,           p.ssmemo2,      p.ssinfo,    a_.cueword2,
                           a_.cueword2j, a_.cueword2d, a_.sm,    num,            a_.getadjusts, a_.ballbid,
                           a_.adjust,  a_.adjust1,  a_.adjust2,   p.cuedefault,   p.domemo};
      task->queue = &outputs_.back()->queue;
      task->slot = outputs_.size() - 1;
      FactorTask* t = task.get();
      tasks_.push_back(std::move(task));
      pool_->submit([t, flags = flags_.get()] { t->run(flags->withdrawn, flags->abandoned); });
      operator_line({num, py::int_(i_), utf8_to_py(t->handle_text())}, true);
      futures_.push_back(tasks_.size() - 1);
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      VEXTO_REPORT_ERROR(host_text(e.value()));
    }
  }

  void check_progress() {
    if (std::optional<py::str> line = progress_check(a_.task_id, a_.docsname, a_.makequestion)) out_.push_back(*line);
  }

  // One finished task's result line per step, in submission order; the
  // last task to finish stays counted as outstanding.
  void report_next_finished() {
    while (walk_at_ < walk_.size()) {
      const size_t j = walk_[walk_at_++];
      const FactorTask& task = *tasks_[j];
      if (task.state.load() != FactorTask::kFinished) continue;
      py::object result = task.take_result();
      operator_line({result});
      out_.push_back(process_line(host_add(host_add(a_.docsname, py::str(",招标问题分析")), py::str(result))));
      outputs_[task.slot]->finished = true;
      if (++num_ == num_tasks_) {
        walk_at_ = walk_.size();
      } else {
        futures_.erase(std::find(futures_.begin(), futures_.end(), j));
      }
      return;
    }
    state_ = kCycleStream;
  }

  // Moves the queued items into the buffers as text. In the final drain a
  // None ends its queue's draining.
  void drain(bool final) {
    for (auto& output : outputs_) {
      while (!output->queue.empty()) {
        py::object item = output->queue.take();
        if (final && item.is_none()) break;
        output->buffer += to_u32(py::str(item));
      }
    }
  }

  // The longest non-empty buffer; among equals the one submitted last.
  void choose_current() {
    if (nthink_ >= 0) return;
    nthink_ = -1;
    for (size_t j = 0; j < outputs_.size(); ++j) {
      const size_t length = outputs_[j]->buffer.size();
      if (length > 0 && (nthink_ < 0 || length >= outputs_[nthink_]->buffer.size())) nthink_ = static_cast<long>(j);
    }
  }

  void stream_piece() {
    if (nthink_ < 0) return;
    if (!outputs_[nthink_]->buffer.empty()) {
      emit_piece(static_cast<size_t>(nthink_));
      return;
    }
    // The current factor has finished and has nothing left: the others
    // need not wait for the final flush.
    if (!outputs_[nthink_]->finished) return;
    for (size_t j = 0; j < outputs_.size(); ++j) {
      if (!outputs_[j]->buffer.empty()) emit_piece(j);
    }
  }

  // The buffer up to its first paragraph break (keeping one line feed), or
  // whole; a cut leaves no factor current, a whole buffer keeps its own.
  void emit_piece(size_t j) {
    std::u32string& buffer = outputs_[j]->buffer;
    const size_t cut = buffer.find(kParagraph);
    if (cut == std::u32string::npos) {
      out_.push_back(to_py(buffer));
      buffer.clear();
      nthink_ = static_cast<long>(j);
      return;
    }
    out_.push_back(to_py(std::u32string_view(buffer).substr(0, cut + 1)));
    buffer.erase(0, cut + kParagraph.size());
    nthink_ = -2;
  }

  void end_cycle() {
    if (num_ == num_tasks_) {
      state_ = kFlush;
      return;
    }
    if (host_truth(page_global("cancelled_task")(a_.task_id))) {
      flags_->withdrawn = true;
      state_ = kFlush;
      return;
    }
    pause_cycle();
    state_ = kCycleProgress;
  }

  void flush() {
    drain(true);
    if (nthink_ >= 0) flush_whole(*outputs_[nthink_]);
    for (auto& output : outputs_) flush_whole(*output);
  }

  void flush_whole(FactorOutput& output) {
    if (output.buffer.empty()) return;
    out_.push_back(to_py(output.buffer));
    output.buffer.clear();
  }

  void print_tally(const char* total_word) {
    std::string lengths;
    for (const auto& output : outputs_) {
      if (!lengths.empty()) lengths += ' ';
      lengths += std::to_string(output->buffer.size());
    }
    print_context_line(std::string("-- 并发 -- ") + total_word + " " + std::to_string(num_tasks_) + " 运行 " +
                       std::to_string(futures_.size()) + " 完成 " + std::to_string(num_) + " ,待返回(" + lengths + ")");
  }

  void print_buffers() {
    py::list buffers;
    for (const auto& output : outputs_) buffers.append(to_py(output->buffer));
    operator_line({buffers});
  }

  void fail(std::string text) {
    failure_ = std::move(text);
    state_ = kFailing;
  }

  // Waits for the tasks that started; GIL released, as they need it. While
  // the host ends, its workers park where they take the GIL back and would
  // never be joined: they are stopped and left to end with the process, and
  // the pool and what its tasks use (the tasks with their queues, the flags)
  // stay allocated under them.
  void leave_pool() {
    if (!pool_) return;
    if (host_ending()) {
      flags_->withdrawn = true;
      flags_->abandoned = true;
      (void)pool_.release();
      left_to_process_end_ = true;
      return;
    }
    vexto::HostGilRelease release;
    pool_.reset();
  }

  // An interrupt: the running factors give up their requests too.
  void abandon() {
    flags_->abandoned = true;
    stop();
  }

  void stop() {
    out_.clear();
    flags_->withdrawn = true;
    leave_pool();
    state_ = kEnded;
  }

  ScoringArgs a_;
  State state_ = kStart;
  std::deque<py::object> out_;
  std::string failure_;
  py::object factors_;
  size_t num_ = 0, i_ = 1, num_tasks_ = 0;
  long nthink_ = -1;
  std::vector<std::unique_ptr<FactorOutput>> outputs_;  // thinks, thinks_arr, thinks_ok
  std::vector<std::unique_ptr<FactorTask>> tasks_;
  std::vector<size_t> futures_;  // outstanding tasks, by place in tasks_
  std::vector<size_t> walk_;
  size_t walk_at_ = 0;
  std::unique_ptr<TaskFlags> flags_ = std::make_unique<TaskFlags>();
  std::unique_ptr<ThreadPool> pool_;  // joined before the tasks and outputs go
  bool left_to_process_end_ = false;
};

}  // namespace

std::unique_ptr<LazySequence> make_scoring_stream(ScoringArgs args) {
  return std::make_unique<ScoringStream>(std::move(args));
}

}  // namespace vexto::page
