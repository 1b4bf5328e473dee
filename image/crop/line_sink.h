// Where the crop match and its keypoint cache print their lines.
//
// A sink prints at once, or keeps the lines so that work done ahead on
// another thread prints them later, in the order a sequential run would.
// Error reports are kept without their call-stack context, which is taken
// when they are printed, on the printing thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexto::image {

class LineSink {
 public:
  enum class Mode { kPrint, kKeep };
  explicit LineSink(Mode mode = Mode::kPrint) : mode_(mode) {}

  // A plain line.
  void print(std::string_view text, bool flush = false);
  // An error report: context, "行号", `line` and `text`.
  void report_error(long line, std::string_view text, bool flush = true);

  // Prints (or passes to `to`) the kept lines in order, keeping them.
  void replay() const;
  void replay(LineSink& to) const;
  bool empty() const { return lines_.empty(); }

 private:
  struct Line {
    bool is_error_report;
    std::string text;
    long line;
    bool flush;
  };
  void emit(const Line& line) const;

  Mode mode_;
  std::vector<Line> lines_;
};

}  // namespace vexto::image
