"""A process a test starts (a server, a child interpreter) ends when the
process that started it ends, even by SIGKILL, which runs no clean-up: the
kernel ends the child (tests/child_lifetime.py)."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

STARTER = textwrap.dedent("""
    import subprocess, sys, time
    sys.path.insert(0, %r)
    import child_lifetime
    child_lifetime.install()
    child = subprocess.Popen(%s, %s)
    print(child.pid, flush=True)
    time.sleep(600)
""")


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@pytest.mark.parametrize("args, kwargs", [
    ('["sleep", "600"]', ""),
    ('"sleep 600"', "shell=True"),
    ('[sys.executable, "-c", "import time; time.sleep(600)"]', "stdout=subprocess.DEVNULL"),  # a child interpreter
])
def test_a_child_ends_with_the_process_that_started_it(args, kwargs):
    starter = subprocess.Popen([sys.executable, "-c", STARTER % (HERE, args, kwargs)], stdout=subprocess.PIPE,
                               text=True)
    try:
        child = int(starter.stdout.readline())
        time.sleep(0.2)
        assert alive(child)
        os.kill(starter.pid, signal.SIGKILL)
        starter.wait()
        began = time.monotonic()
        while alive(child) and time.monotonic() - began < 60:
            time.sleep(0.05)
        assert not alive(child)
    finally:
        starter.kill()
        starter.wait()
