"""Real servers and a client runner for the LLM client tests.

Import with ``from fixtures_llm import *``.

* ``ChatServer``: an OpenAI-style chat-completion server on 127.0.0.1
  (ThreadingHTTPServer). Each request takes the next scripted ``Reply``
  (the last one repeats); every request, POST or GET, is recorded
  (method, request line, path, headers, body)
  and the peak of concurrent requests is kept.
* ``chat_server`` / ``second_chat_server``: fixtures, one server each.
* ``tls_server``: the same server behind TLS with a self-signed certificate.
* ``ca_tls_server``: behind TLS with a certificate of a CA made for the test;
  yields (server, CA file).
* ``redis_server``: a real redis-server on a free port, no persistence
  (``start_redis`` starts one with a given password).
* ``run_client(workdir, ini, code)``: runs ``code`` in a fresh interpreter
  whose working directory holds ``ini`` as "sorvan.ini", with the built
  modules and host/ on sys.path and the task store in ``workdir``; the
  code may call ``result(value)`` and read ``ARGS`` (``args`` through
  JSON), ``env`` adds to its environment; returns (value, stdout), or
  (value, stdout, stderr) with ``stderr=True``.
* ``run_interrupted(workdir, ini, call, args)``: runs the statement ``call``
  in the client's main thread and sends that thread SIGINT half a second
  in; returns [how it ended, whether within `limit` seconds].
"""
import json
import os
import socket
import ssl
import subprocess
import sys
import textwrap
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

LIB = os.path.abspath(os.environ.get("VEXTO_LIB") or os.path.join(os.path.dirname(__file__), "..", "build", "lib"))
HOST_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "host"))
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")

__all__ = ["Reply", "ChatServer", "echo_page", "echo_completion", "echo_stream", "chat_server", "second_chat_server", "tls_server", "ca_tls_server", "redis_server",
           "start_redis", "run_client", "run_interrupted",
           "sse", "completion", "ini_text", "LIB", "HOST_DIR", "PYTHON"]


class Reply:
    """One scripted answer: status, body pieces sent in order with
    `pause` seconds before each, optional `delay` before the status line,
    and `broken` to drop the connection after the pieces; `reason`, the
    status line's phrase (the default one when None), and `headers`, more
    (name, value) pairs of the answer. `echo`, when given, makes the pieces
    from the request instead: echo(request line, headers as a dict, body
    bytes) -> pieces, or a whole Reply (a server or proxy whose pages
    repeat the request)."""

    def __init__(self, pieces=(), status=200, delay=0.0, pause=0.0, broken=False, content_type=None, echo=None,
                 reason=None, headers=()):
        self.pieces = [p.encode() if isinstance(p, str) else p for p in pieces]
        self.echo = echo
        self.status = status
        self.reason = reason
        self.headers = list(headers)
        self.delay = delay
        self.pause = pause
        self.broken = broken
        self.content_type = content_type or "text/event-stream"


def sse(pieces, usage=None, done=True, finish=None):
    """Event-stream lines carrying `pieces` as delta contents."""
    lines = []
    for i, piece in enumerate(pieces):
        choice = {"index": 0, "delta": {"content": piece}}
        if finish and i == len(pieces) - 1:
            choice["finish_reason"] = finish
        lines.append("data: " + json.dumps({"choices": [choice]}, ensure_ascii=False) + "\n\n")
    if usage:
        lines.append("data: " + json.dumps({"choices": [], "usage": usage}) + "\n\n")
    if done:
        lines.append("data: [DONE]\n\n")
    return lines


def completion(content, usage=None):
    """A whole (blocking) answer."""
    answer = {"choices": [{"index": 0, "message": {"role": "assistant", "content": content}}]}
    if usage:
        answer["usage"] = usage
    return Reply([json.dumps(answer, ensure_ascii=False)], content_type="application/json")


def echo_page(requestline, headers, body):
    """An error page that repeats the request, as some servers and proxies
    answer a 401 or 500."""
    return [json.dumps({"error": "denied", "request": requestline, "headers": headers,
                        "body": body.decode("utf-8", "replace")})]


def echo_completion(requestline, headers, body):
    """A whole answer whose content is the request's headers."""
    content = "%s %s" % (requestline, json.dumps(headers))
    return [json.dumps({"choices": [{"index": 0, "message": {"role": "assistant", "content": content}}],
                        "echo": headers})]


def echo_stream(requestline, headers, body):
    """A streamed answer whose pieces are the request's headers."""
    return sse(["%s: %s" % item for item in headers.items()])


class ChatServer:
    def __init__(self, tls_context=None):
        self.requests = []
        self.replies = [Reply(sse(["ok"]))]
        self.active = 0
        self.peak = 0
        self.aborted = 0  # answers the client stopped reading
        self._lock = threading.Lock()
        self._served = 0
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                # Small writes go out at once (no Nagle delay against the
                # client's delayed ACK).
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                with server._lock:
                    server.active += 1
                    server.peak = max(server.peak, server.active)
                    reply = server.replies[min(server._served, len(server.replies) - 1)]
                    server._served += 1
                    server.requests.append({"method": self.command, "requestline": self.requestline,
                                            "path": self.path, "headers": dict(self.headers.items()),
                                            "header_list": list(self.headers.items()), "body": body})
                if reply.echo is not None:
                    pieces = reply.echo(self.requestline, dict(self.headers.items()), body)
                    if not isinstance(pieces, Reply):
                        pieces = Reply(pieces, status=reply.status, delay=reply.delay, pause=reply.pause,
                                       broken=reply.broken, content_type=reply.content_type, reason=reply.reason,
                                       headers=reply.headers)
                    reply = pieces
                try:
                    self._answer(reply)
                except (BrokenPipeError, ConnectionResetError):
                    with server._lock:
                        server.aborted += 1
                finally:
                    with server._lock:
                        server.active -= 1

            # A download's GET is answered from the same script.
            do_GET = do_POST

            def _answer(self, reply):
                time.sleep(reply.delay)
                self.send_response(reply.status, reply.reason)
                self.send_header("Content-Type", reply.content_type)
                for name, value in reply.headers:
                    self.send_header(name, value)
                # Streams go chunked, so a broken one (no last chunk) is
                # told apart from a finished one.
                streamed = reply.content_type == "text/event-stream"
                if streamed:
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Content-Length", str(sum(len(p) for p in reply.pieces)))
                self.end_headers()
                self.wfile.flush()
                for piece in reply.pieces:
                    time.sleep(reply.pause)
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if streamed else piece)
                    self.wfile.flush()
                if reply.broken:
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                elif streamed:
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()

        class Server(ThreadingHTTPServer):
            request_queue_size = 128  # many clients connect at once
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        if tls_context is not None:
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
        scheme = "https" if tls_context is not None else "http"
        self.url = "%s://127.0.0.1:%d/v1/chat/completions" % (scheme, self.httpd.server_address[1])
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self._thread.start()

    def script(self, *replies):
        with self._lock:
            self.replies = list(replies)
            self._served = 0
            self.requests.clear()
            self.peak = 0

    def bodies(self):
        return [json.loads(r["body"]) for r in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def chat_server():
    server = ChatServer()
    yield server
    server.close()


@pytest.fixture
def second_chat_server():
    server = ChatServer()
    yield server
    server.close()


@pytest.fixture
def tls_server(tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    server = ChatServer(tls_context=context)
    yield server
    server.close()


@pytest.fixture
def ca_tls_server(tmp_path):
    """The chat server behind TLS with a certificate for 127.0.0.1 signed by
    a CA made here; yields (server, CA certificate path)."""
    ca_key, ca_cert = tmp_path / "ca-key.pem", tmp_path / "ca.pem"
    key, csr, cert, ext = (tmp_path / n for n in ("key.pem", "server.csr", "server.pem", "san.ext"))

    def openssl(*args):
        subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert, "-days", "1",
            "-subj", "/CN=test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ext.write_text("subjectAltName = IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days",
            "1", "-extfile", ext)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    server = ChatServer(tls_context=context)
    yield server, str(ca_cert)
    server.close()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_redis(folder, password):
    """A real redis-server on a free port with `password`, no persistence;
    returns (process, port) once it accepts connections."""
    port = _free_port()
    proc = subprocess.Popen(["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no", "--dir", str(folder), "--requirepass", password],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            break
        except OSError:
            time.sleep(0.05)
    return proc, port


@pytest.fixture
def redis_server(tmp_path):
    proc, port = start_redis(tmp_path, "s3cret-pass")
    yield {"host": "127.0.0.1", "port": port, "password": "s3cret-pass"}
    proc.terminate()
    proc.wait()


def ini_text(sections):
    """sorvan.ini text from {section: {key: value}}."""
    out = []
    for name, keys in sections.items():
        out.append("[%s]" % name)
        out.extend("%s = %s" % (k, v) for k, v in keys.items())
    return "\n".join(out) + "\n"


_PRELUDE = """\
import json, os, sys
sys.path[:0] = [%r, %r]
ARGS = json.loads(os.environ["LLM_TEST_ARGS"])
def result(value):
    # One write: print() writes the line end apart, and a line of the
    # engine's threads may come between.
    sys.stdout.flush()
    sys.stdout.write("RESULT:" + json.dumps(value, ensure_ascii=False) + "\\n")
    sys.stdout.flush()
import vexto_page, mygpt, mydb
"""


def run_client(workdir, ini, code, args=None, timeout=120, check=True, env=None, stderr=False):
    workdir = str(workdir)
    with open(os.path.join(workdir, "sorvan.ini"), "w", encoding="utf-8") as f:
        f.write(ini if isinstance(ini, str) else ini_text(ini))
    env = dict(os.environ, MYDB_PATH=os.path.join(workdir, "mydb.sqlite3"), PYTHONIOENCODING="utf-8",
               LLM_TEST_ARGS=json.dumps(args), **(env or {}))
    proc = subprocess.run([PYTHON, "-c", _PRELUDE % (LIB, HOST_DIR) + textwrap.dedent(code)], cwd=workdir,
                          env=env, capture_output=True, text=True, timeout=timeout)
    if check and proc.returncode != 0:
        raise AssertionError("client failed:\n" + proc.stdout[-3000:] + proc.stderr[-3000:])
    value = None
    for line in proc.stdout.splitlines():
        if line.startswith("RESULT:"):
            value = json.loads(line[len("RESULT:"):])
    return (value, proc.stdout, proc.stderr) if stderr else (value, proc.stdout)


_INTERRUPTED = """
import signal, threading, time
def interrupt():
    time.sleep(0.5)
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
start = time.monotonic()
try:
    %s
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
result([outcome, time.monotonic() - start < %r])
"""


def run_interrupted(workdir, ini, call, args=None, limit=10):
    value, out = run_client(workdir, ini, _INTERRUPTED % (call, limit), args=args)
    return value
