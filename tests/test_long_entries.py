"""Ctrl-C, a signal handler's exceptions and the interpreter's end, on every
long entry of the shared table (long_entries.TABLE), in one child process
per row, so that the row's set-up is paid once.

The child runs, in order:
- the call's full run (it lasts T);
- Ctrl-C at one random moment of a call: it must end the call with
  KeyboardInterrupt within max(1.5 s, T/4) of the signal, scaled by the
  machine's slowdown measured beside it (load_scale); a longer lag is
  measured again, twice at most, before it is judged;
- a SIGUSR1 handler raising each of the row's exception kinds at a random
  moment of one call each: the exception must leave the call once, whatever
  its type (not a result, not another exception, not a second time), also
  where the entry's own failure handling catches the errors of its work
  (a row whose call is mostly a host library's code, host_code, may have
  an Exception taken by that library's handlers, as in a host function);
- one more call, which must work;
- the end: a lazy row leaves sequences alive in every way at once (in a
  global, in a container, in a cycle, inside a host object; each partly read
  and one not started, each on an input of its own), and every row has a
  daemon thread inside the call when the main thread ends (at a seeded
  moment). The process must end with the status asked (0 and sys.exit(6)
  alternate by the row's place in the sorted table) within EXIT_BOUND of
  its main thread's end, as with host generators and host threads.

Every lazy entry meets all six handler kinds. Every other entry meets two,
rotated by the row's place in the sorted table, so that each kind is met by
a third of those rows: a fault of one kind in one kind of entry shows on
many rows.

The moments are seeded by the row's name (the same on every run, another in
each row) and drawn in 5-50 % of T. A call that ends before its signal ran
faster than its full run: it runs again with the signal earlier and never
counts as a failure of the entry."""
import sys

import pytest

from long_entries import NO_ROW_YET, SHORT, TABLE, child, model_servers, run_child, seed  # noqa: F401


def test_every_public_callable_is_a_long_entry_or_short_with_a_reason():
    import vexto_image, vexto_line, vexto_page, vexto_similarity, vexto_utils  # noqa: F401
    from test_host_signatures import MODULES, public_callables
    seen = {"%s.%s" % (module, key) for module in MODULES for key, _ in public_callables(sys.modules[module])
            if key.rpartition(".")[2] != "__init__"}
    listed = [set(TABLE), set(SHORT), set(NO_ROW_YET)]
    assert sorted(seen - set.union(*listed)) == []  # an entry added later needs a row or a reason
    assert sorted(set.union(*listed) - seen) == []
    assert sum(map(len, listed)) == len(set.union(*listed))  # in one list only


HANDLER_KINDS = ["ValueError", "RuntimeError", "OSError", "Oops", "KeyboardInterrupt", "SystemExit"]
EXIT_BOUND = 10.0  # seconds from the main thread's end to the process's


def kinds_of(name):
    if TABLE[name].lazy:
        return HANDLER_KINDS
    place = sorted(TABLE).index(name)
    return [HANDLER_KINDS[(2 * place) % 6], HANDLER_KINDS[(2 * place + 1) % 6]]


SIGNALS = """
class Oops(Exception):
    pass
KINDS = {"ValueError": ValueError, "RuntimeError": RuntimeError, "OSError": OSError, "Oops": Oops,
         "KeyboardInterrupt": KeyboardInterrupt, "SystemExit": SystemExit}
def handler(*args):
    HANDLER_RUNS.append(1)
    raise KIND("from the handler")
signal.signal(signal.SIGUSR1, handler)
from load_scale import scaled, slowdown
lazy, full = timed(prepare(0))
for attempt in range(3):  # a lag longer than its bound is measured again, at the same moment
    before = slowdown()
    how, lag, at = signalled_inside(1 + 1000 * attempt, full * RNG.uniform(0.05, 0.5), signal.SIGINT)
    bound = round(scaled(max(1.5, full / 4), before, slowdown()), 3)
    ctrl_c = [how, lag, at, bound]
    if how != "KeyboardInterrupt" or lag < bound:
        break
handlers = {}
for n, name in enumerate(%(kinds)r):
    KIND = KINDS[name]
    how, lag, at = signalled_inside(n + 2, full * RNG.uniform(0.05, 0.5), signal.SIGUSR1)
    again = None
    try:  # a second raise of the exception would come by now
        began = time.monotonic()
        while time.monotonic() - began < 0.2:
            pass
    except BaseException as error:
        again = type(error).__name__
    handlers[name] = [how, len(HANDLER_RUNS), again, lag, at]
timed(prepare(9))  # the next call works
report({"lazy": lazy, "full": round(full, 3), "ctrl_c": ctrl_c, "handlers": handlers})
"""

LEFT_ALIVE = """
def fresh(run, read):
    seq = start(prepare(run))
    if read:
        next(seq)
    return seq
class Node:
    pass
class Holder:
    def __init__(self, seq):
        self.seq = seq
GLOBAL_READ, GLOBAL_NEW = fresh(11, True), fresh(12, False)
HELD = [{"read": fresh(13, True)}, {"new": fresh(14, False)}]
for run, read in ((15, True), (16, False)):
    node = Node()
    node.me = node
    node.seq = fresh(run, read)
del node
KEPT_READ, KEPT_NEW = Holder(fresh(17, True)), Holder(fresh(18, False))
"""

DAEMON_IN_CALL = """
signal.signal(signal.SIGUSR1, signal.SIG_DFL)
A_END = prepare(10)
def work():
    while True:
        call(A_END)
threading.Thread(target=work, daemon=True).start()
time.sleep(RNG.uniform(0.3, 2.0))
report({"main_ends": time.monotonic()})
%s
"""


@pytest.mark.parametrize("name", sorted(TABLE))
def test_ctrl_c_handler_exceptions_and_the_end_in_every_long_entry(tmp_path, model_servers, name):
    entry = TABLE[name]
    kinds = kinds_of(name)
    status = 6 if sorted(TABLE).index(name) % 2 else 0
    body = (SIGNALS % {"kinds": kinds} + (LEFT_ALIVE if entry.lazy else "")
            + DAEMON_IN_CALL % ("sys.exit(6)" if status else ""))
    rc, lines, err, ended = run_child(child(entry, body, seed(name)), tmp_path, model_servers, timeout=300,
                                      needs=entry.needs)
    assert len(lines) == 2, (rc, err)
    got = lines[0]
    assert got["lazy"] == entry.lazy, got
    wrong = {}
    how, lag, _, bound = got["ctrl_c"]
    if how != "early" and (how, lag < bound) != ("KeyboardInterrupt", True):
        wrong["Ctrl-C"] = got["ctrl_c"]
    for kind in kinds:
        how, runs, again = got["handlers"][kind][:3]
        taken_by_host_code = entry.host_code and how == "returned" and kind not in ("KeyboardInterrupt", "SystemExit")
        if how != "early" and [how, runs, again] != [kind, 1, None] and not taken_by_host_code:
            wrong[kind] = got["handlers"][kind]
    late = round(ended - lines[1]["main_ends"], 2)
    if rc != status or late > EXIT_BOUND:
        wrong["end"] = [rc, late, err[-1500:]]
    assert wrong == {}, got
