"""An exception a host signal handler raises during a lazy sequence of
vexto_page leaves the host's loop once, whatever its type: the entries'
own failure handling (which reports a failure of the work and ends with a
fall-back) lets it pass, so the host never gets a result the handler cut
short, and the next call works."""
import pytest

from fixtures_llm import run_client
from fixtures_page import ENTRY_CODE, LAZY_ENTRIES, QUICK, page_ini, prompt_server  # noqa: F401

CLIENT = ENTRY_CODE + """
import contextlib, io, os, random, signal, threading
vexto_page._cycle_pause = 0.5

class Refused(Exception):
    pass

KINDS = [(ValueError, signal.SIGUSR1), (RuntimeError, signal.SIGINT), (OSError, signal.SIGUSR1),
         (Refused, signal.SIGINT), (KeyboardInterrupt, signal.SIGUSR1), (SystemExit, signal.SIGINT)]

def drained(name):
    with contextlib.redirect_stdout(io.StringIO()):
        return list(sequence(ARGS["entry"], name))

drained(ARGS["quick"])  # warms up what lives for the whole process
rng = random.Random(ARGS["entry"])
outcomes = []
for kind, signum in KINDS:
    def handler(number, frame, kind=kind):
        raise kind("raised by the handler")
    previous = signal.signal(signum, handler)
    delay = rng.uniform(0.02, 0.5)
    timer = threading.Timer(delay, os.kill, (os.getpid(), signum))
    timer.start()
    seen = [kind.__name__, signal.Signals(signum).name, round(delay, 3)]
    try:
        drained("工期")
        seen.append("returned")
    except BaseException as e:
        seen.append(type(e).__name__)
    timer.join()
    signal.signal(signum, previous)
    try:
        drained(ARGS["quick"])
        seen.append("next call works")
    except BaseException as e:
        seen.append("then " + type(e).__name__)
    outcomes.append(seen)
result(outcomes)
"""


# Also where the handler's exception reaches a failure handler as the
# host's exception object (it crossed a host iterator on the way): the
# handler is told apart by the exception's traceback.
@pytest.mark.parametrize("entry", LAZY_ENTRIES)
def test_a_handlers_exception_leaves_every_entry_once(prompt_server, tmp_path, entry):
    prompt_server.answer = lambda p: ("1", 0) if QUICK in p else ("1", 3.0)
    outcomes, out = run_client(tmp_path, page_ini(prompt_server.url, 600), CLIENT,
                               args={"entry": LAZY_ENTRIES[entry], "quick": QUICK}, timeout=180)
    for kind, signame, delay, raised, after in outcomes:
        assert (raised, after) == (kind, "next call works"), (kind, signame, delay, out[-2000:])
