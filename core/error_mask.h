// The configured secrets kept out of every exception that leaves our calls.
#pragma once

namespace vexto {

// Masks the exception being raised (the error indicator) and the whole
// graph that leaves with it: every exception reachable through __cause__,
// __context__, a group's members and the exceptions its values hold, and of
// each its args, its own attributes (__dict__, __notes__ among them), its
// type's fields and __slots__, to any depth through tuples, lists, dicts,
// sets and frozensets (cycles too), every str, bytes, bytearray and
// memoryview read with redact_secrets. A container or text that shows a
// secret is replaced by a masked copy (the host's own objects are not
// changed; what shows none stays the same object). Every exception stays the
// object raised, of its own type: a class whose own __str__ or __repr__
// shows a secret has that method wrapped so that what it returns is masked.
// A StopIteration (a result, not an error) passes untouched. GIL held;
// nothing to do when no error is set or no secret is registered.
void mask_pending_error();

}  // namespace vexto
