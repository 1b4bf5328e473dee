"""mygpt blocking calls gpt_api_prompt, gpt_pickup and gpt_model against
the local chat server and the SQLite task store."""
import json

import pytest

from fixtures_llm import *


def ini(url, start=None, **model):
    return {"model": {"name": "m-small", "name1m": "m-long", "url": url, "url1m": url, "model1m": "m-1m",
                      "http1m": url, "retry_pause": "0.05", **model}, "start": dict(start or {})}


def test_prompt_call_body_retry_offset_and_failure_time(chat_server, tmp_path):
    chat_server.script(Reply(status=500), completion("<think>r</think>answer"))
    value, out = run_client(tmp_path, ini(chat_server.url, authorization="sk-0123456789abcdef"), """
        answer = mygpt.gpt_api_prompt("q\\u200bx")
        result([answer, chat_server_url in mygpt.global_status_cache, [r[3] for r in mydb.rows("stream_debug")]])
    """.replace("chat_server_url", repr(chat_server.url)))
    answer, marked, debug = value
    assert answer == "answer" and marked
    first, second = chat_server.requests
    assert first["body"] == ('{"model": "m-small", "stream": false, "do_sample": false, "max_tokens": 2048, '
                             '"temperature": 0, "top_k": 40, "top_p": 0.9, "repetition_penalty": 1.25, '
                             '"no_repeat_ngram_size": 3, "presence_penalty": 0.0, "messages": [{"role": "user", '
                             '"content": "qx"}], "enable_thinking": false}').encode()
    assert first["headers"]["Authorization"] == "sk-0123456789abcdef"
    assert "0123456789abcdef" not in out  # the token is masked on every trace line
    offset = json.loads(second["body"])["temperature"]
    assert isinstance(offset, float) and 0 <= offset < 0.9
    assert debug[-1].endswith('"content": "qx"}], "enable_thinking": false}')
    assert "\n输出0\n<think>r</think>answer" not in debug[-1]  # the record holds the cut answer
    assert "\n输出0\nanswer\n输入0\n" in debug[-1]


@pytest.mark.parametrize("replies, setup, expected, requests", [
    ([Reply(status=500)], {"ntimeout": "10"}, "", 1),                          # one failed attempt is final
    ([Reply(["<html>busy</html>"], content_type="text/html"),
      Reply(['```json\n{"choices": [{"message": {"content": "A</think>B"}}],}\n```'],
            content_type="application/json")], {}, "B", 2),                   # no JSON: retried; repaired JSON read
    ([Reply([], content_type="application/json")], {"max_attempts": "3"}, "", 3),  # empty bodies up to the bound
])
def test_prompt_call_failures(chat_server, tmp_path, replies, setup, expected, requests):
    chat_server.script(*replies)
    model = {k: v for k, v in setup.items() if k != "ntimeout"}
    call = "mygpt.gpt_api_prompt('q', ntimeout=10)" if "ntimeout" in setup else "mygpt.gpt_api_prompt('q')"
    value, out = run_client(tmp_path, ini(chat_server.url, **model), "result(%s)" % call)
    assert value == expected
    assert len(chat_server.requests) == requests


def test_silent_server_hits_the_bound(chat_server, tmp_path):
    chat_server.script(Reply([], delay=3))
    value, out = run_client(tmp_path, ini(chat_server.url, {"analysis": "blocking", "stream_timeout": "0.3"},
                                          max_attempts="2"), "result(mygpt.gpt_api_prompt('q'))")
    assert value == "" and len(chat_server.requests) == 2
    assert "timed out" in out.lower() or "timeout" in out.lower()


def test_prompt_call_stream_mode_and_max_tokens(chat_server, tmp_path):
    chat_server.script(Reply(sse(["A", "B"])))
    value, out = run_client(tmp_path, ini(chat_server.url, {"analysis": "stream"}), """
        mydb.max_tokens = 999
        result(mygpt.gpt_api_prompt("q", model="m-long"))
    """)
    assert value == "AB"
    body = chat_server.bodies()[0]
    assert body["max_tokens"] == 999 and body["temperature"] == 0.6 and body["model"] == "m-long"


def test_pickup_body_cache_and_history(chat_server, tmp_path):
    chat_server.script(completion("<think>t</think>found", usage={"prompt_tokens": 7, "completion_tokens": 3}))
    value, out = run_client(tmp_path, ini(chat_server.url, temperature="0.3"), """
        first = mygpt.gpt_pickup("long question", "t1")
        second = mygpt.gpt_pickup("long question", "t1")
        result([first, second, [(h[5] == "", h[6], h[9], h[10], h[7] == h[8]) for h in mydb.rows("gpt_history")],
                [c[1] for c in mydb.rows("gpt_cache")]])
    """)
    first, second, history, cached_models = value
    assert first == second == "found"
    assert len(chat_server.requests) == 1  # the second call is answered from the cache
    body = chat_server.requests[0]["body"].decode()
    assert body.startswith('{"model": "m-1m", "stream": false, "do_sample": false, "max_tokens": 8192, '
                           '"temperature": 0, "top_k": 1, "top_p": 1, "repetition_penalty": 1.25, '
                           '"no_repeat_ngram_size": 3, "presence_penalty": 0.0, ')
    assert history == [[False, "<think>t</think>found", 7, 3, False], [True, "<think>t</think>found", 0, 0, True]]
    assert cached_models == ["m-1m"]


def test_pickup_quality_retry_and_empty_answers(chat_server, tmp_path):
    rejected = '{"a": 1, "quality" : 0 }'
    chat_server.script(completion(rejected), completion('{"quality": 0}'), completion(""), completion(""))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        r = [mygpt.gpt_pickup("q1", "t"), len(mydb.rows("gpt_history")), len(mydb.rows("gpt_cache"))]
        r += [mygpt.gpt_pickup("q2", "t"), mygpt.gpt_pickup("q2", "t"), len(mydb.rows("gpt_cache"))]
        result(r)
    """)
    assert value == ['{"quality": 0}', 2, 1, "", "", 1]
    contents = [b["messages"][0]["content"] for b in chat_server.bodies()]
    assert contents[1] == "禁止返回这种\n<质量极低的回答>\n" + rejected + "\n</质量极低的回答>\nq1"
    assert contents[2:] == ["q2", "q2"]  # an empty answer is never served from the cache


def test_pickup_routes_the_test_tenant(chat_server, second_chat_server, tmp_path):
    second_chat_server.script(completion("tenant"))
    chat_server.script(completion("main"))
    sections = ini(chat_server.url)
    sections["test"] = {"url": second_chat_server.url, "name": "m-test", "nchunk": "5", "authorization": "tok"}
    value, out = run_client(tmp_path, sections, """
        mydb.put_task("t3", {"data": {"modelid": "mm", "templateid": "tt", "user_id": "3", "corp_id": "3"}})
        mydb.put_task("t4", {"data": {"modelid": "mm", "templateid": "tt", "user_id": 3, "corp_id": 3}})
        result([mygpt.gpt_pickup("0123456789", "t3"), mygpt.gpt_pickup("abcdefghij", "t4")])
    """)
    assert value == ["tenant", "main"] and len(second_chat_server.requests) == 1
    body = second_chat_server.bodies()[0]
    assert body["model"] == "m-test" and body["messages"][0]["content"] == "56789"
    assert second_chat_server.requests[0]["headers"]["Authorization"] == "tok"
    assert len(chat_server.requests) == 1  # the integers 3 do not switch


def test_pickup_stream_mode_uses_the_default_model(chat_server, tmp_path):
    chat_server.script(Reply(sse(["S"])))
    value, out = run_client(tmp_path, ini(chat_server.url, {"analysis": "stream"}),
                            'result(mygpt.gpt_pickup("q", "t"))')
    assert value == "S" and chat_server.bodies()[0]["model"] == "m-small"


def test_pickup_refuses_a_list_before_any_request(chat_server, tmp_path):
    value, out = run_client(tmp_path, ini(chat_server.url), """
        try:
            mygpt.gpt_pickup(["q"], "t")
        except AttributeError as e:
            result(str(e))
    """)
    assert value == "'list' object has no attribute 'replace'" and chat_server.requests == []


def test_model_body_call(chat_server, tmp_path):
    chat_server.script(completion("body answer"))
    value, out = run_client(tmp_path, ini(chat_server.url, temperature="0.5"), """
        ok = mygpt.gpt_model("q\\u200b", {"max_tokens": 7, "stream": False})
        failed = mygpt.gpt_model("q", {"a", "set"})  # a body JSON cannot hold
        result([ok, type(failed["error"]["message"]).__name__, failed["error"]["type"], list(failed["error"])])
    """)
    ok, kind, line, keys = value
    assert ok == "body answer" and kind == "TypeError"
    assert "行号 %d Object of type set is not JSON serializable" % line in out
    assert chat_server.bodies()[0] == {"max_tokens": 7, "stream": False, "model": "m-small", "temperature": 0.5,
                                       "messages": [{"role": "user", "content": "q"}], "enable_thinking": False}
    assert keys == ["message", "type"] and isinstance(line, int)


@pytest.mark.parametrize("model, error", [
    ({"name": None}, "KeyError('sorvan.ini [model] name: missing')"),   # a setting the call needs is missing
    ({"url": None}, "KeyError('sorvan.ini [model] url: missing')"),
])
def test_model_body_call_holds_the_exception_itself(chat_server, tmp_path, model, error):
    sections = ini(chat_server.url)
    for key, value in model.items():
        sections["model"].pop(key)
    value, out = run_client(tmp_path, sections, """
        failed = mygpt.gpt_model("q", {})
        result(repr(failed["error"]["message"]))
    """)
    assert value == error and chat_server.requests == []
