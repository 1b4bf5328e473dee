#include "image/crop/line_sink.h"

#include "core/console.h"
#include "diagnostics/stack_context.h"

namespace vexto::image {

void LineSink::emit(const Line& line) const {
  if (line.is_error_report) {
    vexto::report_error(line.line, line.text, line.flush);
  } else {
    print_line(line.text, line.flush);
  }
}

void LineSink::print(std::string_view text, bool flush) {
  Line line{false, std::string(text), 0, flush};
  if (mode_ == Mode::kPrint) {
    emit(line);
  } else {
    lines_.push_back(std::move(line));
  }
}

void LineSink::report_error(long number, std::string_view text, bool flush) {
  Line line{true, std::string(text), number, flush};
  if (mode_ == Mode::kPrint) {
    emit(line);
  } else {
    lines_.push_back(std::move(line));
  }
}

void LineSink::replay() const {
  for (const Line& line : lines_) emit(line);
}

void LineSink::replay(LineSink& to) const {
  for (const Line& line : lines_) {
    if (line.is_error_report) {
      to.report_error(line.line, line.text, line.flush);
    } else {
      to.print(line.text, line.flush);
    }
  }
}

}  // namespace vexto::image
