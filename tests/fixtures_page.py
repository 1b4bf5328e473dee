"""A chat server that answers by prompt, for the page locators' tests.

Import with ``from fixtures_page import *``. ``prompt_server`` answers every
blocking chat request with ``answer(prompt)``: a text, or (text, delay). It
records the prompts it was asked, in arrival order. ``LAZY_ENTRIES`` is the
table of every lazy sequence of vexto_page with an input on which it asks
many chunks; ``ENTRY_CODE`` is the client code that builds them.
"""
import json
import sys
import threading
import textwrap
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

__all__ = ["PromptServer", "prompt_server", "page_ini", "drain", "LAZY_ENTRIES", "ENTRY_CODE", "QUICK"]

COMPACT = "dab3bd00-c9b4-11ef-a7bc-0242ac110002"
ELEMENT = "d7bce953-c9b9-11ef-a7bc-0242ac110002"
QUICK = "QUICKFACTOR"  # a question naming it is one the tests' servers answer at once

# Every lazy sequence of vexto_page as the host calls it, over the document D
# and a question about the factor NAME (Q a factor text, QT get_thread_page's
# question part, TQ a template question, scores the host's scoring
# generator): D has so many pages that every entry asks many chunks, one
# after another or 32 at a time.
LAZY_ENTRIES = {
    "pickup_pages D X W": "vexto_page.pickup_pages('t', 'f', D, D, '', Q, %r, '6060', 1, 1, 1, 1, 1, 1)" % COMPACT,
    "pickup_pages X W H": "vexto_page.pickup_pages('t', 'f', D, '', '', Q, %r, '6060', 1, 1, 1, 1, 1, 1)" % ELEMENT,
    "get_sm1_page": "vexto_page.get_sm1_page('t', 'u', 'm', 'tpl', 'f', D, '', '', 'd', "
                    "[{'factorName': NAME, 'memo': 'm'}], 'c', 'c', {}, {}, scores)",
    "__get_sm1_page": "getattr(vexto_page, '__get_sm1_page')('t', '6060', 'm', 'tpl', 'f', D, '', '', "
                      "{'factorName': NAME, 'memo': 'm'}, 'm', '', 'c', 'c', {}, {}, 0, scores, False, None, None, "
                      "None, '', 'm')",
    "get_thread_page": "vexto_page.get_thread_page('t', 'f', '你一个是招标文件评审专家，<内容>\\n', QT, D)",
    "get_ok1_page": "vexto_page.get_ok1_page('t', 'f', D, '', '', Q)",
    "get_ok1_page json": "vexto_page.get_ok1_page('t', 'f', D, '', '', TQ, True)",
    "get_dir1_page": "vexto_page.get_dir1_page('t', 'f', '', D, '', Q)",
    "get_deny_page": "vexto_page.get_deny_page('t', 'f', D, '', '', Q)",
    "get_ok2_page": "vexto_page.get_ok2_page('t', 'f', D, '', '', Q)",
    "get_ok1_word": "vexto_page.get_ok1_word('t', 'f', D, '', '', Q)",
    "get_ok2_line": "vexto_page.get_ok2_line('t', 'f', D, '', '', Q)",
    "get_ok1_pagedir": "vexto_page.get_ok1_pagedir('t', 'f', D, '', '', Q)",
    "get_ok2_linedir": "vexto_page.get_ok2_linedir('t', 'f', D, '', '', Q)",
    "get_ok_line": "vexto_page.get_ok_line('t', 'f', D, '', '', Q)",
    "get_deny_line": "vexto_page.get_deny_line('t', 'f', D, '', '', Q)",
    "get_ok2_word": "vexto_page.get_ok2_word('t', 'f', D, '', '', Q)",
    "fun_d": "vexto_page.fun_d('6060', 't', 'f', D, D, '', Q, %r, True)" % COMPACT,
    "fun_x": "vexto_page.fun_x('6060', 't', 'f', D, '', '', Q, 'm', True)",
    "fun_h": "vexto_page.fun_h('6060', 't', 'f', D, '', '', Q, %r, True)" % ELEMENT,
    "fun_w": "vexto_page.fun_w('6060', 't', 'f', D, '', '', Q, 'm', True)",
}

# Client code (after run_client's prelude): sequence(entry, name) is the
# lazy sequence of the LAZY_ENTRIES expression `entry` about factor `name`.
ENTRY_CODE = """
D = "\\n".join("Page %d\\n" % n + "\\n".join("第%d页第%d行的投标内容，工期要求九十天。" % (n, i) for i in range(6))
              for n in range(1, 80))

def scores(*args):
    yield "score\\n"

def sequence(entry, name):
    names = dict(globals(), NAME=name, Q='{"factorName": "%s", "result": 1}' % name,
                 QT="\\n</内容>\\n<问题>\\n%s\\n</问题>" % name,
                 TQ='<问题和回答模版>{"factorName": "%s", "memo": "m"}</问题和回答模版>\\n尾部' % name)
    return eval(entry, names)
"""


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

            def handle_error(self, request, client_address):
                # A client that went away before its answer (an interrupted
                # call) is no fault of the server's.
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, client_address)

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
