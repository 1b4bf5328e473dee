/*
 * Splits a document into prompts, asks them on a thread pool and hands out the answers as they
 * finish, followed by one last item that joins them in document order. The first pull checks the
 * arguments, plans the prompts, records their count and starts the pool; each pull then waits for
 * a finished question and converts its answer. The state only moves forward, from start through
 * delivering to ended. The GIL is held for work on host objects and released for planning,
 * waiting, and starting or joining the workers. Two helpers for reading module settings and text
 * arguments are shared with other code.
 */
#include "page/locators/chunked_question.h"

#include <string>
#include <vector>

#include "core/console.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_json.h"
#include "core/host_text.h"
#include "core/json_read.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "page/locators/chunk_plan.h"
#include "page/locators/chunk_pool.h"
#include "page/pipeline/progress.h"

namespace py = pybind11;

namespace vexto::page {

// Looks the attribute up on each call, so a setting the host changes applies to sequences started
// afterwards.
py::object page_global(const char* name) { return py::module_::import("vexto_page").attr(name); }

std::u32string text_arg(const py::object& value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be str, not " + Py_TYPE(value.ptr())->tp_name);
  }
  return to_u32(value);
}

namespace {

std::string num(size_t n) { return std::to_string(n); }

// Host text of any value, for operator lines.
std::string text_of(py::handle value) { return py::str(value); }

// If three chunks finish in the order 3, 1, 2, the items come in that order but the last item is
// "a1,a2,a3". A failed chunk gives no item and leaves its place empty: "a1,,a3".
class ChunkedQuestion : public LazySequence {
 public:
  explicit ChunkedQuestion(ChunkedQuestionArgs args) : a_(std::move(args)) {}

  ~ChunkedQuestion() override { close_pool(); }

  std::optional<py::object> next() override {
    if (state_ == kStart) {
      state_ = kEnded;
      llm::require_chat_sections();  // before any work: a generator that raised is over
      try {
        start();
        state_ = kDelivering;
      } catch (...) {
        VEXTO_REPORT_FAILURE();
      }
    }
    if (state_ == kDelivering) {
      // A failed chunk yields nothing, so the loop goes on to the next finished one. The bound
      // matters: once every result has been taken, another wait on the pool would find nothing to
      // wake it.
      while (delivered_ < pool_->size()) {
        ChunkPool::Done done;
        try {
          vexto::HostGilRelease release;
          done = pool_->next();
        } catch (...) {
          // Interrupted: the requests in flight are given up, their
          // workers joined, and the interrupt goes on.
          pool_->abandon();
          close_pool();
          state_ = kEnded;
          throw;
        }
        // Counted before deliver(), which can throw: the result has already left the pool and must
        // not be waited for again.
        ++delivered_;
        if (std::optional<py::object> item = deliver(done)) return item;
      }
      close_pool();
      std::string joined;
      for (size_t i = 0; i < results_.size(); ++i) joined += (i ? "," : "") + results_[i];
      state_ = kEnded;
      return py::object(utf8_to_py(joined));
    }
    return std::nullopt;
  }

  void close() override {
    close_pool();
    state_ = kEnded;
  }

 private:
  enum State { kStart, kDelivering, kEnded };

  void start() {
    std::u32string head = text_arg(a_.head, "head");
    std::u32string question = clean_question_part(text_arg(a_.qqq, "qqq"));
    std::u32string content = text_arg(a_.content, "content");
    std::u32string filename = text_arg(a_.filename, "filename");
    long nchunk = page_global("nchunk").cast<long>();
    long cap = static_cast<long>(static_cast<double>(nchunk) * 0.95);
    // This figure is for the printed line only; plan_chunks works out its own limits from nchunk
    // and cap. With nchunk 10000 and 400 characters of head and question, 9600 is over the cap and
    // 9500 is shown.
    long budget = nchunk - static_cast<long>(question.size()) - static_cast<long>(head.size());
    const char* mark = "分块 T+";
    if (budget > cap) {
      budget = cap;
      mark = "分块 T%";
    }
    const std::string name = u32_to_utf8(filename);
    print_context_line(std::string(mark) + " " + name + " nchunk " + std::to_string(nchunk) + " head " +
                       num(head.size()) + " qqq " + num(question.size()) + " nchunk2 " + std::to_string(budget) +
                       " content: " + num(content.size()) + " important!");

    std::vector<ChunkReport> reports;
    std::vector<PlannedChunk> prompts;
    size_t line_count = 1;
    {
      vexto::HostGilRelease release;
      for (char32_t c : host_strip(content)) line_count += c == U'\n';
      // The callback runs without the GIL, so it just stores the reports; they are printed once
      // the GIL is held again.
      prompts = plan_chunks({head, question, content, filename, nchunk}, cap,
                            [&reports](const ChunkReport& r) { reports.push_back(r); });
    }
    const std::string sizes = " haed " + num(head.size()) + " question " + num(question.size()) + " all: " +
                              num(content.size()) + " " + std::to_string(cap) + " " + num(line_count) + " chunk " +
                              std::to_string(nchunk);
    for (const ChunkReport& r : reports) {
      print_context_line("分块 T" + r.tags + " " + std::to_string(r.index) + " " + u32_to_utf8(r.heading) +
                         " chunk " + std::to_string(nchunk) + " pss " + num(r.chunk_length) + sizes);
    }

    redis_ = progress_client();
    // Recorded before the pool starts, so the total is in place before the first "finish" is
    // counted. A failure here ends the start, unlike one in deliver().
    if (!redis_.is_none()) count_progress(redis_, "count", a_.task_id, static_cast<long>(prompts.size()));
    // Only an empty string turns the filter off; any other key, None included, turns it on.
    filter_ = !(PyUnicode_Check(a_.quality_k.ptr()) && PyUnicode_GetLength(a_.quality_k.ptr()) == 0);
    results_.assign(prompts.size(), std::string());
    std::vector<std::string> utf8;
    utf8.reserve(prompts.size());
    for (const PlannedChunk& p : prompts) utf8.push_back(u32_to_utf8(p.prompt));
    std::string task_id = text_of(a_.task_id);
    // The task id is converted above because that needs the GIL. The workers start inside the
    // constructor and may need the GIL themselves.
    vexto::HostGilRelease release;
    pool_ = std::make_unique<ChunkPool>(std::move(utf8), std::move(task_id));
  }

  // One finished chunk: its item, or nullopt when it failed.
  std::optional<py::object> deliver(ChunkPool::Done& done) {
    try {
      if (!done.answer) throw std::runtime_error(done.error);
      py::object answer = utf8_to_py(*done.answer);
      if (!redis_.is_none()) {
        const std::string task = text_of(a_.task_id);
        print_context_line(task);
        // A failed count costs the progress figure, not the answer.
        try {
          count_progress(redis_, "finish", a_.task_id, 1);
        } catch (py::error_already_set& e) {
          if (!is_ordinary_failure(e)) throw;
          VEXTO_REPORT_ERROR(text_of(e.value()));
        }
        print_context_line(task);
      }
      print_context_line(text_of(answer));
      if (filter_) answer = filtered(answer);
      // Stored after filtering, under the chunk's own index. A page value that is not a string is
      // handed out as it is but joined as its str() text.
      results_[done.index] = text_of(answer);
      return answer;
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      print_context_line("处理chunk失败 " + text_of(e.value()));
    } catch (const std::exception& e) {
      print_context_line(std::string("处理chunk失败 ") + e.what());
    }
    results_[done.index].clear();
    return std::nullopt;
  }

  // The answer's "page" value when the answer rates itself above quality_v.
  py::object filtered(const py::object& answer) {
    // The tolerant reader gives "" for an answer holding no JSON value.
    std::optional<Json> value = json_loads_tolerant(to_utf8(answer));
    py::object parsed = value ? host_from_json(*value) : py::str("");
    print_context_line(text_of(parsed));
    // Python's "in" test: a key of a dict, an element of a list, a substring of a string. A parsed
    // value that does not support it, such as a number, raises into deliver().
    auto contains = [&parsed](const py::object& key) {
      int r = PySequence_Contains(parsed.ptr(), key.ptr());
      if (r < 0) throw py::error_already_set();
      return r == 1;
    };
    py::str page("page");
    if (contains(a_.quality_k) && contains(page)) {
      py::object quality = parsed[a_.quality_k];
      // The comparison is strict: with a threshold of 60, a rating of 80 gives the page value
      // alone, while 60 returns the whole answer. A result of -1 means the values could not be
      // compared.
      int above = PyObject_RichCompareBool(quality.ptr(), a_.quality_v.ptr(), Py_GT);
      if (above < 0) throw py::error_already_set();
      if (above) return parsed[page];
    }
    return answer;
  }

  void close_pool() {
    // Does nothing when the pool is already gone, so close() and the destructor can both call it.
    // The GIL is released for the join because a worker may be waiting for it to finish its
    // question.
    if (!pool_) return;
    pool_->withdraw();
    vexto::HostGilRelease release;
    pool_.reset();
  }

  ChunkedQuestionArgs a_;
  State state_ = kStart;
  py::object redis_ = py::none();
  bool filter_ = false;
  std::unique_ptr<ChunkPool> pool_;
  size_t delivered_ = 0;
  std::vector<std::string> results_;
};

}  // namespace

std::unique_ptr<LazySequence> make_chunked_question(ChunkedQuestionArgs args) {
  return std::make_unique<ChunkedQuestion>(std::move(args));
}

}  // namespace vexto::page
