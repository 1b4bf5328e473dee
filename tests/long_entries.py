"""Every host-visible entry that can run longer than a second, with an input
that makes it run for seconds: the one table the Ctrl-C, signal-handler and
exit tests run on. Every other public callable is in SHORT, with the reason
it cannot run long (measured where the reason says so: on a 2500x2500
picture or a text of 12 M characters), or in NO_ROW_YET; a test checks that
the three lists cover the modules, so an entry added later is checked by
adding one row.

A row runs in a child interpreter (the tests send signals and end it):
SETUPS[row.setup] runs once and defines prepare(run), which makes a fresh
input for run number `run` (no memo or side file of an earlier run answers
it) outside the timed part; `row.call` is an expression over that input A.
A row whose entry returns a lazy sequence has lazy=True: the child drains
it. `needs` names the servers it reads from sorvan.ini or the environment
(model_servers gives them all). Inputs are no larger than needed for the
call to last seconds (measured): the tests run every row several times.

In the child, signalled_inside() sends a signal at a moment of a call; a
call that ended before it ran faster than its measured full run and runs
again on a fresh input with the signal earlier, so that ending before the
signal is never taken for the entry's fault."""
import json
import os
import subprocess
import textwrap
import threading
import time
import zlib

import pytest

from long_rows_image import NO_ROW_YET as IMAGE_NOT_YET, SETUPS as IMAGE_SETUPS, SHORT as IMAGE_SHORT, \
    TABLE as IMAGE_TABLE
from long_rows_page import NO_ROW_YET as PAGE_NOT_YET, SETUPS as PAGE_SETUPS, SHORT as PAGE_SHORT, \
    TABLE as PAGE_TABLE
from long_rows_text import NO_ROW_YET as TEXT_NOT_YET, SETUPS as TEXT_SETUPS, SHORT as TEXT_SHORT, \
    TABLE as TEXT_TABLE

HERE = os.path.dirname(os.path.abspath(__file__))
LIB = os.path.abspath(os.environ.get("VEXTO_LIB") or os.path.join(HERE, "..", "build", "lib"))
HOST = os.path.abspath(os.path.join(HERE, "..", "host"))
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")



# ---------------------------------------------------------------------------
# Inputs more than one area's rows read. Each defines prepare(run).

SHARED_SETUPS = {
    # Tender-like text of many MB (lines of common characters and
    # punctuation); each run reads it from another offset.
    "text": """
from fixtures_similarity import page_body, paged
BODY = page_body(random.Random(5), 1000000)
TEXT = BODY * 12
def prepare(run):
    return TEXT[run:]
""",
    # A model that answers after a pause (blocking or streamed). A is a
    # question of its own for each run (the answers' cache misses).
    "model": """
def prepare(run):
    return "问题%d：工期要求是多少天？请慢答" % run
""",
}

# The servers a row may need: the child's sorvan.ini names them.
#   slow_model: the blocking chat server answering "1" after a pause
#   stream_model: the chat server streaming many pieces with pauses
#   files: a plain HTTP server sending its files slowly
#   object_store: an S3-compatible store, the facade's back end (a row
#     needing it gets the [minio] section in its sorvan.ini)
#   notes: the tender notes' chat ("talk") and notice search server
NEEDS = ("slow_model", "stream_model", "files", "object_store", "notes")


def merged(*parts):
    whole = {}
    for part in parts:
        assert not set(whole) & set(part), sorted(set(whole) & set(part))
        whole.update(part)
    return whole


SETUPS = merged(SHARED_SETUPS, IMAGE_SETUPS, TEXT_SETUPS, PAGE_SETUPS)
TABLE = merged(IMAGE_TABLE, TEXT_TABLE, PAGE_TABLE)
# Public callables that cannot run long on any input, with the reason.
SHORT = merged(IMAGE_SHORT, TEXT_SHORT, PAGE_SHORT)
# Public callables that can run long but have no row yet: each needs an
# input of its own. The tests do not check them.
NO_ROW_YET = merged(IMAGE_NOT_YET, TEXT_NOT_YET, PAGE_NOT_YET)
assert all(row.setup in SETUPS for row in TABLE.values())


# ---------------------------------------------------------------------------
# A row's child.


def child(row, body, seed=0):
    """The program a child interpreter runs for `row`: the modules, the
    row's input, `prepare`, and `call(A)` (the entry, drained when lazy; it
    returns whether the entry gave a lazy sequence), then `body`."""
    return PRELUDE % {"lib": LIB, "host": HOST, "tests": HERE, "seed": seed, "size": row.size} + textwrap.dedent(
        SETUPS[row.setup]) + CALL % {"call": row.call, "lazy": row.lazy} + textwrap.dedent(body)


PRELUDE = """
import json, os, random, signal, sys, threading, time
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
OUT = sys.stdout
class Discard:  # the entries' own report lines; no buffer lock a daemon thread could hold at the end
    def write(self, text):
        return len(text)
    def flush(self):
        pass
sys.stdout = Discard()
# No tqdm monitor thread: a handler's exception raised inside tqdm's own
# lock taking (between its two locks, as CPython may run a handler between
# any two bytecodes) leaves tqdm's process lock held, and tqdm's exit
# handler then joins a monitor that waits for that lock for ever: tqdm's
# end, in a host program as here, not ours.
import tqdm
tqdm.tqdm.monitor_interval = 0
import vexto_page, vexto_image, vexto_line, vexto_similarity, vexto_utils
import myos, mylog, mydate, mygpt, wordbase, myapprox
RNG = random.Random(%(seed)r)
SIZE = %(size)r
MODEL_URL, FILE_URL = os.environ.get("MODEL_URL"), os.environ.get("FILE_URL")
def large_texture(seed, size):
    \"\"\"A natural-scene picture of size x size: made at 2500 x 2500 at most
    and mirrored beyond (making a larger one takes long).\"\"\"
    import numpy as np
    from fixtures_image_v6 import natural_texture
    side = min(size, 2500)
    return np.pad(natural_texture(seed, side, side), ((0, size - side), (0, size - side), (0, 0)), mode="symmetric")
def report(value):
    OUT.write(json.dumps(value) + "\\n")
    OUT.flush()
HANDLER_RUNS = []  # a handler's runs during the last signalled() call
def timed(A):
    began = time.monotonic()
    lazy = call(A)
    return lazy, time.monotonic() - began
def signalled(A, at, signum):
    \"\"\"Runs call(A) with `signum` sent to the main thread `at` seconds in;
    returns how the call ended (the name of the exception that left it,
    "returned" if it returned after the signal, "early" if before) and the
    seconds from the signal to that end.\"\"\"
    del HANDLER_RUNS[:]
    sent = []
    def send():
        time.sleep(at)
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signum)
    sender = threading.Thread(target=send)
    sender.start()
    try:
        call(A)
        outcome = "returned"
    except BaseException as error:
        outcome = type(error).__name__
        if error.args and error.args != ("from the handler",) and not isinstance(error, SystemExit):
            outcome += ": " + str(error)[:200]
    ended = time.monotonic()
    while True:
        try:
            sender.join()
            break
        except BaseException:  # a signal that came after the call returned
            pass
    if outcome == "returned" and ended < sent[0]:
        outcome = "early"
    return outcome, round(ended - sent[0], 3)
def signalled_inside(run, at, signum):
    \"\"\"signalled() on prepare(run); a call that ended before its signal
    (it ran faster than the measured full run) is run again on a fresh
    input with the signal at half the moment, so that the signal lands
    inside a call. Returns (outcome, lag, moment).\"\"\"
    for attempt in range(4):
        outcome, lag = signalled(prepare(run + 50 * attempt), at, signum)
        if outcome != "early":
            break
        at /= 2
    return outcome, lag, round(at, 3)
"""

CALL = """
def start(A):
    return %(call)s
def call(A):
    value = start(A)
    lazy = hasattr(value, "__next__")
    if %(lazy)r:
        for _ in value:
            pass
    return lazy
"""


# ---------------------------------------------------------------------------
# Running a row's child.

def model_ini(slow_url, stream_url, notes_url):
    """sorvan.ini naming the two model servers (both key sets the client
    reads for its short and long models) and the tender notes' server."""
    return ("[model]\nname = m\nname1m = m-long\nmodel1m = m-long\nurl = %s\nurl1m = %s\nhttp1m = %s\n"
            "retry_pause = 0.05\nnchunk = 600\n[start]\n[wordbase]\nchat_url = %s\nchat_token = t\n"
            "search_url = %s\nsearch_user = u\nnotice_url = http://notices.invalid\n"
            % (slow_url, slow_url, stream_url, notes_url, notes_url))


SLOW = "请慢答"  # a question holding it waits long for its answer


class TenderNotes:
    """The tender notes' server: a chat message (POST /talk, a form) and a
    notice search (POST /all_all/_search, JSON) are answered after 2.5 s
    when they hold SLOW, else after 0.3 s."""

    def __init__(self):
        from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
        from urllib.parse import unquote_plus

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                text = unquote_plus(self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode())
                time.sleep(2.5 if SLOW in text else 0.3)
                if self.path.endswith("/_search"):
                    body = json.dumps({"hits": {"hits": [{"_source": {"id": 7, "title": "某项目二次招标公告"}}]}},
                                      ensure_ascii=False).encode()
                else:
                    body = "好的".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class SlowFiles:
    """A plain HTTP server whose every file (a JPEG picture) arrives in 25
    pieces 0.1 s apart."""

    def __init__(self):
        import cv2
        import numpy as np
        from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
        body = cv2.imencode(".jpg", np.random.default_rng(1).integers(0, 255, (300, 400, 3), np.uint8))[1].tobytes()

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "image/jpeg")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                step = len(body) // 25 + 1
                try:
                    for i in range(0, len(body), step):
                        time.sleep(0.1)
                        self.wfile.write(body[i:i + step])
                        self.wfile.flush()
                except OSError:
                    pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/files/p.jpg" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def model_servers():
    """What a row's child may need: the blocking model (a page chunk's
    answer in 0.3 s, a question holding SLOW in 2.5 s), the streaming one (25
    pieces 0.1 s apart) and a slow file server. Gives the child's
    sorvan.ini and environment."""
    from fixtures_llm import ChatServer, Reply, sse
    from fixtures_page import PromptServer
    slow, stream, files, notes = PromptServer(), ChatServer(), SlowFiles(), TenderNotes()
    slow.answer = lambda prompt: ("1", 2.5 if SLOW in prompt else 0.3)
    stream.script(Reply(sse(["片段"] * 25), pause=0.1))
    yield {"ini": model_ini(slow.url, stream.url, notes.url), "env": {"MODEL_URL": slow.url, "FILE_URL": files.url},
           "object_store": object_store_ini}
    slow.close()
    stream.close()
    files.close()
    notes.close()


_STORE = []  # the one store of the session, started by the first row needing it


def object_store_ini():
    """The [minio] section naming a fresh bucket of the session's store."""
    import uuid
    from fixtures_storage import start_s3rver, storage_ini
    if not _STORE:
        _STORE.append(start_s3rver())
        import atexit
        atexit.register(_STORE[0].stop)
    return storage_ini(_STORE[0].endpoint, "rows-" + uuid.uuid4().hex[:12])


def run_child(code, cwd, servers=None, timeout=600, needs=()):
    """Runs `code` in a child interpreter in `cwd` (with the servers'
    sorvan.ini and environment, the object store's section where `needs`
    names it); returns (status, the JSON lines it reported, stderr's tail,
    the monotonic time it ended)."""
    cwd = str(cwd)
    os.makedirs(cwd, exist_ok=True)
    env = dict(os.environ, MYDB_PATH=os.path.join(cwd, "mydb.sqlite3"), PYTHONIOENCODING="utf-8")
    if servers:
        with open(os.path.join(cwd, "sorvan.ini"), "w", encoding="utf-8") as f:
            f.write(servers["ini"] + (servers["object_store"]() if "object_store" in needs else ""))
        env.update(servers["env"])
    proc = subprocess.Popen([PYTHON, "-c", code], cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        err += "\n[hang guard: killed after %d s]" % timeout
    ended = time.monotonic()
    lines = [json.loads(line) for line in out.splitlines() if line.startswith(("[", "{"))]
    return proc.returncode, lines, err[-3000:], ended


def seed(name):
    """The row's seed for its random moments: the same on every run."""
    return zlib.crc32(name.encode())
