"""LLM client overhead against a local chat server, with the Python
reference (requests, as the original client posts) on the same server.

* 32 concurrent blocking gpt_api2 calls to a server that answers after
  200 ms: wall time (ideal: 200 ms).
* sequential blocking calls to an instant server: time per call, the
  client's overhead (task store stand-in included).
* first-byte latency of a streamed answer (gpt_stream against requests'
  stream=True).
"""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from fixtures_llm import ChatServer, Reply, completion, ini_text, sse, LIB, HOST_DIR, PYTHON  # noqa: E402

CLIENT = r"""
import json, sys, time
sys.path[:0] = [LIB, HOST]
import requests
from concurrent.futures import ThreadPoolExecutor
import vexto_page, mygpt, mydb
slow, fast, stream = URLS
mydb.put_task("stream", {"data": {"modelid": "s", "templateid": "c", "user_id": 0, "corp_id": 0}})

def wall(fn, n):
    t = time.perf_counter()
    with ThreadPoolExecutor(n) as pool:
        list(pool.map(fn, range(n)))
    return time.perf_counter() - t

def body(i):
    return json.dumps({"model": "m", "stream": False, "messages": [{"role": "user", "content": "q%d" % i}]},
                      ensure_ascii=False).encode()

def ref_post(url, i, session=requests):
    return session.post(url, data=body(i), headers={"Content-Type": "application/json"}, timeout=(3.05, 3600.05)).text

out = {}
out["ours_concurrent"] = wall(lambda i: mygpt.gpt_api2("concurrent %d" % i, "t"), 32)
out["ref_concurrent"] = wall(lambda i: ref_post(slow, i), 32)
N = 200
mygpt.gpt_api("warm", model="fast")
t = time.perf_counter()
for i in range(N):
    mygpt.gpt_api("seq %d" % i, model="fast")
out["ours_per_call"] = (time.perf_counter() - t) / N
s = requests.Session()
t = time.perf_counter()
for i in range(N):
    ref_post(fast, i, s)
out["ref_per_call"] = (time.perf_counter() - t) / N
firsts, refs = [], []
for i in range(20):
    t = time.perf_counter()
    seq = mygpt.gpt_stream("stream %d" % i, task_id="stream")
    next(seq)
    firsts.append(time.perf_counter() - t)
    seq.close()
    t = time.perf_counter()
    r = requests.post(stream, data=body(i), stream=True, timeout=(3.05, 60.05))
    for line in r.iter_lines():
        if line:
            break
    refs.append(time.perf_counter() - t)
    r.close()
out["ours_first_byte"] = sorted(firsts)[len(firsts) // 2]
out["ref_first_byte"] = sorted(refs)[len(refs) // 2]
print("RESULT:" + json.dumps(out))
"""


def main():
    slow, fast, streamed = ChatServer(), ChatServer(), ChatServer()
    answer = completion("ok")
    answer.delay = 0.2
    slow.script(answer)
    fast.script(completion("ok"))
    streamed.script(Reply(sse(["first"] + ["more"] * 20), pause=0.01))
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "sorvan.ini"), "w") as f:
            f.write(ini_text({"model": {"name": "m", "url": slow.url, "name1m": "fast", "url1m": fast.url},
                              "start": {}}))
        # The streamed calls reach the streaming server through a task's model file.
        os.makedirs(os.path.join(work, "model", "s"))
        with open(os.path.join(work, "model", "s", "conf.c"), "w") as f:
            json.dump({"model": "m", "url": streamed.url, "nchunk": 64000, "password": ""}, f)
        code = CLIENT.replace("LIB, HOST", repr(LIB) + ", " + repr(HOST_DIR)).replace(
            "URLS", repr((slow.url, fast.url, streamed.url)))
        env = dict(os.environ, MYDB_PATH=os.path.join(work, "mydb.sqlite3"))
        proc = subprocess.run([PYTHON, "-c", code], cwd=work, env=env, capture_output=True, text=True)
    for s in (slow, fast, streamed):
        s.close()
    result = [json.loads(l[7:]) for l in proc.stdout.splitlines() if l.startswith("RESULT:")]
    if not result:
        print(proc.stderr[-2000:])
        return
    r = result[0]
    print("32 concurrent blocking calls, server 200 ms: ours %.0f ms, requests %.0f ms (ideal 200 ms)"
          % (r["ours_concurrent"] * 1e3, r["ref_concurrent"] * 1e3))
    print("  overhead per request over the 200 ms: %.2f ms" % ((r["ours_concurrent"] - 0.2) * 1e3 / 32))
    print("sequential blocking call, instant server: ours %.2f ms, requests %.2f ms, ratio %.2f"
          % (r["ours_per_call"] * 1e3, r["ref_per_call"] * 1e3, r["ours_per_call"] / r["ref_per_call"]))
    print("first line of a streamed answer: ours %.2f ms, requests %.2f ms, ratio %.2f"
          % (r["ours_first_byte"] * 1e3, r["ref_first_byte"] * 1e3, r["ours_first_byte"] / r["ref_first_byte"]))


if __name__ == "__main__":
    main()
