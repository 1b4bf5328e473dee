/*
 * Draws one factor's evaluation item by item, with phase_ recording how far it has come. The first
 * draw reads the exclusion file, builds the question text and starts the page pickup, whose text
 * items go straight to the caller while its other item supplies pages_. When the pickup runs out,
 * pages_ goes into the host's dictionary and to the scoring call, whose items follow. The end, a
 * failure and close() all lead to kDone, after which next() gives nothing.
 */
#include "page/pipeline/factor_evaluation.h"

#include <array>
#include <optional>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/host_failures.h"
#include "core/host_gil.h"
#include "core/host_path.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "page/locators/chunked_question.h"
#include "page/pipeline/host_values.h"
#include "storage/storage.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

constexpr const char* kDefaultCompactModels =
    "dab3bd00-c9b4-11ef-a7bc-0242ac110002,f028ea80-c9b4-11ef-a7bc-0242ac110002";

// The pickup's switches bB, bE, bD, bX, bH, bW: locators D, X and W unless
// option algorithm_pickup of section start asks for fewer.
std::array<bool, 6> locator_switches() {
  // With the option unset or holding another value, D, X and W stay on; "more_quickly" gives
  // {false, false, true, true, false, false} and "most_quickly" leaves D alone.
  bool d = true, x = true, w = true;
  std::optional<std::string> mode = Config::load().get("start", "algorithm_pickup");
  if (mode && *mode == "most_quickly") x = w = false;
  if (mode && *mode == "more_quickly") w = false;
  return {false, false, d, x, false, w};
}

class FactorEvaluation : public LazySequence {
 public:
  explicit FactorEvaluation(FactorArgs args) : a_(std::move(args)) {}

  std::optional<py::object> next() override {
    if (phase_ == kDone) return std::nullopt;
    if (phase_ == kStart) {
      phase_ = kDone;  // the chat settings first: a generator that raised is over
      llm::require_chat_sections();
      phase_ = kStart;
    }
    try {
      if (std::optional<py::object> item = step()) return item;
    } catch (py::error_already_set& e) {
      // A failure that is not ordinary goes on to the caller, with the phase set first so that a
      // later next() ends instead of resuming a half-done step.
      if (!is_ordinary_failure(e)) {
        phase_ = kDone;
        throw;
      }
      VEXTO_REPORT_ERROR(host_text(e.value()));
    } catch (const std::exception& e) {
      VEXTO_REPORT_ERROR(e.what());
    }
    phase_ = kDone;
    return std::nullopt;
  }

  void close() override {
    phase_ = kDone;
    // A generator whose phase was not reached is still an empty handle, and an iterator without a
    // close method is passed over.
    for (py::object* inner : {&pickup_, &scoring_}) {
      if (*inner && py::hasattr(*inner, "close")) inner->attr("close")();
    }
  }

 private:
  enum Phase { kStart, kPickup, kScoring, kDone };

  // One call can run through several phases: each block falls into the next until an item turns
  // up, so an empty result ends the whole evaluation, not just a phase.
  std::optional<py::object> step() {
    if (phase_ == kStart) start_pickup();
    if (phase_ == kPickup) {
      if (std::optional<py::object> think = next_think_line()) return think;
      // Stored before the test below, so the pages reach the dictionary even when there is no
      // scoring function; they are an empty text if the pickup gave no pair.
      a_[kSm][a_[kNm]] = pages_;
      if (!host_truth(a_[kGetadjusts])) return std::nullopt;
      operator_line({a_[kGetadjusts]});
      scoring_ = py::iter(a_[kGetadjusts](a_[kTaskId], a_[kUserId], a_[kNm], a_[kQq], a_[kAdjust], a_[kAdjust1],
                                          a_[kAdjust2], pages_, a_[kContent], a_[kCuedefault], a_[kDomemo],
                                          a_[kCueword2], a_[kCueword2j], a_[kBallbid], true));
      phase_ = kScoring;
    }
    std::optional<py::object> item = next_of(scoring_);
    // A cancelled task ends the factor before the item is passed on.
    if (!item || host_truth(page_global("cancelled_task")(a_[kTaskId]))) return std::nullopt;
    operator_line({*item});
    return item;
  }

  void start_pickup() {
    read_exclusions();
    operator_line({a_[kSsmemo2]});
    operator_line({a_[kSsinfo]});
    py::object question = question_text();
    const std::array<bool, 6> s = locator_switches();
    pickup_ = py::iter(page_global("pickup_pages")(a_[kTaskId], a_[kFilename], a_[kContent], a_[kSsdir1], a_[kSsdir],
                                                   question, a_[kModelId], a_[kUserId], s[0], s[1], s[2], s[3],
                                                   s[4], s[5]));
    phase_ = kPickup;
  }

  // The pickup's next think line; its one item that is not text, the
  // result pair, gives the located pages. Nothing at its end.
  std::optional<py::object> next_think_line() {
    while (std::optional<py::object> item = next_of(pickup_)) {
      if (PyUnicode_Check(item->ptr())) return item;
      pages_ = (*item)[py::int_(0)];
    }
    return std::nullopt;
  }

  static std::optional<py::object> next_of(const py::object& iterator) {
    // Null means either the end or a raised error, and only the error indicator tells them apart.
    // An item arrives as a new reference, which the steal below takes over.
    PyObject* item = PyIter_Next(iterator.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return std::nullopt;
    }
    return py::reinterpret_steal<py::object>(item);
  }

  // The model's exclusion file, read and walked. Its locator marks select
  // nothing: the switches are set after it, whatever it says. Ids that are
  // not plain names name no file.
  void read_exclusions() {
    // Model "m1" with template "7" gives "./model/m1/exclude.7". The path is printed before the
    // ids are checked, so a rejected one still shows among the operator lines.
    py::object path = host_add(host_add(host_add(py::str("./model/"), a_[kModelId]), py::str("/exclude.")),
                               a_[kTemplateId]);
    operator_line({path});
    if (!is_plain_name(to_utf8(a_[kModelId])) || !is_plain_name(to_utf8(a_[kTemplateId]))) return;
    std::string platform = platform_path(path);
    bool exists;
    {
      vexto::HostGilRelease release;
      exists = storage::exists(platform);
    }
    if (!exists) return;
    py::object file = page_global("os").attr("open")(path, "r");
    try {
      py::object text = file.attr("read")();
      operator_line({text});
      walk_exclusions(text);
    } catch (...) {
      file.attr("close")();
      throw;
    }
    file.attr("close")();
  }

  static void walk_exclusions(const py::object& text) {
    try {
      for (py::handle element : py::module_::import("json").attr("loads")(text)) {
        operator_line({element});
        // The stripped texts are dropped; the calls matter only because a missing member or one
        // without strip raises. An ordinary failure ends the walk with a report, and the
        // evaluation goes on.
        for (const char* member : {"total", "part", "standard", "directory"}) element[member].attr("strip")();
      }
    } catch (py::error_already_set& e) {
      if (!is_ordinary_failure(e)) throw;
      VEXTO_REPORT_ERROR(host_text(e.value()));
    }
  }

  py::object question_text() {
    const py::object& qq = a_[kQq];
    if (is_compact_question_model(a_[kModelId])) {
      // The template tags are closed before the factor here: name "A" with info "B" puts
      // "factorName:A", "info:B" and the output tag on lines after them. Without info its line is
      // left out.
      py::object text = host_add(host_add(py::str("<问题和回答模版>\n</问题和回答模版>\nfactorName:"), qq["factorName"]),
                                 py::str("\n"));
      if (host_contains(qq, py::str("info"))) {
        text = host_add(host_add(host_add(text, py::str("info:")), qq["info"]), py::str("\n"));
      }
      return host_add(text, py::str("<输出格式>\n"));
    }
    py::object factor = py::module_::import("json").attr("dumps")(qq, py::arg("ensure_ascii") = false);
    return host_add(host_add(py::str("<问题和回答模版>\n"), factor), py::str("\n</问题和回答模版>\n<输出格式>\n"));
  }

  FactorArgs a_;
  Phase phase_ = kStart;
  py::object pickup_, scoring_;
  py::object pages_ = py::str("");
};

}  // namespace

bool is_compact_question_model(const py::handle& model_id) {
  if (!PyUnicode_Check(model_id.ptr())) return false;
  // Built on the first call that passes a text id and kept for the life of the process, so a later
  // change of the option has no effect here.
  static const std::vector<std::string> models = [] {
    std::vector<std::string> out;
    std::stringstream list(Config::load().get_or("start", "compact_question_models", kDefaultCompactModels));
    for (std::string id; std::getline(list, id, ',');) {
      // Blanks around an id are trimmed and blank entries skipped: "a, b,,c" yields "a", "b" and
      // "c".
      size_t b = id.find_first_not_of(" \t"), e = id.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(id.substr(b, e - b + 1));
    }
    return out;
  }();
  const std::string id = to_utf8(model_id);
  for (const std::string& m : models) {
    if (m == id) return true;
  }
  return false;
}

std::unique_ptr<LazySequence> make_factor_evaluation(FactorArgs args) {
  return std::make_unique<FactorEvaluation>(std::move(args));
}

}  // namespace vexto::page
