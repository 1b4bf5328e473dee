"""mygpt calls in the host's threads: daemon threads still inside a call
when the host ends, and Ctrl-C while a request hangs."""
import json

import pytest

from fixtures_llm import *


def ini(url, **model):
    return {"model": {"name": "m", "name1m": "m-long", "model1m": "m-long", "url": url, "url1m": url,
                      "http1m": url, "retry_pause": "0.15", "nchunk": "1000", **model}, "start": {}}


# A failing answer keeps a call in its retry loop (the pause between
# attempts); a slow stream keeps a walker between stream reads.
FAILING = Reply(["not json"], status=500, content_type="application/json")
SLOW_STREAM = Reply(sse(["piece"] * 50), pause=0.1)
PAGES = ["Page 1", "content one", "Page 2", "content two"]

DAEMON_CALLS = [
    ('mygpt.gpt_api_prompt("q")', FAILING),
    ('mygpt.gpt_pickup("q", "t")', FAILING),
    ('mygpt.keyword_ask("q")', FAILING),
    ('mygpt.keyword_ask2("d", "q")', FAILING),
    ('mygpt.judge_ask("v", "q")', FAILING),
    ('mygpt.answer_ask("v", "q")', FAILING),
    ('list(mygpt.gpt_itemss_page("t", "content", "q"))', FAILING),
    ('list(mygpt.gpt_walk("text " * 10, "Q"))', SLOW_STREAM),
    ('list(mygpt.gpt_walk_page("f.pdf", %r, "Q", True, "t", 2, 0, False))' % PAGES, SLOW_STREAM),
]


@pytest.mark.parametrize("call, reply", DAEMON_CALLS, ids=[c.split("(")[0] for c, _ in DAEMON_CALLS])
def test_daemon_thread_inside_a_call_when_the_host_ends(chat_server, tmp_path, call, reply):
    chat_server.script(reply)
    # run_client fails on any exit status but 0 (an abort is -6).
    value, out = run_client(tmp_path, ini(chat_server.url), """
        import threading, time
        threading.Thread(target=lambda: %s, daemon=True).start()
        time.sleep(0.7)
        result("main ends")
    """ % call)
    assert value == "main ends"
    assert len(chat_server.requests) >= (2 if reply is FAILING else 1)


HANG = 20  # seconds the server keeps a request waiting
HANG_HEAD = completion("late")
HANG_HEAD.delay = HANG
HANG_STREAM = Reply(sse(["late"]), pause=HANG)

INTERRUPT_CALLS = [
    ('mygpt.gpt_api_prompt("q")', HANG_HEAD),
    ('mygpt.keyword_ask("q")', HANG_HEAD),
    ('list(mygpt.gpt_stream("q"))', HANG_STREAM),
    ('list(mygpt.gpt_walk("text", "Q"))', HANG_STREAM),
]


@pytest.mark.parametrize("call, reply", INTERRUPT_CALLS, ids=[c.split("(")[0] for c, _ in INTERRUPT_CALLS])
def test_ctrl_c_during_a_transfer(chat_server, tmp_path, call, reply):
    chat_server.script(reply)
    # Ctrl-C ends the call well before the server would answer.
    assert run_interrupted(tmp_path, ini(chat_server.url), call, limit=HANG // 2) == ["interrupted", True]
