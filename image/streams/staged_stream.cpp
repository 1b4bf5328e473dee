#include "image/streams/staged_stream.h"

#include <string>
#include <utility>

#include "diagnostics/stack_context.h"

namespace py = pybind11;

namespace vexto::image {

std::optional<py::object> StagedStream::next() {
  try {
    while (items_.empty()) {
      if (!done_ && resume_) {
        std::function<void()> step = std::exchange(resume_, nullptr);
        step();
        continue;
      }
      if (done_ || !advance()) {
        done_ = true;
        return std::nullopt;
      }
    }
    py::object item = std::move(items_.front());
    items_.pop_front();
    return item;
  } catch (...) {
    report_failure(line_);
  }
  done_ = true;
  items_.clear();
  resume_ = nullptr;
  return std::nullopt;
}

}  // namespace vexto::image
