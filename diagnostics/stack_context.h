// The one-line call-stack context that opens error reports and diagnostics:
// "<pid hex>-<thread id hex>:<local date time>[<chain>]".
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace vexto {

// A function of a carried module written in C++ (a facade function of
// myos, for one) stands in the chain where a host function of that module
// would: "<module>.<function>:<line>>" or, after an element of the same
// module, "<function>:<line>>". Open one at the top of such a function, with
// the GIL held; they nest, and host code the function calls back appears
// inside it. The innermost carries the line that builds the context; an
// outer one the line where it was opened. `module` and `function` must
// outlive the frame (string literals).
class NativeFrame {
 public:
  NativeFrame(const char* module, const char* function,
              std::source_location opened = std::source_location::current());
  ~NativeFrame();
  NativeFrame(const NativeFrame&) = delete;
  NativeFrame& operator=(const NativeFrame&) = delete;
};

// The context of the calling thread, built from the host's frames (outermost
// first) and the thread's open native frames. Requires the GIL. `where` is
// the line an innermost native frame shows.
std::string stack_context(std::source_location where = std::source_location::current());

// The error report every handler prints before returning its fall-back
// value: context, "行号", the failing line and the error text, separated by
// blanks, flushed at once unless `flush` is false (the few lines printed
// with a plain print). Takes the GIL itself.
void report_error(long line, std::string_view error_text, bool flush = true,
                  std::source_location where = std::source_location::current());

// A diagnostic line: the context, a blank, then `text`. Takes the GIL itself.
void print_context_line(std::string_view text, std::source_location where = std::source_location::current());

// The text of the exception in flight, as the host's str() of it reads.
// Call inside a catch block; takes the GIL for a host exception. An
// interrupt of the host (HostInterrupt, and WorkStopped in the workers it
// stops), a host exception that is no ordinary failure (host_failures.h)
// and a thread's forced unwind are no failures to report: they travel on.
std::string current_error_text();

// The handler of an ordinary failure, in a catch block: reports the
// exception in flight as report_error does (its text as the host's str()
// reads) and returns, so the caller goes on to its fall-back value. What is
// not an ordinary failure travels on: host exceptions that are not
// Exceptions (KeyboardInterrupt, SystemExit, GeneratorExit) or that a host
// signal handler raised, an interrupt of the host, a forced unwind.
void report_failure(long line, bool flush = true, std::source_location where = std::source_location::current());

}  // namespace vexto

// Reports an error at the current source line.
#define VEXTO_REPORT_ERROR(text) ::vexto::report_error(__LINE__, (text))
// Reports the failure being handled at the current source line.
#define VEXTO_REPORT_FAILURE() ::vexto::report_failure(__LINE__)
