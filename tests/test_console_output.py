"""The engine's printed lines as the host's sys.stdout receives them: each
line whole, one write and its flush at a time across all our threads (the
host's text files corrupt their buffer when a write meets another thread's
flush), and names that are not UTF-8 as the host's own str shows them."""
import re

from fixtures_llm import *
from fixtures_page import page_ini, prompt_server  # noqa: F401


def ini(url):
    return {"model": {"name": "m", "name1m": "m-long", "url": url, "url1m": url, "retry_pause": "0.01",
                      "nchunk": "1000"}, "start": {}}


# A line of ours: the call-stack context (process and thread, time as the
# host's str() of a datetime, which leaves out a microsecond count of 0,
# depth) and the message.
LINE = re.compile(r"[0-9a-f]+-[0-9a-f]+:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\[[^\]\n]*\] [^\x00]*")


def test_lines_from_many_threads_reach_a_redirected_stdout_whole(chat_server, tmp_path):
    chat_server.script(completion("答案" * 40))
    value, _ = run_client(tmp_path, ini(chat_server.url), """
        import threading, time
        import mygpt
        real, sys.stdout = sys.stdout, open("out.txt", "w", encoding="utf-8")
        end = time.monotonic() + 8
        calls = []
        def work():
            while time.monotonic() < end:
                mygpt.gpt_api2("问题" * 20, "t")
                calls.append(1)
        threads = [threading.Thread(target=work) for _ in range(32)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        sys.stdout.close()
        sys.stdout = real
        result(len(calls))
    """, timeout=300)
    data = (tmp_path / "out.txt").read_bytes()
    assert value > 32 and b"\x00" not in data
    lines = data.decode("utf-8").split("\n")
    assert lines[-1] == ""
    torn = [line for line in lines[:-1] if not LINE.fullmatch(line)]
    assert torn == [] and len(lines) > value


# A host stream whose write() takes a lock of the host's own, which threads
# printing through us may hold: no lock of ours is held while it runs.
LOCKING_STREAM = """
import signal, threading, time
import wordbase
L = threading.RLock()
class Out:
    def __init__(self):
        self.writes = []
    def write(self, s):
        time.sleep(0.001)
        with L:
            pass
        self.writes.append(s)
        return len(s)
    def flush(self):
        pass
real, sys.stdout = sys.stdout, Out()
say = lambda: wordbase.get_word_qtypricedate("一年")  # prints the line 时间
"""


def test_a_host_stream_taking_a_lock_that_printing_threads_hold_gets_every_line_whole(tmp_path):
    writes, _ = run_client(tmp_path, {}, LOCKING_STREAM + """
def holder():
    for _ in range(300):
        with L:
            say()
def other():
    for _ in range(300):
        say()
threads = [threading.Thread(target=f) for f in (holder, other)]
for t in threads:
    t.start()
for t in threads:
    t.join()
out, sys.stdout = sys.stdout, real
result(out.writes)
""", timeout=300)
    assert len(writes) == 600 and set(writes) == {"时间\n"}


def test_the_main_thread_holding_the_streams_lock_hears_ctrl_c(tmp_path):
    outcome, _ = run_client(tmp_path, {}, LOCKING_STREAM + """
def other():
    while True:
        say()
threading.Thread(target=other, daemon=True).start()
def interrupt():
    time.sleep(1)
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    while True:
        with L:
            say()
except KeyboardInterrupt:
    outcome = "interrupted"
sys.stdout = real
result(outcome)
""", timeout=300)
    assert outcome == "interrupted"


def test_a_host_write_calling_an_entry_whose_workers_print(prompt_server, redis_server, tmp_path):
    prompt_server.answer = lambda p: "1"
    doc = "\n".join("Page %d\n第%d页的一行文字" % (n, n) for n in range(1, 40))
    value, _ = run_client(tmp_path, page_ini(prompt_server.url, 120, redis_server), """
import threading, wordbase
inner = []
class Out:
    def __init__(self):
        self.writes = []
    def write(self, s):
        self.writes.append(s)
        if not inner:
            inner.append(None)
            inner[0] = list(vexto_page.get_thread_page("t", "f.pdf", "角色<内容>\\n", "Q", %r))
        return len(s)
    def flush(self):
        pass
real, sys.stdout = sys.stdout, Out()
wordbase.get_word_qtypricedate("一年")  # our line: write() runs the entry
out, sys.stdout = sys.stdout, real
result([len(inner[0]), len(out.writes), all(w.endswith("\\n") for w in out.writes)])
""" % doc, timeout=300)
    items, writes, whole = value
    assert items > 1 and writes > 2 and whole
