"""Ctrl-C while an import waits for a server: the host gets KeyboardInterrupt
(not an abort), and nothing half-made stays behind."""
import os
import signal
import socket
import subprocess
import sys
import textwrap
import time

from conftest import HOST, LIB


def test_ctrl_c_while_the_object_store_never_answers(tmp_path):
    # A store that accepts connections and never answers: the set-up's
    # bucket check waits until the interrupt ends it.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    port = server.getsockname()[1]
    (tmp_path / "sorvan.ini").write_text(textwrap.dedent("""\
        [minio]
        ip = 127.0.0.1
        port = %d
        access_key = a
        secret_key = b
        secure = False
        bucket = bk
        """) % port)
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
