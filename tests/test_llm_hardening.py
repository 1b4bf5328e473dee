"""mygpt: secrets kept out of printed lines, questions that are not text,
a configuration without section model, retry pacing and relative image
paths."""
import json
import os
import re
import socket
import time

import pytest

from fixtures_llm import *


def ini(url, **model):
    return {"model": {"name": "m-small", "name1m": "m-long", "url": url, "url1m": url, "retry_pause": "0.05",
                      **model}, "start": {}}


def test_bad_model_file_reports_position_not_content(chat_server, tmp_path):
    os.makedirs(tmp_path / "model" / "m1")
    bad = '{"model": "m", "url": "u", "nchunk": 10, "password": "sk-TOPSECRET" oops}'
    (tmp_path / "model" / "m1" / "conf.t1").write_text(bad)
    chat_server.script(completion("fine"))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        mydb.put_task("task-1", {"data": {"modelid": "m1", "templateid": "t1", "user_id": 1, "corp_id": 2}})
        result(mygpt.gpt_api2("q", "task-1"))
    """)
    assert value == "fine"
    assert "TOPSECRET" not in out
    assert "Expecting ',' delimiter: line 1 column 69 (char 68)" in out


def test_interpolation_error_masks_the_token(chat_server, tmp_path):
    value, out = run_client(tmp_path, ini(chat_server.url, authorization="sk-%SECRET9", max_attempts="2"),
                            'result(mygpt.gpt_api2("q", "t"))')
    assert value == ""
    assert "SECRET9" not in out
    assert "'%' must be followed by '%' or '('" in out


def test_tuple_question_goes_out_as_json_list(chat_server, tmp_path):
    chat_server.script(completion("ok"))
    value, out = run_client(tmp_path, ini(chat_server.url), 'result(mygpt.gpt_api(("a", "b")))')
    assert value == "ok"
    assert chat_server.bodies()[0]["messages"] == [{"role": "user", "content": ["a", "b"]}]


def test_bytes_question_fails_without_request(chat_server, tmp_path):
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result([mygpt.gpt_api(b"q"), len(mydb.rows("gpt_cache"))])
    """)
    assert value == ["", 0]
    assert chat_server.requests == []
    assert "Object of type bytes is not JSON serializable" in out


@pytest.mark.parametrize("code", [
    'mygpt.gpt_api2("q", "t")',
    'mygpt.gpt_api("q")',
    'list(mygpt.gpt_stream("q"))',
    'list(mygpt.gpt_stream_json("", "d", "q"))',
    'mygpt.gpt_api_prompt("q")',
    'mygpt.gpt_pickup("q", "t")',
    'mygpt.keyword_ask("q")',
    'mygpt.judge_ask("v", "q")',
    'mygpt.llama_ask("q")',
])
def test_calls_without_section_model_raise(tmp_path, code):
    value, out = run_client(tmp_path, "[start]\n", """
        try:
            %s
            result("no error")
        except KeyError as e:
            result(str(e))
    """ % code)
    assert value == "'sorvan.ini [model]: missing'"


def test_every_stream_retry_waits(chat_server, tmp_path):
    chat_server.script(Reply(sse(["part"], done=False), broken=True))
    value, out = run_client(tmp_path, ini(chat_server.url, retry_pause="0.2"), """
        import threading, time
        seq = mygpt.gpt_stream("q")
        threading.Thread(target=lambda: [None for _ in seq], daemon=True).start()
        time.sleep(1.5)
        result(True)
        os._exit(0)
    """)
    assert value is True
    # 1.5 s at one attempt per 0.2 s pause: about 8 requests, never hundreds.
    assert 2 <= len(chat_server.requests) <= 10


def test_image_question_with_relative_path(chat_server, tmp_path):
    from PIL import Image
    os.makedirs(tmp_path / "imgs")
    Image.new("RGB", (40, 30), (200, 10, 10)).save(tmp_path / "imgs" / "a.png")
    chat_server.script(completion("red"))
    value, out = run_client(tmp_path, ini(chat_server.url), 'result(mygpt.gpt_img("t", "colour?", "imgs/a.png"))')
    assert value == "red"
    content = chat_server.bodies()[0]["messages"][0]["content"]
    assert content[1]["image_url"]["url"].startswith("data:image/jpeg;base64,")


INJECTED = "sk-1\r\nX-Injected: yes"
HEADER_CASES = [('mygpt.gpt_api_prompt("q", task_id="t")', "model file"),
                ('mygpt.gpt_api_prompt("q", task_id="t")', "sorvan.ini"),
                ('mygpt.keyword_ask("q")', "sorvan.ini"),
                ('mygpt.llama_ask("q")', "sorvan.ini")]


@pytest.mark.parametrize("call, where", HEADER_CASES)
def test_header_lines_cannot_be_injected(chat_server, tmp_path, call, where):
    chat_server.script(completion("ok"))
    sections = ini(chat_server.url, max_attempts="2")
    if where == "model file":
        os.makedirs(tmp_path / "model" / "m1")
        (tmp_path / "model" / "m1" / "conf.t1").write_text(json.dumps(
            {"model": "m", "url": chat_server.url, "nchunk": "100", "password": INJECTED}))
        setup = 'mydb.put_task("t", {"data": {"modelid": "m1", "templateid": "t1", "user_id": 1, "corp_id": 2}})'
        text = ini_text(sections)
    else:
        setup = ""
        # A continuation line of the INI file carries on the value.
        text = ini_text(sections).replace("[start]", "authorization = sk-1\n  X-Injected: yes\n[start]")
    value, out = run_client(tmp_path, text, setup + "\nresult(%s)" % call)
    assert value in ("", "系统繁忙")
    assert not any("X-Injected" in r["headers"] for r in chat_server.requests)
    assert chat_server.requests == []
    assert "X-Injected" not in out
    if "llama_ask" not in call:  # its handler prints the response, not the error
        assert "Invalid return character or NUL in header value: Authorization" in out


@pytest.mark.parametrize("scheme", ["gopher", "dict", "file", "telnet", "ftp"])
def test_only_http_and_https_servers(chat_server, tmp_path, scheme):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        listener.settimeout(0.2)
        url = "%s://127.0.0.1:%d/v1" % (scheme, listener.getsockname()[1])
        os.makedirs(tmp_path / "model" / "m1")
        (tmp_path / "model" / "m1" / "conf.t1").write_text(json.dumps(
            {"model": "m", "url": url, "nchunk": "100", "password": ""}))
        value, out = run_client(tmp_path, ini(url, max_attempts="2"), """
            mydb.put_task("t", {"data": {"modelid": "m1", "templateid": "t1", "user_id": 1, "corp_id": 2}})
            result([mygpt.gpt_api_prompt("q", task_id="t"), mygpt.keyword_ask("q"), mygpt.llama_ask("q")])
        """)
        with pytest.raises(socket.timeout):
            listener.accept()  # nothing reached the port
    assert value == ["", "", "系统繁忙"]
    # Two attempts of each retrying call, refused by the transport (a file
    # url with a port is not even a well-formed one).
    assert len(re.findall("Unsupported protocol|URL using bad/illegal format", out)) == 4
