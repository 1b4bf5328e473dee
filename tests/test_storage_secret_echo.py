"""Every myos operation against an object store that refuses each request
with an error document repeating the request's headers, the signed
Authorization (with its Credential=ACCESS-KEY) among them: neither key, nor
any 8 characters of one, reaches an exception the host sees (its text,
repr, args, chained causes), a returned value or a printed line."""
import http.server
import threading

import pytest

from fixtures_storage import free_port, run_snippet, storage_ini

ACCESS_KEY = "AKIDechoAccess7733zz"
SECRET_KEY = "SKechoSecretValue+9917/q"
BUCKET = "echo-bucket"


class EchoingStore(http.server.BaseHTTPRequestHandler):
    """The bucket exists (so the facade picks the store at import); every
    other request gets 403 with the request's headers in the Message, and
    in a header of the answer too."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.command == "HEAD" and self.path.rstrip("/") == "/" + BUCKET:
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        echoed = "; ".join("%s=%s" % item for item in self.headers.items())
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code>"
                "<Message>refused %s %s with %s</Message><Resource>%s</Resource></Error>"
                % (self.command, self.path, echoed, self.path)).encode()
        self.send_response(403, "Forbidden " + self.headers.get("Authorization", ""))
        self.send_header("X-Echo", self.headers.get("Authorization", ""))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = _answer


@pytest.fixture(scope="module")
def echo_store():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), EchoingStore)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield "127.0.0.1:%d" % server.server_address[1]
    server.shutdown()


SNIPPET = r"""
import builtins, os as host_os
assert myos._use_minio
with builtins.open("local.txt", "w") as f:
    f.write("local")

def write_stored():
    with myos.open("./docs/w.txt", "w") as f:
        f.write("x")

OPERATIONS = {
    "open r": lambda: myos.open("./docs/a.txt").read(),
    "open rb": lambda: myos.open("./docs/a.txt", "rb").read(),
    "open w": write_stored,
    "myopen": lambda: myos.myopen("./docs/a.txt", "rb").read(),
    "MinioFileHandler": lambda: myos.MinioFileHandler("./docs/a.txt", "rb").read(),
    "listdir": lambda: myos.listdir("./docs"),
    "scandir": lambda: [e.name for e in myos.scandir("./docs")],
    "walk": lambda: list(myos.walk("./docs")),
    "walk onerror": lambda: list(myos.walk("./docs", onerror=lambda e: (_ for _ in ()).throw(e))),
    "makedirs": lambda: myos.makedirs("./docs/new"),
    "mkdir": lambda: myos.mkdir("./docs/new2"),
    "rmdir": lambda: myos.rmdir("./docs"),
    "removedirs": lambda: myos.removedirs("./docs/sub"),
    "remove": lambda: myos.remove("./docs/a.txt"),
    "unlink": lambda: myos.unlink("./docs/a.txt"),
    "copyfile": lambda: myos.copyfile("./docs/a.txt", "./docs/b.txt"),
    "rename": lambda: myos.rename("./docs/a.txt", "./docs/b.txt"),
    "replace": lambda: myos.replace("./docs/a.txt", "./docs/b.txt"),
    "download": lambda: myos.download("./docs/a.txt", "./tmp/a.txt"),
    "upload": lambda: myos.upload("local.txt"),
    "stat": lambda: myos.stat("./docs/a.txt"),
    "utime": lambda: myos.utime("./docs/a.txt"),
    "chmod": lambda: myos.chmod("./docs/a.txt", 0o644),
    "guess": lambda: myos.guess("./docs/a.txt"),
    "generate": lambda: list(myos.generate("docs/a.txt")),
    "send_from_directory": lambda: list(myos.os_send_from_directory("./docs", "a.txt").response),
    "resolve_symlink": lambda: myos._resolve_symlink_path("./docs/a.txt"),
}
for name in ("exists", "isfile", "isdir", "islink", "getsize", "getmtime", "getctime", "getatime"):
    OPERATIONS["path." + name] = (lambda f: lambda: f("./docs/a.txt"))(getattr(myos.path, name))
for name in ("is_symlink", "readlink"):
    if hasattr(myos, name):
        OPERATIONS[name] = (lambda f: lambda: f("./docs/a.txt"))(getattr(myos, name))
if hasattr(myos, "symlink"):
    OPERATIONS["symlink"] = lambda: myos.symlink("./docs/a.txt", "./docs/l.txt")

def texts_of(error, seen):
    # The exception and every exception chained to it, as the host shows them.
    out = []
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        out += [type(error).__name__, str(error), repr(error), repr(error.args)]
        out += [repr(getattr(error, a)) for a in ("filename", "filename2", "strerror", "msg") if hasattr(error, a)]
        out += texts_of(error.__context__, seen)
        error = error.__cause__
    return out

result = {}
for name, operation in OPERATIONS.items():
    try:
        value = operation()
        result[name] = ["returned", repr(value)]
    except BaseException as e:
        result[name] = ["raised"] + texts_of(e, set())
"""


def pieces(secret):
    return {secret[i:i + 8] for i in range(len(secret) - 7)}


def test_no_key_reaches_an_exception_a_value_or_a_line(echo_store):
    run = run_snippet(SNIPPET, files={"sorvan.ini": storage_ini(echo_store, BUCKET, ACCESS_KEY, SECRET_KEY)})
    assert any(outcome[0] == "raised" for outcome in run.result.values())
    leaks = []
    for name, outcome in run.result.items():
        for text in outcome[1:]:
            for piece in pieces(ACCESS_KEY) | pieces(SECRET_KEY):
                if piece in text:
                    leaks.append((name, piece, text[:300]))
                    break
    for stream, text in (("stdout", run.stdout), ("stderr", run.stderr)):
        for line in text.splitlines():
            if any(piece in line for piece in pieces(ACCESS_KEY) | pieces(SECRET_KEY)):
                leaks.append((stream, "", line[:300]))
    assert leaks == []
