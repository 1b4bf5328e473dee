"""Shared fixtures for anything that stores files through the facade `myos`.

Import with ``from fixtures_storage import *``.

Fixtures
--------
``s3rver``
    Session-scoped S3-compatible server (the npm ``s3rver`` at
    tests/.node/node_modules/.bin/s3rver) on 127.0.0.1, a free port and a
    temporary data folder. The value is an :class:`S3Server` with ``host``,
    ``port``, ``endpoint`` ("127.0.0.1:PORT"), ``access_key`` and
    ``secret_key`` (both "S3RVER") and ``stop()``. Tests that need a server
    of their own (to kill it) call :func:`start_s3rver` directly.
    Known s3rver limit: a delimited listing does not report a sub-prefix
    whose only keys lie two or more levels deeper (a lone marker such as
    "a/b/c/" when listing "a/"); keep test trees one level per directory.

``run_facade``
    A callable ``run_facade(snippet, mode="local", bucket=None, cwd=None,
    files=None, env=None, check=True)`` that runs ``snippet`` in a fresh
    /usr/bin/python3 subprocess, because the facade picks its back end once
    per process at import from "sorvan.ini" in the working directory.

    * ``mode="local"``: the working directory has no "sorvan.ini".
    * ``mode="object-store"``: a "sorvan.ini" with section ``minio`` pointing
      at the session's s3rver is written; ``bucket`` defaults to a fresh
      name per call, so calls do not see each other's objects unless they
      pass the same bucket.
    * ``cwd``: the working directory (default: a new temporary folder).
    * ``files``: {relative path: str or bytes} written into ``cwd`` first.
    * The child puts $VEXTO_LIB (the build's lib folder) and host/ first on
      sys.path, imports ``vexto_page`` (which installs ``myos`` and the other
      carried modules) and ``myos``, then runs the snippet.
    * A snippet that assigns a JSON-serialisable ``result`` gets it back as
      ``.result``; ``.stdout`` (without the result line), ``.stderr``,
      ``.returncode`` and ``.cwd`` are always there. With ``check`` a
      non-zero exit raises AssertionError showing stderr.

``CountingProxy(port)`` forwards 127.0.0.1:``.port`` to a store on ``port``
and counts ``.connections`` (TCP) and ``.requests`` (signed HTTP requests);
``reset()`` sets both to 0.

``storage_ini(endpoint, bucket, access_key, secret_key)`` returns the text of
such a "sorvan.ini", and ``run_snippet(snippet, cwd=None, files=None, env=None,
check=True)`` runs a snippet like ``run_facade`` with no "sorvan.ini" of its
own, for tests that assemble their own working directory (or need a module
or session scope).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import uuid

import pytest

__all__ = ["S3Server", "start_s3rver", "storage_ini", "CountingProxy", "FacadeRun", "s3rver", "run_facade", "run_snippet",
           "free_port", "PYTHON", "VEXTO_LIB", "HOST_DIR"]

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")
VEXTO_LIB = os.path.abspath(os.environ.get("VEXTO_LIB") or os.path.join(HERE, "..", "build", "lib"))
HOST_DIR = os.path.abspath(os.path.join(HERE, "..", "host"))
S3RVER_BIN = os.path.join(HERE, ".node", "node_modules", ".bin", "s3rver")
_RESULT_MARK = "\x1e__facade_result__"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class S3Server:
    access_key = "S3RVER"
    secret_key = "S3RVER"
    host = "127.0.0.1"

    def __init__(self, directory):
        self.directory = directory
        self.port = free_port()
        self.endpoint = f"{self.host}:{self.port}"
        self.process = subprocess.Popen(
            [S3RVER_BIN, "-d", directory, "-a", self.host, "-p", str(self.port), "--silent",
             "--no-vhost-buckets"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            # s3rver ciphers its listing continuation tokens with DES, which
            # Node's OpenSSL 3 offers only through the legacy provider.
            env=dict(os.environ, NODE_OPTIONS="--openssl-legacy-provider"))
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection((self.host, self.port), timeout=0.2).close()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    err = self.process.stderr.read().decode(errors="replace") if self.process.poll() is not None else ""
                    self.stop()
                    raise RuntimeError("s3rver did not start: " + err)
                time.sleep(0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def start_s3rver(directory=None):
    """A new s3rver; the caller stops it."""
    if not os.path.exists(S3RVER_BIN):
        pytest.skip("s3rver is not installed (scripts/install-deps.sh)")
    return S3Server(directory or tempfile.mkdtemp(prefix="s3rver-"))


class CountingProxy:
    """Forwards TCP to the store, counting connections and signed requests."""

    def __init__(self, upstream_port):
        self.upstream = ("127.0.0.1", upstream_port)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.connections = self.requests = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def reset(self):
        with self.lock:
            self.connections = self.requests = 0

    def _accept(self):
        while True:
            client, _ = self.sock.accept()
            with self.lock:
                self.connections += 1
            server = socket.create_connection(self.upstream)
            threading.Thread(target=self._pipe, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(server, client, False), daemon=True).start()

    def _pipe(self, src, dst, count):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if count:
                    with self.lock:
                        self.requests += data.count(b"AWS4-HMAC-SHA256 Credential=")
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def storage_ini(endpoint, bucket, access_key="S3RVER", secret_key="S3RVER"):
    ip, port = endpoint.rsplit(":", 1)
    return (f"[minio]\nip = {ip}\nport = {port}\naccess_key = {access_key}\n"
            f"secret_key = {secret_key}\nsecure = False\nbucket = {bucket}\n")


class FacadeRun:
    def __init__(self, completed, cwd):
        self.returncode = completed.returncode
        self.stderr = completed.stderr
        self.cwd = cwd
        self.result = None
        lines = completed.stdout.split("\n")
        kept = []
        for line in lines:
            if line.startswith(_RESULT_MARK):
                self.result = json.loads(line[len(_RESULT_MARK):])
            else:
                kept.append(line)
        self.stdout = "\n".join(kept)


_PRELUDE = """\
import sys, json
sys.path[:0] = [{lib!r}, {host!r}]
import vexto_page
import myos
"""

_EPILOGUE = """
if 'result' in globals():
    sys.stdout.flush()
    print({mark!r} + json.dumps(result, ensure_ascii=False), flush=True)
"""


def run_snippet(snippet, cwd=None, files=None, env=None, check=True, timeout=120):
    """Runs `snippet` as run_facade does, with whatever "sorvan.ini" `files`
    (or `cwd`) holds; returns a FacadeRun."""
    cwd = cwd or tempfile.mkdtemp(prefix="facade-")
    for rel, content in (files or {}).items():
        full = os.path.join(cwd, rel)
        os.makedirs(os.path.dirname(full) or cwd, exist_ok=True)
        with open(full, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
    script = (_PRELUDE.format(lib=VEXTO_LIB, host=HOST_DIR) + textwrap.dedent(snippet)
              + _EPILOGUE.format(mark=_RESULT_MARK))
    child_env = dict(os.environ, VEXTO_LIB=VEXTO_LIB, PYTHONIOENCODING="utf-8")
    child_env.update(env or {})
    completed = subprocess.run([PYTHON, "-c", script], cwd=cwd, env=child_env, capture_output=True,
                               text=True, encoding="utf-8", timeout=timeout)
    run = FacadeRun(completed, cwd)
    if check and run.returncode != 0:
        raise AssertionError(f"facade snippet failed ({run.returncode}):\n{run.stderr}\n{run.stdout}")
    return run


def _run(snippet, mode, server, bucket, cwd, files, env, check, timeout):
    cwd = cwd or tempfile.mkdtemp(prefix="facade-")
    if mode == "object-store":
        with open(os.path.join(cwd, "sorvan.ini"), "w", encoding="utf-8") as f:
            f.write(storage_ini(server.endpoint, bucket or "b" + uuid.uuid4().hex[:12]))
    elif mode != "local":
        raise ValueError(mode)
    return run_snippet(snippet, cwd, files, env, check, timeout)


@pytest.fixture(scope="session")
def s3rver():
    server = start_s3rver()
    yield server
    server.stop()
    shutil.rmtree(server.directory, ignore_errors=True)


@pytest.fixture
def run_facade(request):
    """See the module docstring; object-store mode uses the session s3rver."""
    def run(snippet, mode="local", bucket=None, cwd=None, files=None, env=None, check=True, timeout=120):
        server = request.getfixturevalue("s3rver") if mode == "object-store" else None
        return _run(snippet, mode, server, bucket, cwd, files, env, check, timeout)
    return run
