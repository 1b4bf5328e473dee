"""The SQLite stand-in of the task store under a host's load: a thread's
connection goes when the thread ends, and writers of many threads take
turns without long waits."""
import json
import os
import subprocess
import sys
import textwrap

from fixtures_llm import HOST_DIR, PYTHON, run_client  # noqa: F401
from fixtures_page import page_ini, prompt_server  # noqa: F401

DOC = "\n".join("Page %d\n第%d页的内容" % (p, p) for p in range(1, 7))


def test_page_runs_on_pool_threads_leave_the_descriptor_count_flat(prompt_server, tmp_path):
    # Thirty pools of ten fresh threads, each thread one page run that records its model calls in the store;
    # the cyclic collector is off, so only a thread's own end may close its connection.
    prompt_server.answer = lambda p: "1-2"
    value, _ = run_client(tmp_path, page_ini(prompt_server.url, 40), """
        import concurrent.futures, gc
        gc.disable()
        def descriptors():
            return len(os.listdir("/proc/self/fd"))
        def run(i):
            return list(vexto_page.get_thread_page("t%%d" %% i, "doc.pdf", "角色<内容>\\n", "Q", %r))
        counts = []
        for round in range(30):
            with concurrent.futures.ThreadPoolExecutor(10) as pool:
                runs = list(pool.map(run, range(round * 10, round * 10 + 10)))
            counts.append(descriptors())
        result([counts, len(mydb.rows("gpt_history")), runs[0][-1]])
    """ % DOC, timeout=300)
    counts, recorded, last = value
    assert recorded >= 300 and last
    assert max(counts[1:]) <= counts[0] + 8, counts


WRITERS = """
import json, sys, threading, time
sys.path.insert(0, %r)
import mydb
mydb.put_task("t", {})
waits = []
lock = threading.Lock()
def writer(n):
    for i in range(100):
        start = time.monotonic()
        mydb.save_stream_debug("t", i, "u", "x" * 2000)
        with lock:
            waits.append(time.monotonic() - start)
threads = [threading.Thread(target=writer, args=(n,)) for n in range(32)]
[t.start() for t in threads]
[t.join() for t in threads]
with mydb._connection() as conn:
    modes = [conn.execute("PRAGMA journal_mode").fetchone()[0],
             conn.execute("PRAGMA halvek_tasks.journal_mode").fetchone()[0]]
print(json.dumps([len(mydb.rows("stream_debug")), max(waits), modes]))
"""


def test_many_writers_of_one_process_take_turns(tmp_path):
    done = subprocess.run([PYTHON, "-c", WRITERS % HOST_DIR], cwd=tmp_path, capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, MYDB_PATH=str(tmp_path / "store.sqlite3")))
    assert done.returncode == 0, done.stderr
    rows, longest, modes = json.loads(done.stdout.splitlines()[-1])
    assert rows == 3200 and modes == ["wal", "wal"]
    # Each write waits only for the writes queued before it, never for SQLite's busy back-off.
    assert longest < 5, longest
