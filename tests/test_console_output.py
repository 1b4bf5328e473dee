"""The engine's printed lines as the host's sys.stdout receives them: each
line whole, one write and its flush at a time across all our threads (the
host's text files corrupt their buffer when a write meets another thread's
flush), and names that are not UTF-8 as the host's own str shows them."""
import re

from fixtures_llm import *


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
