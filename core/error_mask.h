// The configured secrets kept out of every exception that leaves our calls.
#pragma once

namespace vexto {

// Masks the exception being raised (the error indicator) and every
// exception chained to it (__cause__, __context__) with redact_secrets: the
// texts of its args, its __notes__, its own attributes and those the host's
// exception types keep apart from their args (an OSError's strerror and
// file names, a SyntaxError's msg and text, a UnicodeError's object and
// reason, a JSONDecodeError's doc). The objects stay the same, so the
// host's handlers see the exception it would see, with no secret in its
// text, repr, args or causes. A StopIteration (a result, not an error)
// passes untouched. GIL held; nothing to do when no error is set.
void mask_pending_error();

}  // namespace vexto
