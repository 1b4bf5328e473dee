"""The scoring stream get_sm1_page over 20 factors against a chat server that
answers after 100 ms, with a Python transcription of the same pipeline
(concurrent.futures pools, queue.Queue, requests) on the same server.

Each factor's page pickup asks the wide page locator's chunked question of
the document (ours: get_dir1_page; the reference: the same prompts posted
with requests from a pool of 32), and the host's scoring generator yields a
few paragraphs. Both streams pause the same 50 ms between output cycles and
keep no Redis counters (the reference host has no Redis client). Reported:
median wall time of a stream, client CPU per stream, and their ratios.
"""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from fixtures_llm import ini_text, LIB, HOST_DIR, PYTHON  # noqa: E402

DELAY = 0.1
FACTORS = 20
PAGES = 60
ROUNDS = 5
PAUSE = 0.05
NCHUNK = 600

SERVER = r"""
import json, sys, re
sys.path.insert(0, TESTS)
from fixtures_page import PromptServer
server = PromptServer()
server.answer = lambda prompt: (",".join(re.findall(r"Page (\d+)", prompt)[:2]) or "0", DELAY)
print(json.dumps(server.url), flush=True)
sys.stdin.read()
"""

CLIENT = r"""
import json, os, queue, re, sys, time
sys.path[:0] = PATHS
import requests
from concurrent.futures import ThreadPoolExecutor, as_completed
import vexto_page, mydb
URL, FACTORS, PAGES, ROUNDS, PAUSE, NCHUNK = SETTINGS
vexto_page._cycle_pause = PAUSE
ROLE = "你一个是招标文件评审专家，<内容>\n"
DOC = "\n".join("Page %d\n%s" % (p, "第%d页的正文内容，一行说明文字。" % p) for p in range(1, PAGES + 1))
FACTOR_LIST = [{"factorName": "因素%d" % i, "memo": "评审要求%d" % i} for i in range(FACTORS)]

def scoring(task_id, user_id, nm, qq, *rest):
    for k in range(3):
        yield "因素%d 第%d段\n\n" % (nm, k)

def ours_pickup(task_id, filename, content, ssdir1, ssdir, question, *rest):
    seq = vexto_page.get_dir1_page(task_id, filename, content, ssdir1, ssdir, question)
    while True:
        try:
            next(seq)
        except StopIteration as stop:
            yield (stop.value, "")
            return

def ours():
    vexto_page.pickup_pages = ours_pickup
    return list(vexto_page.get_sm1_page("t", "u", "m", "tpl", "doc.pdf", DOC, DOC, "", "文档", FACTOR_LIST, None,
                                        None, {}, {}, scoring))

# The reference: the same stream, factor task and chunked question in Python.
def ref_chunks(text, budget):
    chunks, current = [], ""
    for line in text.split("\n"):
        if current and len(current) + len(line) + 1 > budget:
            chunks.append(current)
            current = ""
        current += line + "\n"
    return chunks + ([current] if current else [])

def ref_ask(prompt):
    body = json.dumps({"model": "m", "stream": False, "messages": [{"role": "user", "content": prompt}]},
                      ensure_ascii=False).encode()
    answer = requests.post(URL, data=body, headers={"Content-Type": "application/json"}, timeout=(3.05, 3600.05))
    return answer.json()["choices"][0]["message"]["content"]

def ref_pickup(task_id, content, question):
    tail = "\n</内容>\n<问题>\n" + question + "\n</问题>\n请返回相关页号"
    budget = int(NCHUNK * 0.95) - len(ROLE) - len(tail)
    with ThreadPoolExecutor(32) as pool:
        futures = [pool.submit(ref_ask, ROLE + chunk + tail) for chunk in ref_chunks(content, budget)]
        answers = [re.sub(r"[^\d,-]", "", f.result()) for f in as_completed(futures)]
    yield (",".join(answers), "")

def ref_evaluation(task_id, content, qq, sm, nm, getadjusts):
    question = "<问题和回答模版>\n" + json.dumps(qq, ensure_ascii=False) + "\n</问题和回答模版>\n<输出格式>\n"
    pages = ""
    for item in ref_pickup(task_id, content, question):
        if isinstance(item, str):
            yield item
        else:
            pages = item[0]
    sm[nm] = pages
    for item in getadjusts(task_id, "u", nm, qq, None, None, None, pages, content):
        if mydb.cancelled_task(task_id):
            return
        yield item

def ref_task(queue1, task_id, content, qq, sm, nm, getadjusts):
    for item in ref_evaluation(task_id, content, qq, sm, nm, getadjusts):
        queue1.put(item)
    return nm

def ref_line(content):
    return json.dumps({"style": "process", "message": {"content": content}}) + "\n"

def ref_stream(task_id, content, docsname, factors, sm, getadjusts):
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        thinks, arr, futures = [], [], []
        for num, qq in enumerate(factors):
            sm[num] = ""
            thinks.append(queue.Queue())
            arr.append("")
            futures.append(pool.submit(ref_task, thinks[-1], task_id, content, qq, sm, num, getadjusts))
        num, num_tasks, nthink = 0, len(futures), -1
        while futures:
            for f in list(futures):
                if f.done():
                    yield ref_line(docsname + ",招标问题分析" + str(f.result()))
                    num += 1
                    if num == num_tasks:
                        break
                    futures.remove(f)
            for j, q in enumerate(thinks):
                while not q.empty():
                    arr[j] += str(q.get())
            if nthink < 0:
                nthink = -1
                for j, text in enumerate(arr):
                    if text and (nthink < 0 or len(text) >= len(arr[nthink])):
                        nthink = j
            if nthink >= 0 and arr[nthink]:
                cut = arr[nthink].find("\n\n")
                if cut >= 0:
                    yield arr[nthink][:cut + 1]
                    arr[nthink] = arr[nthink][cut + 2:]
                    nthink = -2
                else:
                    yield arr[nthink]
                    arr[nthink] = ""
            if num == num_tasks or mydb.cancelled_task(task_id):
                break
            time.sleep(PAUSE)
        for j, text in enumerate(arr):
            if text:
                yield text

def ref():
    return list(ref_stream("t", DOC, "文档", FACTOR_LIST, {}, scoring))

def measure(fn):
    walls, cpu = [], 0.0
    for r in range(ROUNDS + 1):
        c, w = time.process_time(), time.perf_counter()
        items = fn()
        w, c = time.perf_counter() - w, time.process_time() - c
        if r:
            walls.append(w)
            cpu += c
    return {"wall": sorted(walls)[ROUNDS // 2], "cpu": cpu / ROUNDS, "items": len(items)}

import contextlib, io
with contextlib.redirect_stdout(io.StringIO()):  # the operator lines
    out = {"ours": measure(ours), "ref": measure(ref)}
print("RESULT:" + json.dumps(out))
"""


def main():
    code = SERVER.replace("TESTS", repr(os.path.join(here, "..", "tests"))).replace("DELAY", repr(DELAY))
    server = subprocess.Popen([PYTHON, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        url = json.loads(server.stdout.readline())
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "sorvan.ini"), "w") as f:
                f.write(ini_text({"model": {"name": "m", "url": url, "nchunk": NCHUNK}, "start": {}}))
            client = CLIENT.replace("PATHS", repr([LIB, HOST_DIR]))
            client = client.replace("SETTINGS", repr((url, FACTORS, PAGES, ROUNDS, PAUSE, NCHUNK)))
            env = dict(os.environ, MYDB_PATH=os.path.join(work, "mydb.sqlite3"))
            proc = subprocess.run([PYTHON, "-c", client], cwd=work, env=env, capture_output=True, text=True)
    finally:
        server.stdin.close()
        server.wait()
    result = [json.loads(l[7:]) for l in proc.stdout.splitlines() if l.startswith("RESULT:")]
    if not result:
        print(proc.stderr[-2000:])
        return
    ours, ref = result[0]["ours"], result[0]["ref"]
    print("get_sm1_page, %d factors, %d pages, chat server answering after %.0f ms, %.0f ms cycle pause, median of %d"
          % (FACTORS, PAGES, DELAY * 1e3, PAUSE * 1e3, ROUNDS))
    for name, m in (("ours", ours), ("Python reference", ref)):
        print("  %-18s wall %7.0f ms  CPU %7.0f ms  items %d" % (name, m["wall"] * 1e3, m["cpu"] * 1e3, m["items"]))
    print("  throughput ratio (reference wall / ours): %.2f; CPU ratio (reference / ours): %.2f"
          % (ref["wall"] / ours["wall"], ref["cpu"] / ours["cpu"]))


if __name__ == "__main__":
    main()
