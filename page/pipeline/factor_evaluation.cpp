#include "page/pipeline/factor_evaluation.h"

#include <sstream>

#include "core/config.h"
#include "core/host_path.h"
#include "core/unicode.h"
#include "diagnostics/stack_context.h"
#include "page/locators/chunked_question.h"
#include "storage/storage.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

enum Arg {
  kTaskId, kUserId, kModelId, kTemplateId, kFilename, kContent, kSsdir1, kSsdir, kQq, kSsmemo2, kSsinfo,
  kCueword2, kCueword2j, kCueword2d, kSm, kNm, kGetadjusts, kBallbid, kAdjust, kAdjust1, kAdjust2, kCuedefault,
  kDomemo
};

constexpr const char* kDefaultCompactModels =
    "dab3bd00-c9b4-11ef-a7bc-0242ac110002,f028ea80-c9b4-11ef-a7bc-0242ac110002";

std::string text_of(py::handle value) { return py::str(value); }

py::str concat(const py::handle& a, const py::handle& b) {
  py::object sum = py::reinterpret_borrow<py::object>(a) + py::reinterpret_borrow<py::object>(b);
  return py::str(sum);
}

// The locators to run: D, X and W unless option algorithm_pickup of
// section start asks for fewer.
std::vector<bool> locator_switches() {
  bool d = true, x = true, w = true;
  std::optional<std::string> mode = Config::load().get("start", "algorithm_pickup");
  if (mode && *mode == "most_quickly") x = w = false;
  if (mode && *mode == "more_quickly") w = false;
  return {false, false, d, x, false, w};  // bB, bE, bD, bX, bH, bW
}

class FactorEvaluation : public LazySequence {
 public:
  explicit FactorEvaluation(FactorArgs args) : a_(std::move(args)) {}

  std::optional<py::object> next() override {
    try {
      return step();
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      VEXTO_REPORT_ERROR(text_of(e.value()));
    } catch (const std::exception& e) {
      VEXTO_REPORT_ERROR(e.what());
    }
    phase_ = kDone;
    return std::nullopt;
  }

  void close() override {
    if (pickup_ && py::hasattr(pickup_, "close")) pickup_.attr("close")();
    if (scoring_ && py::hasattr(scoring_, "close")) scoring_.attr("close")();
    phase_ = kDone;
  }

 private:
  enum Phase { kStart, kPickup, kScoring, kDone };

  std::optional<py::object> step() {
    if (phase_ == kStart) {
      read_exclusions();
      print_context_line(text_of(a_[kSsmemo2]));
      print_context_line(text_of(a_[kSsinfo]));
      py::object question = question_text();
      std::vector<bool> s = locator_switches();
      pickup_ = page_global("pickup_pages")(a_[kTaskId], a_[kFilename], a_[kContent], a_[kSsdir1], a_[kSsdir],
                                            question, a_[kModelId], a_[kUserId], s[0], s[1], s[2], s[3], s[4], s[5]);
      pickup_ = py::iter(pickup_);
      phase_ = kPickup;
    }
    if (phase_ == kPickup) {
      while (true) {
        PyObject* item = PyIter_Next(pickup_.ptr());
        if (item == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          break;
        }
        py::object value = py::reinterpret_steal<py::object>(item);
        if (PyUnicode_Check(item)) return value;
        pages_ = value[py::int_(0)];
      }
      a_[kSm][a_[kNm]] = pages_;
      if (!truth(a_[kGetadjusts])) {
        phase_ = kDone;
        return std::nullopt;
      }
      print_context_line(text_of(a_[kGetadjusts]));
      scoring_ = py::iter(a_[kGetadjusts](a_[kTaskId], a_[kUserId], a_[kNm], a_[kQq], a_[kAdjust], a_[kAdjust1],
                                          a_[kAdjust2], pages_, a_[kContent], a_[kCuedefault], a_[kDomemo],
                                          a_[kCueword2], a_[kCueword2j], a_[kBallbid], true));
      phase_ = kScoring;
    }
    if (phase_ == kScoring) {
      PyObject* item = PyIter_Next(scoring_.ptr());
      if (item == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        phase_ = kDone;
        return std::nullopt;
      }
      py::object value = py::reinterpret_steal<py::object>(item);
      if (truth(page_global("cancelled_task")(a_[kTaskId]))) {
        phase_ = kDone;
        return std::nullopt;
      }
      print_context_line(text_of(value));
      return value;
    }
    return std::nullopt;
  }

  static bool truth(const py::object& value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
  }

  // The model's exclusion file, read and walked; its marks select nothing
  // (the locator switches are set after it). Ids that are not plain names
  // name no file.
  void read_exclusions() {
    py::str path = concat(concat(concat(py::str("./model/"), a_[kModelId]), py::str("/exclude.")), a_[kTemplateId]);
    print_context_line(text_of(path));
    if (!is_plain_name(to_utf8(a_[kModelId])) || !is_plain_name(to_utf8(a_[kTemplateId]))) return;
    std::string platform = to_utf8(path);
    bool exists;
    {
      py::gil_scoped_release release;
      exists = storage::exists(platform);
    }
    if (!exists) return;
    py::module_ facade = py::module_::import("myos");
    py::object file = facade.attr("open")(path, "r");
    py::object text;
    try {
      text = file.attr("read")();
    } catch (...) {
      file.attr("close")();
      throw;
    }
    print_context_line(text_of(text));
    try {
      for (py::handle element : py::module_::import("json").attr("loads")(text)) {
        print_context_line(text_of(element));
        for (const char* member : {"total", "part", "standard", "directory"}) element[member].attr("strip")();
      }
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) {
        file.attr("close")();
        throw;
      }
      VEXTO_REPORT_ERROR(text_of(e.value()));
    }
    file.attr("close")();
  }

  py::object question_text() {
    const py::object& qq = a_[kQq];
    if (is_compact_question_model(a_[kModelId])) {
      py::str text = concat(concat(py::str("<问题和回答模版>\n</问题和回答模版>\nfactorName:"), qq["factorName"]),
                            py::str("\n"));
      if (qq.contains("info")) text = concat(concat(concat(text, py::str("info:")), qq["info"]), py::str("\n"));
      return concat(text, py::str("<输出格式>\n"));
    }
    py::object factor = py::module_::import("json").attr("dumps")(qq, py::arg("ensure_ascii") = false);
    return concat(concat(py::str("<问题和回答模版>\n"), factor), py::str("\n</问题和回答模版>\n<输出格式>\n"));
  }

  FactorArgs a_;
  Phase phase_ = kStart;
  py::object pickup_, scoring_;
  py::object pages_ = py::str("");
};

}  // namespace

bool is_compact_question_model(const py::handle& model_id) {
  if (!PyUnicode_Check(model_id.ptr())) return false;
  static const std::vector<std::string> models = [] {
    std::vector<std::string> out;
    std::stringstream list(Config::load().get_or("start", "compact_question_models", kDefaultCompactModels));
    for (std::string id; std::getline(list, id, ',');) {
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
