"""Ctrl-C while the page evaluation waits for the model: every entry raises
KeyboardInterrupt soon after SIGINT, also while its workers wait on requests
in flight (a slow server) or on a server that never answers; no thread of
the call is left, the progress counters hold, and the next call works."""
import json

import pytest

from fixtures_llm import redis_server, run_client  # noqa: F401
from fixtures_page import page_ini, prompt_server  # noqa: F401

COMPACT = "dab3bd00-c9b4-11ef-a7bc-0242ac110002"
ELEMENT = "d7bce953-c9b9-11ef-a7bc-0242ac110002"
ROLE = "你一个是招标文件评审专家，<内容>\n"
QTAIL = "\n</内容>\n<问题>\n%s\n</问题>"
# Many pages, so that every locator asks many chunks (one after another or 32 at a time).
DOC = "\n".join("Page %d\n" % n + "\n".join("第%d页第%d行的投标内容，工期要求九十天。" % (n, i) for i in range(6))
                for n in range(1, 80))
QUICK = "QUICKFACTOR"  # the server answers a question naming it at once

# Each entry as a sequence over (document D, question Q), drained by the host.
ENTRIES = {
    "pickup_pages D X W": "vexto_page.pickup_pages('t', 'f', D, D, '', Q, %r, '6060', 1, 1, 1, 1, 1, 1)" % COMPACT,
    "pickup_pages X W H": "vexto_page.pickup_pages('t', 'f', D, '', '', Q, %r, '6060', 1, 1, 1, 1, 1, 1)" % ELEMENT,
    "get_sm1_page": "vexto_page.get_sm1_page('t', 'u', 'm', 'tpl', 'f', D, '', '', 'd', "
                    "[{'factorName': NAME, 'memo': 'm'}], 'c', 'c', {}, {}, scores)",
    "get_thread_page": "vexto_page.get_thread_page('t', 'f', %r, QT, D)" % ROLE,
    "get_ok1_page": "vexto_page.get_ok1_page('t', 'f', D, '', '', Q)",
    "get_ok1_page json": "vexto_page.get_ok1_page('t', 'f', D, '', '', TQ, True)",
    "get_dir1_page": "vexto_page.get_dir1_page('t', 'f', '', D, '', Q)",
    "get_deny_page": "vexto_page.get_deny_page('t', 'f', D, '', '', Q)",
    "get_ok2_page": "vexto_page.get_ok2_page('t', 'f', D, '', '', Q)",
    "get_ok1_word": "vexto_page.get_ok1_word('t', 'f', D, '', '', Q)",
    "get_ok2_line": "vexto_page.get_ok2_line('t', 'f', D, '', '', Q)",
    "get_ok1_pagedir": "vexto_page.get_ok1_pagedir('t', 'f', D, '', '', Q)",
    "get_ok2_linedir": "vexto_page.get_ok2_linedir('t', 'f', D, '', '', Q)",
    "get_ok_line": "vexto_page.get_ok_line('t', 'f', D, '', '', Q)",
    "get_deny_line": "vexto_page.get_deny_line('t', 'f', D, '', '', Q)",
    "get_ok2_word": "vexto_page.get_ok2_word('t', 'f', D, '', '', Q)",
}

CLIENT = """
import os, subprocess, sys, time, contextlib, io
import vexto_page
vexto_page._cycle_pause = 0.05
D = ARGS["doc"]

def scores(*args):
    yield "score\\n"

def call(name):
    global Q, QT, TQ, NAME
    NAME = name
    Q = '{"factorName": "%s", "result": 1}' % name
    QT = ARGS["qtail"] % name
    TQ = '<问题和回答模版>{"factorName": "%s", "memo": "m"}</问题和回答模版>\\n尾部' % name
    with contextlib.redirect_stdout(io.StringIO()):
        for _ in eval(ARGS["entry"]):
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
@pytest.mark.parametrize("entry", list(ENTRIES))
def test_interrupt_while_the_model_answers(prompt_server, tmp_path, redis_server, entry, server):
    delay = 3.0 if server == "slow" else 60.0
    prompt_server.answer = lambda p: ("1", 0) if QUICK in p else ("1", delay)
    value, out = run_client(tmp_path, page_ini(prompt_server.url, 600, redis_server), CLIENT,
                            args={"doc": DOC, "qtail": QTAIL, "entry": ENTRIES[entry], "quick": QUICK}, timeout=60)
    outcome, seconds, left, counters, works = value
    assert outcome == "interrupted", out[-2000:]
    assert seconds < 3.0, seconds  # about a second; generous under load
    assert left == 0  # the call's threads are all gone
    if counters is not None:
        count, finish = counters
        assert 0 <= finish <= count
    assert works == "next call works"
    print("%s, %s server: KeyboardInterrupt %.2f s after SIGINT" % (entry, server, seconds))
