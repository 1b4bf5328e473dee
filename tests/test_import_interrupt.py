"""Ctrl-C while an import waits for a server: the host gets KeyboardInterrupt
(not an abort), and nothing half-made stays behind."""
import concurrent.futures
import os
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import HOST, LIB


def silent_store(tmp_path):
    """A store that accepts connections and never answers, named in the
    settings of `tmp_path`."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    (tmp_path / "sorvan.ini").write_text(textwrap.dedent("""\
        [minio]
        ip = 127.0.0.1
        port = %d
        access_key = a
        secret_key = b
        secure = False
        bucket = bk
        """) % server.getsockname()[1])
    return server


def test_ctrl_c_while_the_object_store_never_answers(tmp_path):
    # The set-up's bucket check waits until the interrupt ends it.
    server = silent_store(tmp_path)
    code = textwrap.dedent("""
        import sys
        sys.path[:0] = [%r, %r]
        print("importing", flush=True)
        try:
            import vexto_page
        except KeyboardInterrupt:
            print("interrupted", "vexto_page" in sys.modules, "myos" in sys.modules, flush=True)
    """) % (LIB, HOST)
    child = subprocess.Popen([sys.executable, "-c", code], cwd=tmp_path, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "importing\n"
        server.settimeout(30)
        connection, _ = server.accept()  # the import is now waiting for an answer
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        server.close()
    assert (child.returncode, out) == (0, "interrupted False False\n"), err[-2000:]
    connection.close()


# Ctrl-C at several moments of the import: KeyboardInterrupt reaches the host
# wherever the signal arrives, in the import or after it (then in the pause
# that follows); none is lost. The signal goes to the main thread, as the
# terminal's Ctrl-C reaches a host whose other threads block it. With the
# object store that never answers, a lost one would leave the import waiting.
IMPORT_THEN_PAUSE = """
import signal, sys, threading, time
sys.path[:0] = [%r, %r]
def interrupt():
    time.sleep(%r)
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
try:
    threading.Thread(target=interrupt, daemon=True).start()
    import vexto_page
    time.sleep(20)
    print("lost", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""

MOMENTS = [0.0, 0.005, 0.01, 0.02, 0.04, 0.06, 0.08, 0.1, 0.13, 0.16, 0.2, 0.3]


def interrupt_at(cwd, delay):
    try:
        proc = subprocess.run([sys.executable, "-c", IMPORT_THEN_PAUSE % (LIB, HOST, delay)], cwd=cwd,
                              capture_output=True, text=True, timeout=15)
    except subprocess.TimeoutExpired:
        return delay, None, "no answer", ""
    return delay, proc.returncode, proc.stdout, proc.stderr[-1500:]


@pytest.mark.parametrize("store", ["local", "silent_object_store"])
def test_ctrl_c_at_any_moment_of_the_import_reaches_the_host(tmp_path, store):
    server = silent_store(tmp_path) if store == "silent_object_store" else None
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            outcomes = list(pool.map(lambda d: interrupt_at(tmp_path, d), MOMENTS * 2))
    finally:
        if server is not None:
            server.close()
    # The import's own report lines come first.
    failed = [o for o in outcomes if (o[1], o[2].splitlines()[-1:]) != (0, ["interrupted"])]
    assert failed == []
