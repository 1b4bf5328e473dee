"""A local chat-completion server that answers the demo's questions the way a
model would, by reading the prompt: page lists for the page questions,
phrases copied from the text for the keyword questions, JSON scores for the
host's scoring questions and JSON fragment lists for the semantic matching.
It listens on 127.0.0.1 only.

Run on its own, it serves until stopped (Ctrl-C):

    python3 examples/demo_model.py --port 8000

and prints the address to put under `url` and `url1m` of sorvan.ini.
demo.py imports it and starts a server of its own on a free port.
"""
import argparse
import json
import re
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from demo_samples import FACTOR_POINTS, FACTOR_WORDS

SCORING_MARK = "请按评分标准为投标文件的该项打分"
SEMANTIC_MARK = "相似内容审查助手"
PHRASE_MARK = "抽取到到可以用于定位"


def pages_of(text):
    """{page number: text} of a page-marked text ("Page N" lines open pages)."""
    pages, current = {}, None
    for line in text.splitlines():
        marker = re.match(r"Page (\d+)", line)
        if marker:
            current = int(marker.group(1))
            pages.setdefault(current, "")
        elif current is not None:
            pages[current] += line + "\n"
    return pages


def page_list(numbers):
    """Pages as a model tends to write them: "第3-5页，第8页"."""
    runs, numbers = [], sorted(set(numbers))
    for n in numbers:
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return "，".join("第%d页" % a if a == b else "第%d-%d页" % (a, b) for a, b in runs)


def factor_in(text):
    return next((name for name in FACTOR_WORDS if name in text), None)


def between(text, start, end):
    head = text.find(start)
    if head < 0:
        return ""
    tail = text.find(end, head + len(start))
    return text[head + len(start):tail if tail >= 0 else len(text)]


def answer(prompt):
    if SCORING_MARK in prompt:
        return score(prompt)
    if SEMANTIC_MARK in prompt:
        return fragments(prompt)
    question = between(prompt, "<问题>", "</问题>") or prompt
    name = factor_in(question)
    # A long chunk's prompt may arrive without its head, "<内容>" included.
    content = between(prompt, "<内容>", "</内容>") or prompt[:max(prompt.find("</内容>"), 0)]
    if name is None or not content:
        return "收到问题（%d字），第3-5页与之相关。" % len(prompt)
    words = FACTOR_WORDS[name]
    if PHRASE_MARK in prompt:
        # Runs of text around the factor's words, copied as they stand.
        phrases = []
        for line in content.splitlines():
            for word in words:
                if word in line and not line.startswith("Page "):
                    run = re.split(r"[，。：；、（）\s]", line[line.find(word):])[0]
                    phrases.append(run[:20])
        return "，".join(dict.fromkeys(phrases).keys()) or "无"
    hits = [n for n, text in pages_of(content).items() if any(w in text for w in words) and "目录" not in text]
    return page_list(hits)


def score(prompt):
    name = factor_in(prompt)
    pages = between(prompt, "<相关页面>", "</相关页面>")
    found = [w for w in FACTOR_WORDS.get(name, []) if w in pages]
    points = FACTOR_POINTS.get(name, 0)
    got = round(points * len(found) / max(len(FACTOR_WORDS.get(name, [])), 1))
    reason = ("提供了" + "、".join(found)) if found else "未找到相关内容"
    return "```json\n" + json.dumps({"factorName": name, "score": got, "max": points, "reason": reason},
                                    ensure_ascii=False) + "\n```"


def fragments(prompt):
    """Pairs of sentences of the two pages that say the same thing."""
    page1 = between(prompt, "文件1第", "文件2第")
    page2 = prompt[prompt.find("文件2第"):]
    items = []
    for topic in (("三十日", "培训"), ("质保期", "24小时")):
        s1 = [s for s in re.split("[。\n]", page1) if all(t in s for t in topic)]
        s2 = [s for s in re.split("[。\n]", page2) if all(t in s for t in topic)]
        if s1 and s2:
            items.append({"file1_text": s1[0].strip(), "file2_text": s2[0].strip(), "score": 0.9,
                          "similarity_type": "改写", "reason": "承诺内容相同，措辞不同"})
    return json.dumps(items, ensure_ascii=False)


class ModelServer:
    """Serves `answer` over the chat-completion protocol on `port` (0: a
    free one), waiting `delay` seconds before each answer (a number, or a
    function of the prompt)."""

    def __init__(self, delay=0.0, api_key=None, port=0):
        self.prompts = []
        lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                if api_key and self.headers.get("Authorization") != "Bearer " + api_key:
                    self.send_error(401)
                    return
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                prompt = body["messages"][-1]["content"]
                with lock:
                    server.prompts.append(prompt)
                time.sleep(delay(prompt) if callable(delay) else delay)
                text = answer(prompt)
                data = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant", "content": text}}],
                                   "usage": {"prompt_tokens": len(prompt), "completion_tokens": len(text)}},
                                  ensure_ascii=False).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 64

        self.httpd = Server(("127.0.0.1", port), Handler)
        self.url = "http://127.0.0.1:%d/v1/chat/completions" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def main():
    parser = argparse.ArgumentParser(description="A stand-in chat-completion model for the examples, on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=8000, help="port to listen on (default 8000; 0: a free one)")
    args = parser.parse_args()
    try:
        server = ModelServer(port=args.port)
    except OSError as e:
        parser.exit(1, "demo_model.py: cannot listen on 127.0.0.1:%d: %s\n" % (args.port, e.strerror or e))
    # Stopped by Ctrl-C or by SIGTERM alike, closing the socket on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("stand-in model listening on %s (Ctrl-C stops it)" % server.url, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        server.close()


if __name__ == "__main__":
    main()
