"""gpt_walk over long replayed streams: client CPU per streamed piece,
ours against a Python transcription of the text walker with requests (the
streamed call and the walker as the original client would run them).

The chat server runs in its own process and replays one answer of N pieces
of 1 to 3 characters; the client measures its own CPU time while it draws
the whole walk. Both ask the task store whether the task was cancelled at
every streamed line, as the streamed call does; that query is the store's
cost, so the walk is measured twice: with the SQLite stand-in, and with a
store that answers at once (the client's own cost). Reported per N:
microseconds of CPU per piece for ours and the reference, and their ratio
(reference / ours).
"""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from fixtures_llm import ini_text, LIB, HOST_DIR, PYTHON  # noqa: E402

SIZES = (5000, 20000, 80000)
PIECES = ("中文", "表", "1", "价格", "。", "第3", "条", "x")  # no letter runs, no commas: no watchdog fires

SERVER = r"""
import json, sys
sys.path.insert(0, TESTS)
from fixtures_llm import ChatServer, Reply, sse
servers = {}
for n in SIZES:
    events = sse([PIECES[i % len(PIECES)] for i in range(n)])
    # Sent in blocks: the server's own cost stays out of the client's way.
    blocks = ["".join(events[i:i + 200]) for i in range(0, len(events), 200)]
    s = ChatServer()
    s.script(Reply(blocks))
    servers[n] = s.url
print(json.dumps(servers), flush=True)
sys.stdin.read()
"""

CLIENT = r"""
import json, os, re, sys, time
sys.path[:0] = PATHS
import requests
import vexto_page, mygpt, mydb
urls, NCHUNK = SETTINGS

def ref_stream_json(history, document, question, url, task_id):
    prompt = ("<历史分析>\n" + history + "\n</历史分析>\n<文件>\n" + document + "\n</文件>\n" + question)[-NCHUNK:]
    body = {"model": "m", "stream": True, "stream_options": {"include_usage": True}, "do_sample": False,
            "temperature": 0, "top_k": 1, "top_p": 1, "no_repeat_ngram_size": 3, "repetition_penalty": 1.25,
            "presence_penalty": 0.0, "max_tokens": 2048, "messages": [{"role": "user", "content": prompt}]}
    r = requests.post(url, data=json.dumps(body, ensure_ascii=False).encode("utf-8"),
                      headers={"Content-Type": "application/json", "User-Agent": "sorvan/1.0",
                               "Accept": "application/json"}, stream=True, timeout=(3.05, 3600.05))
    for line in r.iter_lines():
        line = line.decode("utf-8")
        if not line.strip():
            continue
        if mydb.cancelled_task(task_id):
            break
        if line.strip() == "data: [DONE]":
            break
        if line.startswith("data:"):
            line = line[5:].strip()
        piece = json.loads(line)["choices"][0]["delta"]["content"]
        yield json.dumps({"model": "", "message": {"role": "assistant", "content": piece}, "done": False})

def ref_walk(text, prompt, url):
    ss = "无"
    for i in range(int(len(text) / NCHUNK) + 1):
        chunk = text[i * NCHUNK:(i + 1) * NCHUNK]
        if chunk.strip() == "":
            continue
        sss, ee = "", ""
        history = ss if ss != "" and ss != "无" else ""
        for line in ref_stream_json(history, chunk, prompt, url, url):
            try:
                piece = json.loads(line)["message"]["content"]
                sss += piece
                if re.search(r"[a-zA-Z\\]{50,}", sss):
                    break
                items = sss.split(",")
                if len(items) >= 4 and items[-2] == items[-3] == items[-4]:
                    break
                if piece:
                    yield "\t{#clear#}\t" + piece
                    ee = piece
            except Exception:
                pass
        ss = sss
    if ss:
        yield ss

out = {}
real_cancelled = mydb.cancelled_task
for mode in ("store", "alone"):
    mydb.cancelled_task = real_cancelled if mode == "store" else (lambda task_id: False)
    for n, url in urls.items():
        cpu = time.process_time()
        items = sum(1 for _ in mygpt.gpt_walk("%s text %s" % (mode, n), "Q", task_id=url))
        ours = time.process_time() - cpu
        cpu = time.process_time()
        ref_items = sum(1 for _ in ref_walk("%s text %s" % (mode, n), "Q", url))
        ref = time.process_time() - cpu
        out["%s %s" % (mode, n)] = [ours / int(n) * 1e6, ref / int(n) * 1e6, items, ref_items]
print("RESULT:" + json.dumps(out))
"""


def main():
    server_code = (SERVER.replace("TESTS", repr(os.path.join(here, "..", "tests")))
                   .replace("SIZES", repr(SIZES)).replace("PIECES", repr(PIECES)))
    server = subprocess.Popen([PYTHON, "-c", server_code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        urls = json.loads(server.stdout.readline())
        with tempfile.TemporaryDirectory() as work:
            # Each size has a server of its own, reached through a task's model file.
            nchunk = 64000
            with open(os.path.join(work, "sorvan.ini"), "w") as f:
                f.write(ini_text({"model": {"name": "m", "name1m": "m1", "url": next(iter(urls.values())),
                                            "url1m": "http://127.0.0.1:9/", "nchunk": str(nchunk)}, "start": {}}))
            setup = ["import mydb"]
            for n, url in urls.items():
                os.makedirs(os.path.join(work, "model", n))
                with open(os.path.join(work, "model", n, "conf.c"), "w") as f:
                    json.dump({"model": "m", "url": url, "nchunk": nchunk, "password": ""}, f)
                setup.append("mydb.put_task(%r, {'data': {'modelid': %r, 'templateid': 'c', 'user_id': 0, "
                             "'corp_id': 0}})" % (url, n))
            code = CLIENT.replace("PATHS", repr([LIB, HOST_DIR])).replace("SETTINGS", repr((urls, nchunk)))
            code = code.replace("out = {}", "\n".join(setup) + "\nout = {}")
            env = dict(os.environ, MYDB_PATH=os.path.join(work, "mydb.sqlite3"))
            proc = subprocess.run([PYTHON, "-c", code], cwd=work, env=env, capture_output=True, text=True,
                                  timeout=1800)
            lines = [l for l in proc.stdout.splitlines() if l.startswith("RESULT:")]
            if not lines:
                print(proc.stdout[-2000:], proc.stderr[-2000:])
                return
            result = json.loads(lines[-1][len("RESULT:"):])
    finally:
        server.stdin.close()
        server.wait()
    print("gpt_walk, CPU per streamed piece (microseconds): store, pieces, ours, reference, reference/ours")
    for key, (ours, ref, items, ref_items) in result.items():
        mode, n = key.split()
        print("  %-5s %6s  %8.2f  %8.2f  %6.1fx   (items %d / %d)" % (mode, n, ours, ref, ref / ours, items,
                                                                     ref_items))


if __name__ == "__main__":
    main()
