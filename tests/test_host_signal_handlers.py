"""A host signal handler's exception raised while the engine prints through
a Python sys.stdout: it leaves the engine's call once, as it leaves print(),
whatever it is, and the handler runs once per signal."""
import concurrent.futures
import json
import os
import subprocess
import sys

from conftest import HOST, LIB
from fixtures_llm import Reply, chat_server, ini_text  # noqa: F401

# Calls that print a line each time, run in a loop until the exception
# (the host itself may take seconds to run a handler while its main thread
# prints: the bound is generous).
PRINTING_CALLS = {
    "vexto_page.test": ("vexto_page", "vexto_page.test()"),
    "mygpt.gpt_api_prompt": ("vexto_page, mygpt", "mygpt.gpt_api_prompt('q')"),
    "print (reference)": ("vexto_page", "print('x')"),
}
# A call whose own handler takes every Exception of its work (it prints the
# error line and returns its fall-back value) still lets a handler's
# exception of any type leave: it is the host's, not a failure of the work.

# What sys.stdout is: a file object, a pure-Python writer, a capture buffer.
STDOUTS = {
    "devnull_file": "open(os.devnull, 'w')",
    "python_writer": "Writer()",
    "string_buffer": "io.StringIO()",
}

# The handler's exception, and the signal it is installed for.
RAISES = {
    "SystemExit": ("signal.SIGTERM", "SystemExit(143)"),
    "KeyboardInterrupt": ("signal.SIGINT", "KeyboardInterrupt()"),
    "BaseException_subclass": ("signal.SIGUSR1", "Stop()"),
    "Exception_subclass": ("signal.SIGUSR2", "Oops('handler')"),
    "ValueError": ("signal.SIGALRM", "ValueError('handler')"),
}

HOST_CODE = """
import io, json, os, signal, sys, threading, time
sys.path[:0] = [%(lib)r, %(host)r]
import %(modules)s
class Stop(BaseException): pass
class Oops(Exception): pass
class Writer:
    def write(self, text):
        for _ in range(200):  # Python bytecode, where the interpreter runs handlers
            pass
        return len(text)
    def flush(self):
        pass
runs = []
def handler(*args):
    runs.append(1)
    raise %(exception)s
signal.signal(%(signal)s, handler)
sys.stdout = %(stdout)s
caught = None
t0 = time.monotonic()
try:
    threading.Timer(0.3, lambda: os.kill(os.getpid(), %(signal)s)).start()
    while time.monotonic() - t0 < 30:
        %(call)s
except BaseException as error:
    caught = type(error).__name__
time.sleep(0.2)  # a repeated run of the handler would come by now
sys.__stdout__.write(json.dumps([caught, len(runs), time.monotonic() - t0 < 30]) + "\\n")
"""


def test_a_signal_handlers_exception_leaves_the_call_once(chat_server, tmp_path):
    # The model call fails at once and prints its error line.
    chat_server.script(Reply(["not json"], status=500, content_type="application/json"))
    model = {"name": "m", "name1m": "m", "url": chat_server.url, "retry_pause": "0.01", "max_attempts": "1"}
    (tmp_path / "sorvan.ini").write_text(ini_text({"model": model, "start": {}}), encoding="utf-8")
    env = dict(os.environ, MYDB_PATH=str(tmp_path / "mydb.sqlite3"))
    cases = [(c, s, r) for c in sorted(PRINTING_CALLS) for s in sorted(STDOUTS) for r in sorted(RAISES)]

    def run(case):
        call, stdout, raises = case
        modules, line = PRINTING_CALLS[call]
        signal_name, exception = RAISES[raises]
        code = HOST_CODE % {"lib": LIB, "host": HOST, "modules": modules, "call": line, "stdout": STDOUTS[stdout],
                            "signal": signal_name, "exception": exception}
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                              cwd=tmp_path, env=env)
        last = [line for line in proc.stdout.splitlines() if line.startswith("[")][-1:]
        return json.loads(last[0]) if last else (proc.returncode, proc.stderr[-800:])

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        outcomes = dict(zip(cases, pool.map(run, cases)))
    expected = {case: [type_name(case[2]), 1, True] for case in cases}
    assert outcomes == expected


def type_name(raises):
    return {"BaseException_subclass": "Stop", "Exception_subclass": "Oops"}.get(raises, raises)


# ---------------------------------------------------------------------------
# A handler's exception in every long entry of the shared table is checked
# by test_long_entries.py, in the same child as the row's Ctrl-C
# runs (one set-up per row).
