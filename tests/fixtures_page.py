"""A chat server that answers by prompt, for the page locators' tests.

Import with ``from fixtures_page import *``. ``prompt_server`` answers every
blocking chat request with ``answer(prompt)``: a text, or (text, delay). It
records the prompts it was asked, in arrival order.
"""
import json
import threading
import textwrap
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

__all__ = ["PromptServer", "prompt_server", "page_ini", "drain"]


class PromptServer:
    def __init__(self):
        self.answer = lambda prompt: "1"
        self.prompts = []
        self._lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)))
                prompt = body["messages"][-1]["content"]
                with server._lock:
                    server.prompts.append(prompt)
                answer = server.answer(prompt)
                text, delay = answer if isinstance(answer, tuple) else (answer, 0)
                time.sleep(delay)
                data = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant", "content": text}}]},
                                  ensure_ascii=False).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        class Server(ThreadingHTTPServer):
            request_queue_size = 128
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/v1/chat/completions" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def prompt_server():
    server = PromptServer()
    yield server
    server.close()


def page_ini(url, nchunk, redis=None):
    """sorvan.ini text for a page evaluation host."""
    text = ("[model]\nname = m\nname1m = m-long\nurl = %s\nurl1m = %s\nretry_pause = 0.05\nnchunk = %d\n[start]\n"
            % (url, url, nchunk))
    if redis:
        text += "[redis]\nhost = %s\nport = %d\ndb = 0\npassword = %s\n" % (redis["host"], redis["port"],
                                                                          redis["password"])
    return text


def drain(tmp_path, ini, expr, setup="", args=None):
    """Drains the lazy sequence `expr` in a fresh client (vexto_page
    imported); returns (items, completion value, stdout). Tuples come back
    as lists."""
    from fixtures_llm import run_client
    body = ("import vexto_page\n" + textwrap.dedent(setup) + "\nseq = %s\nitems = []\nwhile True:\n    try:\n"
            "        items.append(next(seq))\n    except StopIteration as stop:\n"
            "        result([items, stop.value])\n        break\n" % expr)
    value, out = run_client(tmp_path, ini, body, args=args)
    return value[0], value[1], out
