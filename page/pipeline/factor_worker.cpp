/*
 * Runs one factor's evaluation to its end on behalf of a pool task, handing each item to put as
 * soon as it is drawn.
 */
#include "page/pipeline/factor_worker.h"

#include <memory>
#include <optional>

#include "diagnostics/stack_context.h"
#include "llm/settings.h"
#include "page/pipeline/host_values.h"
#include "page/pipeline/progress.h"

namespace py = pybind11;

namespace vexto::page {

py::object run_factor_task(FactorArgs args, const std::function<void(py::object)>& put) {
  llm::require_chat_sections();
  // Taken before args is moved into the evaluation below, since the key is returned on success and
  // after a reported failure alike.
  py::object nm = args[kNm];
  py::object client = progress_client();
  if (!client.is_none()) count_progress(client, "thread", args[kTaskId], 1);
  std::unique_ptr<LazySequence> evaluation = make_factor_evaluation(std::move(args));
  try {
    while (std::optional<py::object> item = evaluation->next()) put(std::move(*item));
    return nm;
  } catch (...) {
    VEXTO_REPORT_FAILURE();
  }
  // As the host drops a generator it stopped drawing: closed, its close
  // errors unheard.
  try {
    evaluation->close();
  } catch (py::error_already_set&) {
  }
  return nm;
}

}  // namespace vexto::page
