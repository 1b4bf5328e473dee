// vexto_page's factor pipeline: get_sm1_page, _get_sm1_page and
// __get_sm1_page, and the scoring stream's pause between output cycles.
#include <pybind11/pybind11.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/lazy_sequence.h"
#include "core/module_bindings.h"
#include "page/pipeline/factor_evaluation.h"
#include "page/pipeline/factor_worker.h"
#include "page/pipeline/scoring_stream.h"

namespace py = pybind11;

namespace vexto::page {
namespace {

// The order is the positional order of both factor functions and the order of the values handed on
// in FactorArgs, so a name must not be moved alone. Fewer names than kFactorArgCount would compile
// but leave null pointers, which bind_call would then compare with.
constexpr const char* kFactorArgNames[kFactorArgCount] = {
    "task_id", "user_id", "model_id", "template_id", "filename", "content", "ssdir1", "ssdir",
    "qq",      "ssmemo2", "ssinfo",   "cueword2",    "cueword2j", "cueword2d", "sm",   "nm",
    "getadjusts", "ballbid", "adjust", "adjust1", "adjust2", "cuedefault", "domemo"};

// The call's arguments by parameter, as the host binds them for a function
// whose parameters (`names`) are all required and positional-or-keyword.
std::vector<py::object> bind_call(const py::args& args, const py::kwargs& kwargs,
                                  const std::vector<const char*>& names, const char* function) {
  const std::string f(function);
  // Checked first because values has one slot per name, and the copy below would run past its end.
  if (args.size() > names.size()) {
    throw py::type_error(f + "() takes " + std::to_string(names.size()) + " positional arguments but " +
                         std::to_string(args.size()) + " were given");
  }
  // The slots start as null handles, meaning "not given". A passed None is a real object and
  // counts as given.
  std::vector<py::object> values(names.size());
  for (size_t i = 0; i < args.size(); ++i) values[i] = args[i];
  for (auto item : kwargs) {
    const std::string key = py::str(item.first);
    size_t i = 0;
    while (i < names.size() && key != names[i]) ++i;
    if (i == names.size()) throw py::type_error(f + "() got an unexpected keyword argument '" + key + "'");
    // The slot was already filled by position: with two positional arguments to __get_sm1_page, a
    // keyword user_id ends here.
    if (values[i]) throw py::type_error(f + "() got multiple values for argument '" + key + "'");
    // Takes a reference of its own, so the value does not depend on the kwargs dict staying alive.
    values[i] = py::reinterpret_borrow<py::object>(item.second);
  }
  // Stops at the first gap in parameter order, so only that one name is reported even when several
  // are missing.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!values[i]) throw py::type_error(f + "() missing required positional argument: '" + names[i] + "'");
  }
  return values;
}

std::vector<const char*> factor_names(bool with_queue) {
  std::vector<const char*> names;
  // Must stay in front: bind_factor_task takes the first value as the queue and passes on the
  // rest.
  if (with_queue) names.push_back("queue1");
  names.insert(names.end(), std::begin(kFactorArgNames), std::end(kFactorArgNames));
  return names;
}

// The host's signature line of `function` taking `names`, for help() and
// inspect.signature.
std::string signature_line(const std::string& function, const std::vector<const char*>& names) {
  std::string line = function + "(";
  // An opening bracket at the end of the line marks the first name, which gets no comma: f with a
  // and b gives "f(a, b)".
  for (const char* name : names) line += std::string(line.back() == '(' ? "" : ", ") + name;
  return line + ")\n--\n\n";
}

// This function has optional parameters, so pybind11 binds them through py::arg defaults. The two
// factor functions require all of theirs and go through bind_call instead.
void bind_scoring_stream(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  // Seconds between the stream's output cycles.
  m.attr("_cycle_pause") = 5.0;
  m.def(
      "get_sm1_page",
      [](py::object task_id, py::object user_id, py::object model_id, py::object template_id, py::object filename,
         py::object content, py::object ssdir1, py::object ssdir, py::object docsname, py::object makequestion,
         py::object cueword2, py::object cueword2j, py::object cueword2d, py::object sm, py::object getadjusts,
         py::object ballbid, py::object adjust, py::object adjust1, py::object adjust2) {
        // All 19 values have the same type, so the compiler cannot notice two that are swapped;
        // keep this list in step with the parameters above.
        return make_lazy_sequence(make_scoring_stream({task_id, user_id, model_id, template_id, filename, content,
                                                       ssdir1, ssdir, docsname, makequestion, cueword2, cueword2j,
                                                       cueword2d, sm, getadjusts, ballbid, adjust, adjust1,
                                                       adjust2}));
      },
      py::arg("task_id"), py::arg("user_id"), py::arg("model_id"), py::arg("template_id"), py::arg("filename"),
      py::arg("content"), py::arg("ssdir1"), py::arg("ssdir"), py::arg("docsname"), py::arg("makequestion"),
      py::arg("cueword2"), py::arg("cueword2j"), py::arg("cueword2d"), py::arg("sm"),
      py::arg("getadjusts") = py::none(), py::arg("ballbid") = false, py::arg("adjust") = py::none(),
      py::arg("adjust1") = py::none(), py::arg("adjust2") = py::none());
}

void bind_factor_task(py::module_& m) {
  py::options options;
  // Without this pybind11 would put its own line for *args and **kwargs ahead of the one from
  // signature_line. The setting lasts until options goes out of scope.
  options.disable_function_signatures();
  m.def("_get_sm1_page", [](py::args args, py::kwargs kwargs) {
    std::vector<py::object> values = bind_call(args, kwargs, factor_names(true), "_get_sm1_page");
    // Looked up once before the task starts, so a queue without put fails here and no evaluation
    // is begun.
    py::object put = values.front().attr("put");
    // Dropping queue1 leaves the values in the order of kFactorArgNames, the same layout
    // __get_sm1_page passes.
    FactorArgs factor{std::vector<py::object>(values.begin() + 1, values.end())};
    // The callback refers to the local put, so it is valid only while this call runs.
    return run_factor_task(std::move(factor), [&put](py::object item) { put(item); });
  }, signature_line("_get_sm1_page", factor_names(true)).c_str());
}

void bind_factor_evaluation(py::module_& m) {
  py::options options;
  options.disable_function_signatures();
  m.def("__get_sm1_page", [](py::args args, py::kwargs kwargs) {
    // Arguments are bound during the call itself, so a wrong argument list raises at once and not
    // at the first item.
    return make_lazy_sequence(make_factor_evaluation({bind_call(args, kwargs, factor_names(false), "__get_sm1_page")}));
  }, signature_line("__get_sm1_page", factor_names(false)).c_str());
}

// Each bind function in this file needs its own registrar; all three add to the same module,
// vexto_page.
const BindingRegistrar kScoringStream("vexto_page", 200, bind_scoring_stream);
const BindingRegistrar kFactorTask("vexto_page", 210, bind_factor_task);
const BindingRegistrar kFactorEvaluation("vexto_page", 220, bind_factor_evaluation);

}  // namespace
}  // namespace vexto::page
