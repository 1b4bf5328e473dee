"""myos.system runs its command as the host's os.system does, Ctrl-C
included: while the command runs the calling process ignores SIGINT, so a
Ctrl-C of the terminal (SIGINT to the whole process group) ends the command,
and the call returns the command's status instead of raising; the next call
works."""
import json
import os
import signal
import subprocess
import textwrap
import time

from fixtures_storage import HOST_DIR, PYTHON, VEXTO_LIB

CHILD = textwrap.dedent("""
    import json, os, sys, time
    sys.path[:0] = [%r, %r]
    import vexto_page, myos
    for name, system in (("os", os.system), ("myos", myos.system)):
        print(json.dumps(["running", name]), flush=True)
        began = time.monotonic()
        try:
            outcome = system("sleep 30")
        except BaseException as error:
            outcome = type(error).__name__
        print(json.dumps([name, outcome, round(time.monotonic() - began, 2), myos.system("exit 3")]), flush=True)
""") % (VEXTO_LIB, HOST_DIR)


def command_started(group, timeout=60):
    """Waits until the group's `sleep 30` runs (under load a fixed pause
    could send the signal before the shell started it)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if f.read() == b"sleep\x0030\x00" and os.getpgid(int(pid)) == group:
                        return
            except OSError:
                pass
        time.sleep(0.05)


def test_ctrl_c_of_the_process_group_ends_the_command_as_for_the_hosts_system(tmp_path):
    # A session of its own: the signal reaches the child's group only.
    child = subprocess.Popen([PYTHON, "-c", CHILD], cwd=tmp_path, stdout=subprocess.PIPE, text=True,
                             start_new_session=True)
    results = {}
    try:
        for line in child.stdout:
            if not line.startswith("["):
                continue
            got = json.loads(line)
            if got[0] == "running":
                command_started(child.pid)
                os.killpg(child.pid, signal.SIGINT)
            else:
                results[got[0]] = got[1:]
        assert child.wait(timeout=30) == 0
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
    # The command's end by SIGINT, within the time the command took to die,
    # then the next command's exit status 3.
    for name in ("os", "myos"):
        outcome, seconds, after = results[name]
        assert (outcome, after) == (signal.SIGINT, 3 << 8), results
        assert seconds < 10, results
