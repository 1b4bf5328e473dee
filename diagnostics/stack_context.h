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
// blanks and flushed at once. Takes the GIL itself.
void report_error(long line, std::string_view error_text);

}  // namespace vexto

// Reports an error at the current source line.
#define VEXTO_REPORT_ERROR(text) ::vexto::report_error(__LINE__, (text))
