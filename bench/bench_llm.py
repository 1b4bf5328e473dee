"""LLM client overhead against a local chat server, with the Python
reference (requests, as the original client posts) on the same server.

The chat server (a ThreadingHTTPServer) runs in its own process, so it never
competes with the client for a GIL; the client runs in another and measures
its own CPU time. Reported:

* 32 concurrent blocking calls to a server that answers after 200 ms:
  median wall time of a round (ideal: 200 ms), the overhead over 200 ms,
  client CPU time per request, for a thread pool that only sleeps (the
  harness's own cost), gpt_api2 with the task store stand-in (mydb over
  SQLite), gpt_api2 with an empty store (the client alone) and
  requests.post from the same threads; mydb's own CPU share.
* sequential blocking calls to an instant server: time per call.
* first line of a streamed answer: gpt_stream against requests'
  stream=True.
"""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from fixtures_llm import ini_text, LIB, HOST_DIR, PYTHON  # noqa: E402

DELAY = 0.2
CONCURRENT = 32
ROUNDS = 7

# The chat servers of the tests, in a process of their own: one answers
# after DELAY, one at once, one streams. Prints their URLs, then serves
# until stdin closes.
SERVER = r"""
import json, sys
sys.path.insert(0, TESTS)
from fixtures_llm import ChatServer, Reply, completion, sse
slow, fast, streamed = ChatServer(), ChatServer(), ChatServer()
answer = completion("ok")
answer.delay = DELAY
slow.script(answer)
fast.script(completion("ok"))
streamed.script(Reply(sse(["first"] + ["more"] * 20)))
print(json.dumps([slow.url, fast.url, streamed.url]), flush=True)
sys.stdin.read()
"""

CLIENT = r"""
import ctypes, json, sys, time
sys.path[:0] = PATHS
import requests
from concurrent.futures import ThreadPoolExecutor
import vexto_page, mygpt, mydb
(slow, fast, stream), SERVER_PID, CONCURRENT, ROUNDS, DELAY = SETTINGS
mydb.put_task("stream", {"data": {"modelid": "s", "templateid": "c", "user_id": 0, "corp_id": 0}})

# The task store's own CPU time, counted on the thread that calls it.
store_cpu = [0.0]

def counted(fn):
    def call(*args, **kwargs):
        t = time.thread_time()
        try:
            return fn(*args, **kwargs)
        finally:
            store_cpu[0] += time.thread_time() - t
    return call

class CountedClient:
    def __init__(self, client):
        self.execute = counted(client.execute)

class CountedConnection:
    def __init__(self):
        self._scope = store_connection()

    def __enter__(self):
        return CountedClient(counted(self._scope.__enter__)())

    def __exit__(self, *exc):
        return counted(self._scope.__exit__)(*exc)

# A store that holds and keeps nothing: for these questions (no task record,
# no cached answer) the client does the same work, so calls against it show
# the client's own cost.
class NullClient:
    def execute(self, statement, values=None):
        return []

class NullConnection:
    def __enter__(self):
        return NullClient()

    def __exit__(self, *exc):
        return False

STORE_CALLS = ("load_task", "cancelled_task", "save_gpt_history", "save_stream_debug")
store_connection = mydb.get_ch_connection
real_store = dict({name: getattr(mydb, name) for name in STORE_CALLS}, get_ch_connection=store_connection)
counted_store = dict({name: counted(fn) for name, fn in real_store.items()}, get_ch_connection=CountedConnection)
null_store = {"load_task": lambda task_id: None, "cancelled_task": lambda task_id: False,
              "save_gpt_history": lambda *args: True, "save_stream_debug": lambda *args: True,
              "get_ch_connection": NullConnection}

def use_store(calls):
    for name, fn in calls.items():
        setattr(mydb, name, fn)

# The server process's CPU clock (all its threads, ended ones included).
server_clock = ctypes.c_int()
ctypes.CDLL(None).clock_getcpuclockid(SERVER_PID, ctypes.byref(server_clock))

def server_cpu():
    return time.clock_gettime(server_clock.value)

# One pool for every round: its threads, and the task store's per-thread
# connections, outlive a round, as in a serving host.
pool = ThreadPoolExecutor(CONCURRENT)

def measure(variants):
    # Rounds of CONCURRENT calls, the variants taking turns so that a change
    # in the machine's load touches them alike. Per variant: median wall
    # time of a round; client CPU, the task store's share of it and server
    # CPU, in seconds per call.
    totals = {name: {"walls": [], "cpu": 0.0, "store": 0.0, "server": 0.0} for name in variants}
    for r in range(ROUNDS + 1):
        for name, (store, fn) in variants.items():
            use_store(store)
            t0 = server_cpu()
            s0, c0, w = store_cpu[0], time.process_time(), time.perf_counter()
            list(pool.map(lambda i: fn("%s %d %d" % (name, r, i)), range(CONCURRENT)))
            w, c1, s1 = time.perf_counter() - w, time.process_time(), store_cpu[0]
            t1 = server_cpu()
            if r == 0:
                continue  # warm-up: threads, connections, first imports
            m = totals[name]
            m["walls"].append(w)
            m["cpu"] += c1 - c0
            m["store"] += s1 - s0
            m["server"] += t1 - t0
    use_store(real_store)
    n = ROUNDS * CONCURRENT
    return {name: {"wall": sorted(m["walls"])[ROUNDS // 2], "cpu": m["cpu"] / n, "store": m["store"] / n,
                   "server": m["server"] / n} for name, m in totals.items()}

def body(question):
    return json.dumps({"model": "m", "stream": False, "messages": [{"role": "user", "content": question}]},
                      ensure_ascii=False).encode()

def ref_post(url, question, session=requests):
    return session.post(url, data=body(question), headers={"Content-Type": "application/json"},
                        timeout=(3.05, 3600.05)).text

out = measure({"pool": (real_store, lambda q: time.sleep(DELAY)),
               "ours": (counted_store, lambda q: mygpt.gpt_api2(q, "t")),
               "alone": (null_store, lambda q: mygpt.gpt_api2(q, "t")),
               "ref": (real_store, lambda q: ref_post(slow, q))})

N = 200
mygpt.gpt_api("warm", model="fast")
t = time.perf_counter()
for i in range(N):
    mygpt.gpt_api("seq %d" % i, model="fast")
out["ours_per_call"] = (time.perf_counter() - t) / N
s = requests.Session()
t = time.perf_counter()
for i in range(N):
    ref_post(fast, "seq %d" % i, s)
out["ref_per_call"] = (time.perf_counter() - t) / N
firsts, refs = [], []
for i in range(20):
    t = time.perf_counter()
    seq = mygpt.gpt_stream("stream %d" % i, task_id="stream")
    next(seq)
    firsts.append(time.perf_counter() - t)
    seq.close()
    t = time.perf_counter()
    r = requests.post(stream, data=body("stream %d" % i), stream=True, timeout=(3.05, 60.05))
    for line in r.iter_lines():
        if line:
            break
    refs.append(time.perf_counter() - t)
    r.close()
out["ours_first_line"] = sorted(firsts)[len(firsts) // 2]
out["ref_first_line"] = sorted(refs)[len(refs) // 2]
print("RESULT:" + json.dumps(out))
"""


def run_client(work, urls, server_pid):
    slow, fast, streamed = urls
    with open(os.path.join(work, "sorvan.ini"), "w") as f:
        f.write(ini_text({"model": {"name": "m", "url": slow, "name1m": "fast", "url1m": fast}, "start": {}}))
    # The streamed calls reach the streaming server through a task's model file.
    os.makedirs(os.path.join(work, "model", "s"))
    with open(os.path.join(work, "model", "s", "conf.c"), "w") as f:
        json.dump({"model": "m", "url": streamed, "nchunk": 64000, "password": ""}, f)
    code = CLIENT.replace("PATHS", repr([LIB, HOST_DIR]))
    code = code.replace("SETTINGS", repr((urls, server_pid, CONCURRENT, ROUNDS, DELAY)))
    env = dict(os.environ, MYDB_PATH=os.path.join(work, "mydb.sqlite3"))
    proc = subprocess.run([PYTHON, "-c", code], cwd=work, env=env, capture_output=True, text=True)
    result = [json.loads(l[7:]) for l in proc.stdout.splitlines() if l.startswith("RESULT:")]
    if not result:
        print(proc.stderr[-2000:])
    return result[0] if result else None


def main():
    code = SERVER.replace("TESTS", repr(os.path.join(here, "..", "tests"))).replace("DELAY", repr(DELAY))
    # Its error output stays quiet: closing a stream early resets a connection.
    server = subprocess.Popen([PYTHON, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        urls = json.loads(server.stdout.readline())
        with tempfile.TemporaryDirectory() as work:
            r = run_client(work, urls, server.pid)
    finally:
        server.stdin.close()
        server.wait()
    if r is None:
        return
    pool, ours, alone, ref = r["pool"], r["ours"], r["alone"], r["ref"]
    print("%d concurrent blocking calls, server in its own process answering after %.0f ms, median of %d rounds"
          % (CONCURRENT, DELAY * 1e3, ROUNDS))
    print("  %-28s %8s %10s %12s %12s" % ("", "wall ms", "over ms", "over/req ms", "CPU/req ms"))
    for name, m in (("thread pool, sleep only", pool), ("gpt_api2, mydb over SQLite", ours),
                    ("gpt_api2, empty store", alone), ("requests.post", ref)):
        over = m["wall"] - DELAY
        print("  %-28s %8.0f %10.1f %12.2f %12.2f" % (name, m["wall"] * 1e3, over * 1e3, over * 1e3 / CONCURRENT,
                                                      m["cpu"] * 1e3))
    print("  mydb's own CPU per request (in the SQLite row): %.2f ms" % (ours["store"] * 1e3))
    print("  client alone over the thread pool: %.2f ms wall, %.2f ms CPU per request; requests: %.2f ms, %.2f ms"
          % ((alone["wall"] - pool["wall"]) * 1e3 / CONCURRENT, (alone["cpu"] - pool["cpu"]) * 1e3,
             (ref["wall"] - pool["wall"]) * 1e3 / CONCURRENT, (ref["cpu"] - pool["cpu"]) * 1e3))
    print("  server CPU per request: %.2f ms (gpt_api2, kept-alive connections), %.2f ms (requests, new connections)"
          % (alone["server"] * 1e3, ref["server"] * 1e3))
    print("  ratio of client CPU per request, empty store against requests: %.2f" % (alone["cpu"] / ref["cpu"]))
    print("sequential blocking call, instant server: ours %.2f ms, requests %.2f ms, ratio %.2f"
          % (r["ours_per_call"] * 1e3, r["ref_per_call"] * 1e3, r["ours_per_call"] / r["ref_per_call"]))
    print("first line of a streamed answer: ours %.2f ms, requests %.2f ms, ratio %.2f"
          % (r["ours_first_line"] * 1e3, r["ref_first_line"] * 1e3, r["ours_first_line"] / r["ref_first_line"]))


if __name__ == "__main__":
    main()
