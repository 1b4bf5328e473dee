"""Lazy sequences of vexto_page left alive when the host ends, with their
requests in flight: the process ends with the status it asked for, as it
does with a host generator, however the sequences are held (a global, a
container, a cycle, a host object, a suspended host generator) and whether
they were partly read or never started."""
import json
import os
import subprocess
import textwrap
import time

import pytest

from fixtures_llm import _PRELUDE, HOST_DIR, LIB, PYTHON, redis_server  # noqa: F401
from fixtures_page import ENTRY_CODE, LAZY_ENTRIES, page_ini, prompt_server  # noqa: F401

CLIENT = ENTRY_CODE + """
import contextlib, gc, io, sys
vexto_page._cycle_pause = 0.05
gc.disable()  # the cycle below lives until the interpreter's own collection at its end

def partly_read(seq):
    try:
        next(seq)
    except StopIteration:
        pass
    return seq

def held_by_generator():
    seq = partly_read(sequence(ARGS["entry"], "工期"))
    yield seq

class Holder:
    pass

with contextlib.redirect_stdout(io.StringIO()):
    read, unread = partly_read(sequence(ARGS["entry"], "工期")), sequence(ARGS["entry"], "工期")
    box = {"list": [partly_read(sequence(ARGS["entry"], "工期")), sequence(ARGS["entry"], "工期")]}
    cycle = [partly_read(sequence(ARGS["entry"], "工期")), sequence(ARGS["entry"], "工期")]
    cycle.append(cycle)
    del cycle
    holder = Holder()
    holder.read, holder.unread = partly_read(sequence(ARGS["entry"], "工期")), sequence(ARGS["entry"], "工期")
    suspended = held_by_generator()
    next(suspended)
sys.stdout.write("main ends\\n")  # in one write: the workers' lines come between print's two
sys.stdout.flush()
if ARGS["status"]:
    sys.exit(ARGS["status"])
"""


@pytest.mark.parametrize("status", [0, 6])
@pytest.mark.parametrize("entry", list(LAZY_ENTRIES))
def test_sequences_alive_at_exit_end_with_the_process(prompt_server, tmp_path, redis_server, entry, status):
    prompt_server.answer = lambda prompt: ("1", 0.5)
    (tmp_path / "sorvan.ini").write_text(page_ini(prompt_server.url, 600, redis_server), encoding="utf-8")
    env = dict(os.environ, MYDB_PATH=str(tmp_path / "mydb.sqlite3"), PYTHONIOENCODING="utf-8",
               LLM_TEST_ARGS=json.dumps({"entry": LAZY_ENTRIES[entry], "status": status}))
    started = time.monotonic()
    try:
        proc = subprocess.run([PYTHON, "-c", _PRELUDE % (LIB, HOST_DIR) + textwrap.dedent(CLIENT)], cwd=tmp_path,
                              env=env, capture_output=True, text=True, timeout=120)  # a hang guard
    except subprocess.TimeoutExpired as e:
        pytest.fail("the process did not end: %s" % (e.stdout or b"")[-500:])
    assert proc.returncode == status, proc.stderr[-3000:]
    assert "main ends" in proc.stdout.splitlines(), proc.stdout[-2000:]
    assert "Fatal Python error" not in proc.stderr and "Traceback" not in proc.stderr, proc.stderr[-3000:]
    print("%s: ended with %d after %.1f s" % (entry, status, time.monotonic() - started))
