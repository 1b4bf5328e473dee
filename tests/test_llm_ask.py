"""mygpt question helpers keyword_ask, keyword_ask2, judge_ask, answer_ask
and llama_ask against the local chat server."""
import json

import pytest

from fixtures_llm import *


def ini(url, start=None, **model):
    return {"model": {"name": "m-small", "name1m": "m-long", "url": url, "url1m": url, "retry_pause": "0.05",
                      **model}, "start": dict(start or {})}


def error_reply(status):
    return Reply([json.dumps({"error": {"message": "busy"}})], status=status, content_type="application/json")


def test_keyword_questions(chat_server, tmp_path):
    chat_server.script(completion("<think>r</think>关键字：甲，乙"), completion("结论：是"), error_reply(500),
                       completion("标签：第二:  x，y"))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result([mygpt.keyword_ask("问题"), mygpt.keyword_ask2("正文", "问"), mygpt.keyword_ask("q2"),
                mygpt.keyword_ask("q3")])
    """)
    assert value == ["甲，乙", "是", "", "  x，y"]
    first = chat_server.requests[0]["body"].decode()
    assert first == ('{"model": "m-small", "stream": false, "messages": [{"role": "user", "content": '
                     '"你是一个招投标方面的专家，想要在一个文档中搜索定位到此问题：“问题”的相关位置，请找出最可能的两个关键字'
                     '（直接返回关键字，中文逗号分割，不要加入其他文字）/no_think"}], "enable_thinking": false}')
    assert chat_server.bodies()[1]["messages"][0]["content"] == (
        "你是一个招投标方面的专家，<正文>正文</正文>根据文本中的内容，回答此问题：“问”，判断是否通过（只返回是/否）。/no_think")
    assert len(chat_server.requests) == 4  # keyword_ask takes the error object's empty answer without retry


def test_verdict_question_retries_a_failed_status(chat_server, tmp_path):
    chat_server.script(error_reply(503), Reply([], content_type="application/json"), completion("是"))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result([mygpt.keyword_ask2("d", "q"), ARGS in mygpt.global_status_cache])
    """, args=chat_server.url)
    assert value == ["是", True]
    assert "HTTP Error 503\n" in out + "\n" and "HTTP Empty 200 " + chat_server.url in out


JUDGED = [("是", True), ("是的，可以回答", True), (" 是", True), ("答：是", False), ("否", False), ("", False),
          ("不是", False), ("是，但不完整", False), ("是，文中未提供具体数据", False), ("是，文中未说明", True),
          ("是，已提供", True), ("未是，提供", True), ("<think>想</think>是", False)]


def test_judgement_rule(chat_server, tmp_path):
    chat_server.script(*[completion(answer) for answer, _ in JUDGED])
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result([mygpt.judge_ask("passage", "q%d" % i) for i in range(ARGS)])
    """, args=len(JUDGED))
    assert value == [verdict for _, verdict in JUDGED]
    assert chat_server.bodies()[0]["messages"][0]["content"] == "passage\n\n是否可以回答问题（是/否）：q0"


def test_answer_expansion_and_stream_mode(chat_server, tmp_path):
    chat_server.script(completion("想</think>答案"))
    value, out = run_client(tmp_path, ini(chat_server.url), 'result([mygpt.answer_ask(1, "q"), mygpt.answer_ask("v", "q")])')
    assert value == ["答案", "答案"]
    assert chat_server.bodies()[0] == chat_server.bodies()[1]  # vv is never read
    chat_server.script(Reply(sse(["是", "</think>x"])))
    value, out = run_client(tmp_path, ini(chat_server.url, {"analysis": "stream"}), """
        result([mygpt.judge_ask("v", "q"), mygpt.answer_ask("v", "q2")])
    """)
    assert value == [True, "是</think>x"]


@pytest.mark.parametrize("reply, expected", [
    (completion("<think>t</think>raw"), "<think>t</think>raw"),
    (Reply(["<html>busy</html>"], content_type="text/html"), "系统繁忙"),
    (error_reply(500), ""),
])
def test_llama_ask_single_attempt(chat_server, tmp_path, reply, expected):
    chat_server.script(reply)
    value, out = run_client(tmp_path, ini(chat_server.url, temperature="0.7", no_repeat_ngram_size="3"),
                            'result(mygpt.llama_ask("raw prompt"))')
    assert value == expected and len(chat_server.requests) == 1
    assert chat_server.requests[0]["body"].decode() == (
        '{"model": "m-small", "stream": false, "do_sample": false, "temperature": 0.7, "top_k": 1, "top_p": 1, '
        '"repetition_penalty": 1.0, "presence_penalty": 0.0, "messages": [{"role": "user", "content": "raw prompt"}], '
        '"enable_thinking": false}')


def test_llama_ask_edges(tmp_path):
    value, out = run_client(tmp_path, ini("http://127.0.0.1:9/v1", name="deepseek-r1"), """
        result([mygpt.llama_ask("q"), mygpt.keyword_ask2(1, "q")])
    """)
    # A refused connection: the fall-back text; a prompt that cannot be
    # made is not retried.
    assert value == ["系统繁忙", ""]
    assert "None" in out  # the handler names the response it never got
    assert 'can only concatenate str (not "int") to str' in out


def test_llama_ask_bad_sampling_raises_before_anything(chat_server, tmp_path):
    value, out = run_client(tmp_path, ini(chat_server.url, temperature="warm"), """
        try:
            mygpt.llama_ask("q")
        except ValueError as e:
            result(str(e))
    """)
    assert value == "sorvan.ini [model] temperature: could not convert string to float: 'warm'"
    assert chat_server.requests == []


def test_servers_tokens_and_deepseek(chat_server, second_chat_server, tmp_path):
    chat_server.script(completion("a"))
    second_chat_server.script(completion("a"))
    urls = chat_server.url + "," + second_chat_server.url
    value, out = run_client(tmp_path, ini(urls, name="deepseek-v3", authorization="m-alias:sk-first-secret-1;sk-second-secret-2"), """
        result([mygpt.llama_ask("q%d" % i) for i in range(6)])
    """)
    sent = [(r, s) for s in (chat_server, second_chat_server) for r in s.requests]
    assert len(sent) == 6
    for request, server in sent:
        body = json.loads(request["body"])
        if server is chat_server:  # the alias of "name:token" is the model the quirks look at
            assert request["headers"]["Authorization"] == "sk-first-secret-1" and body["model"] == "m-alias"
            assert body["temperature"] == 0
        else:
            assert request["headers"]["Authorization"] == "sk-second-secret-2" and body["model"] == "deepseek-v3"
            assert "temperature" not in body and "top_k" not in body and body["do_sample"] is False
    assert "secret" not in out


def test_store_model_name_in_trace_and_verdict_quirks(chat_server, tmp_path):
    chat_server.script(completion("是"))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        r = [mygpt.keyword_ask2("d", "q")]
        mydb.model = "Deepseek-store"
        r.append(mygpt.keyword_ask2("d", "q2"))
        result(r)
    """)
    assert value == ["是", "是"]
    assert " Deepseek-store m-small " + chat_server.url in out  # the request trace names the store's model


def test_silent_server_under_the_read_limit(chat_server, tmp_path):
    chat_server.script(Reply([], delay=3))
    value, out = run_client(tmp_path, ini(chat_server.url, {"analysis": "blocking", "stream_timeout": "0.3"},
                                          max_attempts="2"), 'result([mygpt.judge_ask("v", "q"), mygpt.llama_ask("q")])')
    assert value == [False, "系统繁忙"]
    assert len(chat_server.requests) == 3  # two attempts, then one


@pytest.mark.parametrize("call, failed", [
    ('mygpt.keyword_ask(Q)', ""),
    ('mygpt.keyword_ask2(Q, "q")', ""),
    ('mygpt.judge_ask(Q, "q")', False),
    ('mygpt.answer_ask("v", Q)', ""),
    ('mygpt.llama_ask(Q)', "系统繁忙"),
    ('mygpt.gpt_api_prompt(Q)', ""),
    ('mygpt.gpt_pickup(Q, "t")', ""),
])
def test_lone_surrogate_fails_the_attempt(chat_server, tmp_path, call, failed):
    sections = ini(chat_server.url, max_attempts="3", model1m="m-long", http1m=chat_server.url)
    value, out = run_client(tmp_path, sections, """
        Q = "a\\ud800b"
        result(%s)
    """ % call)
    assert value == failed
    assert chat_server.requests == []  # the invalid bytes ED A0 80 are never sent
    if "llama_ask" not in call:  # its handler prints the response, not the error
        assert "surrogates not allowed" in out
