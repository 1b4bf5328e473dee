// The one-line call-stack context that opens error reports and diagnostics:
// "<pid hex>-<thread id hex>:<local date time>[<chain>]".
#pragma once

#include <string>
#include <string_view>

namespace vexto {

// The context of the calling thread, built from the host's frames (outermost
// first). Requires the GIL. Native code has no host frames, so the chain
// shows the host code that led to it; a native worker thread has an empty
// chain.
std::string stack_context();

// The error report every handler prints before returning its fall-back
// value: context, "行号", the failing line and the error text, separated by
// blanks, flushed at once unless `flush` is false (the few lines printed
// with a plain print). Takes the GIL itself.
void report_error(long line, std::string_view error_text, bool flush = true);

// A diagnostic line: the context, a blank, then `text`. Takes the GIL itself.
void print_context_line(std::string_view text);

}  // namespace vexto

// Reports an error at the current source line.
#define VEXTO_REPORT_ERROR(text) ::vexto::report_error(__LINE__, (text))
