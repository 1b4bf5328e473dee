// Printing to the host's standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexto {

// Writes `text` and a newline to the host's sys.stdout in one write call, so
// concurrent lines never interleave and host redirection is honoured. Takes
// the GIL itself; callable from any thread. Does nothing when sys.stdout is
// None (a host without a console).
void print_line(std::string_view text, bool flush = false);
// The same for a text of code points (no round trip through UTF-8 for
// long texts).
void print_line(std::u32string_view text, bool flush = false);

// While a capture lives, print_line on its thread keeps the lines in it
// instead of writing them, so work done ahead on a worker thread can have
// its lines printed later, in the order a sequential run prints them.
// The innermost capture of a thread takes its lines.
class LineCapture {
 public:
  struct Line {
    std::string text;
    bool flush;
  };
  LineCapture();
  ~LineCapture();
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  std::vector<Line> take() { return std::move(lines_); }

 private:
  friend void print_line(std::string_view text, bool flush);
  friend void print_line(std::u32string_view text, bool flush);
  std::vector<Line> lines_;
  LineCapture* outer_;
};

}  // namespace vexto
