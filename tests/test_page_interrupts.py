"""Ctrl-C while the page evaluation waits for the model: every entry raises
KeyboardInterrupt soon after SIGINT, also while its workers wait on requests
in flight (a slow server) or on a server that never answers; no thread of
the call is left, the progress counters hold, and the next call works."""
import json

import pytest

from fixtures_llm import redis_server, run_client  # noqa: F401
from fixtures_page import ENTRY_CODE, LAZY_ENTRIES, QUICK, page_ini, prompt_server  # noqa: F401

CLIENT = ENTRY_CODE + """
import os, subprocess, sys, time, contextlib, io
import vexto_page
vexto_page._cycle_pause = 0.05

def call(name):
    with contextlib.redirect_stdout(io.StringIO()):
        for _ in sequence(ARGS["entry"], name):
            pass

def tasks():
    return len(os.listdir("/proc/self/task"))

call(ARGS["quick"])  # warms up what lives for the whole process
before = tasks()
# SIGINT from another process, so that no thread of ours but the call's comes and goes
kill = subprocess.Popen([sys.executable, "-c", "import os, signal, time; time.sleep(1.0); "
                         "print(time.monotonic(), flush=True); os.kill(%d, signal.SIGINT)" % os.getpid()],
                        stdout=subprocess.PIPE, text=True)
try:
    call("工期")
    outcome = ["returned", None]
except KeyboardInterrupt:
    outcome = ["interrupted", time.monotonic()]
left = tasks() - before
sent = float(kill.communicate()[0])
if outcome[1] is not None:
    outcome[1] -= sent
counters = None
if vexto_page.myredis:
    counters = [int(vexto_page.myredis.get("task_process_%s:t" % k) or 0) for k in ("count", "finish")]
call(ARGS["quick"])
result(outcome + [left, counters, "next call works"])
"""


@pytest.mark.parametrize("server", ["slow", "stalled"])
@pytest.mark.parametrize("entry", list(LAZY_ENTRIES))
def test_interrupt_while_the_model_answers(prompt_server, tmp_path, redis_server, entry, server):
    delay = 3.0 if server == "slow" else 60.0
    prompt_server.answer = lambda p: ("1", 0) if QUICK in p else ("1", delay)
    value, out = run_client(tmp_path, page_ini(prompt_server.url, 600, redis_server), CLIENT,
                            args={"entry": LAZY_ENTRIES[entry], "quick": QUICK}, timeout=60)
    outcome, seconds, left, counters, works = value
    assert outcome == "interrupted", out[-2000:]
    assert seconds < 3.0, seconds  # about a second; generous under load
    assert left == 0  # the call's threads are all gone
    if counters is not None:
        count, finish = counters
        assert 0 <= finish <= count
    assert works == "next call works"
    print("%s, %s server: KeyboardInterrupt %.2f s after SIGINT" % (entry, server, seconds))
