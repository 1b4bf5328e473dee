"""mygpt: set-up, helpers, request building, server and token choice,
answer cache and the chat turn, against real local servers."""
import hashlib
import json

import pytest
import requests

from fixtures_llm import *
from raw_answers import RawAnswerServer


def model_ini(url, **extra):
    sections = {"model": {"name": "m-small", "name1m": "m-long", "url": url, "url1m": url, "retry_pause": "0.05"},
                "start": {}}
    for section, keys in extra.items():
        sections.setdefault(section, {}).update(keys)
    return sections


def sticky_index(prompt, n):
    return int(hashlib.md5(prompt[:50].encode()).hexdigest()[:8], 16) % n


def test_loading_without_llm_sections(tmp_path):
    value, out = run_client(tmp_path, "[model]\nNCHUNK = 8000\n", """
        result([mygpt.nchunk, mygpt.proxies, mygpt.myredis, hasattr(mygpt, "myrediscp"),
                len(mygpt.global_status_cache), len(mygpt.global_servers_cache), mygpt.TaskStatus.CANCELLED,
                mygpt.upsert_text(), mygpt.search_similar(), mygpt.TaskStatus.__module__,
                [k for k in vars(mygpt.TaskStatus) if k.isupper()]])
        mygpt.test()
    """)
    assert value == [8000, {"http": None, "https": None}, False, False, 0, 0, "cancelled", False, False, "mygpt",
                     ["PENDING", "PROCESSING", "COMPLETED", "PAUSED", "CANCELLED", "TIMEOUT"]]
    assert any(line.endswith("] redis False") for line in out.splitlines())
    assert "gpt ok" in out.splitlines()


def test_text_helpers(tmp_path):
    cases = {
        "": ",",
        "abcabc": "abc,abcabc",
        "x factorName:XYZ": "XY",
        'x factorName: "", y': " ",
        "x factorName 报价,": "factorName 报价",
        'body {\\"factorName\\": \\"报价\\", ': " \\报价\\",
        "factorName: 甲乙": "甲乙factorNme,factorName: 甲乙",
        "一二三四五六七八九十百千万亿甲乙丙丁戊己庚辛": "一二三四五六七八九十百千万亿甲乙丙丁戊己",
        "Zz甲乙丙丁戊aAbBcCdDeEfFgGhH": "甲乙丙丁戊ZzaAbBcCdDeEfFg",
        "y factorName:" + "长" * 60 + ",": "长" * 50,
    }
    inputs = {"escapes": ["\\u4e2d", "\\U4e2d", "\\\\u4e2dx", "\\ud800"], "cases": list(cases)}
    value, out = run_client(tmp_path, "[model]\n", """
        result({
          "factor": {t: mygpt.get_first_20_unique_chars_optimized(t) for t in ARGS["cases"]},
          "hash": [mygpt.stable_hash("abc"), mygpt.stable_hash("x" * 80) == mygpt.stable_hash("x" * 50)],
          "content": [
            mygpt.gptcontent({"choices": [{"delta": {"content": ""}}]}),
            mygpt.gptcontent({"choices": [{"delta": {"reasoning": "r"}}]}),
            mygpt.gptcontent({"choices": [{"message": {"content": "", "reason_content": "x"}}]}),
            mygpt.gptcontent({"error": {"content": "deep"}, "content": ""}),
          ],
          "find": [mygpt.find_non_empty_with_arrays({"content": "top", "a": {"content": "deep"}}, "content"),
                   mygpt.find_non_empty_with_arrays({"a": {"b": {"content": "x"}}, "c": {"content": "y"}}, "content"),
                   mygpt.find_non_empty_with_arrays([[], {"content": 0}], "content")],
          "escape": [mygpt.decode_unicode_escape(t) for t in ARGS["escapes"]],
          "md5": mygpt.getmd5("中文"),
        })
    """, args=inputs)
    assert value is not None, out
    assert value["factor"] == cases
    assert value["hash"] == [2416005272, True]
    assert value["content"][:4] == ["", "r", "x", "deep"]
    assert value["find"] == ["top", "x", 0]
    assert value["escape"] == ["中", "\\U4e2d", "\\中x", "\\ud800"]
    assert value["md5"] == hashlib.md5("中文".encode()).hexdigest()


def test_answer_cache_called_by_the_host(tmp_path):
    value, out = run_client(tmp_path, "[model]\n", """
        def md5_failure(text):
            try:
                return mygpt.getmd5(text)
            except UnicodeEncodeError as e:
                return type(e).__name__
        result([mygpt.save_gpt_cache("u", "m", "key 甲", "old"), mygpt.save_gpt_cache("u2", "m", "key 甲", "new"),
                mygpt.load_gpt_cache("elsewhere", "m", "key 甲"), mygpt.load_gpt_cache("u", "other", "key 甲"),
                mygpt.save_gpt_cache("u", "m", 5, "x"), mygpt.save_gpt_cache("u", "m", b"key", "x"),
                mygpt.load_gpt_cache("u", "m", None), mygpt.save_gpt_cache("u", "m", "\\ud800", "x"),
                mygpt.load_gpt_cache("u", "m", "\\ud800"), md5_failure("\\ud800")])
    """)
    assert value == [True, True, "new", None, False, False, None, False, None, "UnicodeEncodeError"], out
    assert out.count(" 行号 ") == 5 and out.count("加载缓存失败: ") == 2
    assert "缓存未命中: other %s 5  甲key,key 甲 u" % hashlib.md5("key 甲".encode()).hexdigest() in out


def test_request_body_is_json_dumps_text(chat_server, tmp_path):
    chat_server.script(Reply(sse(["你", "好"], usage={"prompt_tokens": 12, "completion_tokens": 34})))
    value, out = run_client(tmp_path, model_ini(chat_server.url, model={"authorization": "Bearer tok-secret"}), """
        lines = list(mygpt.gpt_stream("问\\u200b题 q", task_id="t1"))
        result([lines, mydb.rows("gpt_history"), mydb.rows("gpt_cache")])
    """)
    lines, history, cache = value
    assert lines == ['{"model": "", "message": {"role": "assistant", "content": "\\u4f60"}, "done": false}',
                     '{"model": "", "message": {"role": "assistant", "content": "\\u597d"}, "done": false}']
    expected = {"model": "m-small", "stream": True, "stream_options": {"include_usage": True}, "temperature": 0,
                "no_repeat_ngram_size": 3, "repetition_penalty": 1.0, "presence_penalty": 0.0,
                "messages": [{"role": "user", "content": "问题 q"}], "top_k": 1, "top_p": 1, "do_sample": False,
                "enable_thinking": False}
    sent = chat_server.requests[0]
    assert sent["body"] == json.dumps(expected, ensure_ascii=False).encode()
    assert [k for k, _ in sent["header_list"][:4]] == ["Host", "Content-Type", "User-Agent", "Accept"] or \
        sent["headers"]["User-Agent"] == "sorvan/1.0"
    assert sent["headers"]["Authorization"] == "Bearer tok-secret"
    (record,) = history
    assert record[0] == "t1" and record[5] == sent["body"].decode() and record[6] == "你好"
    assert record[9:11] == [12, 34]
    (row,) = cache
    assert row[1] == "m-small" and row[3] == hashlib.md5(sent["body"]).hexdigest() and row[5] == "你好"
    assert "tok-secret" not in out


@pytest.mark.parametrize("call, ini_extra, expect", [
    ("mygpt.gpt_stream('q', model='m-long')", {}, {"model": "m-long"}),
    ("mygpt.gpt_stream('q', model='other')", {}, {"model": "m-small"}),
    ("mygpt.gpt_stream('q', temperature=0.2)", {"model": {"temperature": "0.7", "no_repeat_ngram_size": "3"}},
     {"temperature": 0.7, "no_repeat_ngram_size": 3.0}),
    ("mygpt.gpt_stream('q', top_k=0, top_p=0, max_tokens=5, no_repeat_ngram_size=0)", {},
     {"absent": ["top_k", "top_p", "do_sample"], "max_tokens": 5, "no_repeat_ngram_size": 0}),
    ("mygpt.gpt_stream('q')", {"model": {"name": "MiniMax-M2.5"}}, {"absent": ["enable_thinking"]}),
    ("mygpt.gpt_stream('q')", {"model": {"enable_thinking": "False"}}, {"enable_thinking": False}),
    ("mygpt.gpt_stream('q')", {"model": {"enable_thinking": "FALSE"}}, {"enable_thinking": True}),
    ("mygpt.gpt_stream('q')", {"model": {"chat_template_kwargs_enable_thinking": "false"}},
     {"chat_template_kwargs": {"enable_thinking": False}, "absent": ["enable_thinking"]}),
    ("mygpt.gpt_stream('q')", {"model": {"name": "x-deepseek-r1"}},
     {"absent": ["temperature", "top_k", "top_p", "repetition_penalty", "presence_penalty", "no_repeat_ngram_size"]}),
    ("mygpt.gpt_stream('0123456789abc')", {"model": {"nchunk": "10"}}, {"content": "3456789abc"}),
    ("mygpt.gpt_stream('q', base64_image='QUJD')", {}, {"content": [
        {"type": "text", "text": "q"}, {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,QUJD"}}]}),
])
def test_request_members(chat_server, tmp_path, call, ini_extra, expect):
    run_client(tmp_path, model_ini(chat_server.url, **ini_extra), "list(%s)" % call)
    body = chat_server.bodies()[-1]
    for key, value in expect.items():
        if key == "absent":
            assert not set(value) & set(body), body
        elif key == "content":
            assert body["messages"][0]["content"] == value
        else:
            assert body[key] == value and type(body[key]) is type(value), (key, body)


def test_list_question_is_cut_in_place_and_never_looked_up(chat_server, tmp_path):
    chat_server.script(Reply(sse(["A"])))
    value, out = run_client(tmp_path, model_ini(chat_server.url, model={"nchunk": "4"}), """
        q = [{"role": "user", "content": "\\u200b123456"}]
        lines = list(mygpt.gpt_stream(q))
        lines += list(mygpt.gpt_stream(q))
        result([q, lines])
    """)
    q, lines = value
    assert q[0]["content"] == "3456"
    assert len(chat_server.requests) == 2  # answered by the server both times
    assert lines[0].startswith("data: ") and "data: [DONE]" in lines
    assert "缓存读取" not in out


def test_answer_cache_hit_and_empty_answers(chat_server, tmp_path):
    chat_server.script(Reply(sse(["A", "B"])), Reply(sse([""])), Reply(sse(["C"])))
    value, out = run_client(tmp_path, model_ini(chat_server.url), """
        first = list(mygpt.gpt_stream("same question"))
        again = list(mygpt.gpt_stream("same question"))
        empty = list(mygpt.gpt_stream("empty question"))
        empty_again = list(mygpt.gpt_stream("empty question"))
        result([first, again, empty, empty_again, mydb.rows("gpt_history")])
    """)
    first, again, empty, empty_again, history = value
    assert again == ['{"model": "", "message": {"role": "assistant", "content": "AB"}, "done": false}']
    assert empty == [] and len(empty_again) == 1  # the empty answer was asked again
    assert len(chat_server.requests) == 3
    cached = history[1]
    assert cached[5] == "" and cached[7] == cached[8] and cached[9:11] == [0, 0]


def two_server_ini(a, b, authorization):
    return model_ini(a.url + "," + b.url, model={"authorization": authorization})


def prompts_by_server(count, n=2):
    """`count` different prompts for each server index."""
    found = {i: [] for i in range(n)}
    i = 0
    while any(len(v) < count for v in found.values()):
        p = "prompt %d" % i
        if len(found[sticky_index(p, n)]) < count:
            found[sticky_index(p, n)].append(p)
        i += 1
    return found


def test_each_server_gets_only_its_own_token(chat_server, second_chat_server, tmp_path):
    prompts = prompts_by_server(8)
    ini = two_server_ini(chat_server, second_chat_server, "tokA1,tokA2;m-item:tokB")
    run_client(tmp_path, ini, """
        for p in ARGS:
            list(mygpt.gpt_stream(p))
    """, args=prompts[0] + prompts[1])
    # The token within a server's group is picked at random per request.
    first_tokens = {r["headers"]["Authorization"] for r in chat_server.requests}
    assert first_tokens and first_tokens <= {"tokA1", "tokA2"}
    (second,) = {r["headers"]["Authorization"] for r in second_chat_server.requests}
    assert second == "tokB"
    assert {json.loads(r["body"])["model"] for r in second_chat_server.requests} == {"m-item"}


@pytest.mark.parametrize("authorization", ["tok1;tok2;tok3", "m:tok:extra;tok2"])
def test_token_groups_that_do_not_match_are_refused(chat_server, second_chat_server, tmp_path, authorization):
    # Both would send the whole value, the other server's token in it.
    ini = two_server_ini(chat_server, second_chat_server, authorization)
    ini["model"]["max_attempts"] = "5"
    value, out = run_client(tmp_path, ini, 'result(list(mygpt.gpt_stream(ARGS)))', args=prompts_by_server(1)[0][0])
    assert value == []
    assert chat_server.requests == [] and second_chat_server.requests == []
    assert "tok" not in out.replace("stream_", "")


@pytest.mark.parametrize("servers, authorization, header, model", [
    (1, "sk-1;x", "sk-1;x", "m-small"),          # one server: the value as configured
    (1, "m:tok", "m:tok", "m-small"),
    (2, "a,b", "a,b", "m-small"),                # one group for every server: not split
    (2, "m:tok:extra", "m:tok:extra", "m-small"),
    (2, "m-item:a,b", "a,b", "m-item"),
])
def test_token_shapes_sent_as_configured(chat_server, second_chat_server, tmp_path, servers, authorization,
                                         header, model):
    url = chat_server.url if servers == 1 else chat_server.url + "," + second_chat_server.url
    chat_server.script(completion("ok"))
    second_chat_server.script(completion("ok"))
    value, out = run_client(tmp_path, model_ini(url, model={"authorization": authorization}), """
        result([mygpt.gpt_api2("q1", "t"), mygpt.keyword_ask("q2"), mygpt.gpt_api_prompt("q3")])
    """)
    assert value == ["ok", "ok", "ok"]
    sent = chat_server.requests + second_chat_server.requests
    assert [r["headers"]["Authorization"] for r in sent] == [header] * 3
    assert [json.loads(r["body"])["model"] for r in sent] == [model] * 3


def test_one_group_serves_every_server(chat_server, second_chat_server, tmp_path):
    prompts = prompts_by_server(1)
    run_client(tmp_path, two_server_ini(chat_server, second_chat_server, "shared"), """
        for p in ARGS:
            list(mygpt.gpt_stream(p))
    """, args=prompts[0] + prompts[1])
    assert [r["headers"]["Authorization"] for r in chat_server.requests + second_chat_server.requests] == \
        ["shared", "shared"]


def test_failed_server_is_marked_and_the_call_retried(chat_server, tmp_path):
    chat_server.script(Reply(status=500), Reply(sse(["x"], done=False), broken=True), Reply(sse(["ok"])))
    value, out = run_client(tmp_path, model_ini(chat_server.url), """
        lines = list(mygpt.gpt_stream("q"))
        result([lines, mygpt.global_status_cache[%r] > 0, [r[6] for r in mydb.rows("gpt_history")]])
    """ % chat_server.url)
    lines, marked, answers = value
    assert [json.loads(line)["message"]["content"] for line in lines] == ["x", "ok"]
    assert marked and answers == ["ok"]
    assert "HTTP Error 500 %s m-small m-small 循环" % chat_server.url in out
    temperatures = [b["temperature"] for b in chat_server.bodies()]
    assert temperatures[0] == 0 and all(0 <= t < 0.9 for t in temperatures[1:])


def test_server_choice_back_off(tmp_path):
    value, out = run_client(tmp_path, "[model]\n", """
        import time
        urls = "a,b,c"
        picks = [mygpt.get_server_gpt_history("abc", urls)]
        mygpt.global_status_cache["c"] = time.time() - 299
        picks += [mygpt.get_server_gpt_history("abc", urls) for _ in range(40)]
        mygpt.global_status_cache["c"] = time.time() - 301
        picks.append(mygpt.get_server_gpt_history("abc", urls))
        parts = mygpt.get_server_gpt_history([{"type": "text"}], urls)
        result([picks[0], len({p[1] for p in picks[1:-1]}) > 1, picks[-1], mygpt.global_status_cache["c"],
                parts[0] in urls.split(",")])
    """)
    assert value == [["c", 2], True, ["c", 2], 0, True]
    assert "行号" in out  # the list prompt is reported


def test_tls_certificate_is_verified(tls_server, tmp_path):
    ini = model_ini(tls_server.url)
    ini["model"]["max_attempts"] = "1"
    value, out = run_client(tmp_path, ini, 'result(list(mygpt.gpt_stream("q")))')
    assert value == [] and tls_server.requests == []
    assert "certificate" in out.lower() or "SSL" in out


def test_task_model_file_and_test_tenant(chat_server, second_chat_server, tmp_path):
    (tmp_path / "model" / "m1").mkdir(parents=True)
    (tmp_path / "model" / "m1" / "conf.t1").write_text(json.dumps(
        {"model": "task-model", "url": second_chat_server.url, "nchunk": "3", "password": "task-pass"}))
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "conf.t1").write_text(json.dumps(
        {"model": "evil", "url": second_chat_server.url, "nchunk": 1, "password": "p"}))
    ini = model_ini(chat_server.url, test={"url": second_chat_server.url, "name": "tenant-model", "nchunk": "2",
                                           "authorization": "tenant-tok"})
    value, out = run_client(tmp_path, ini, """
        mydb.put_task("conf", {"data": {"modelid": "m1", "templateid": "t1", "user_id": 1, "corp_id": 1}})
        mydb.put_task("escape", {"data": {"modelid": "../outside", "templateid": "t1", "user_id": 1, "corp_id": 1}})
        mydb.put_task("tenant", {"data": {"modelid": "m1", "templateid": "t1", "user_id": "3", "corp_id": "3"}})
        mydb.put_task("int3", {"data": {"modelid": "none", "templateid": "t1", "user_id": 3, "corp_id": 3}})
        for task in ["conf", "escape", "tenant", "int3"]:
            list(mygpt.gpt_stream("abc" + task, task_id=task))
        result([mygpt.get_chunk("conf"), mygpt.get_chunk("escape"), mygpt.get_chunk("missing")])
    """)
    assert value == [3, 64000, 64000]
    conf, tenant = second_chat_server.requests
    assert json.loads(conf["body"])["model"] == "task-model"
    assert json.loads(conf["body"])["messages"][0]["content"] == "onf"
    assert conf["headers"]["Authorization"] == "task-pass"
    assert json.loads(tenant["body"])["model"] == "tenant-model" and tenant["headers"]["Authorization"] == "tenant-tok"
    assert [json.loads(r["body"])["model"] for r in chat_server.requests] == ["m-small", "m-small"]
    assert "task-pass" not in out and "tenant-tok" not in out


def test_chat_turn_with_history(chat_server, tmp_path):
    chat_server.script(Reply([": ping\n\n"] + sse(["A", "", "B"]) + ["data: {\"late\": 1}\n"]),
                       Reply(status=404), Reply(status=500))
    value, out = run_client(tmp_path, model_ini(chat_server.url), """
        history = []
        ctx = {"messages": [{"role": "user", "content": "hi"}]}
        make = mygpt.get_response_stream_generate_from_llama(ctx, "", "P:", None, "bot", history, "c1", None, None,
                                                             "u1", None, None, None, 2)
        lines = list(make())
        missing = list(mygpt.get_response_stream_generate_from_llama(
            {"messages": [{"role": "user", "content": "x"}]}, "", "", None, "bot", [], "c1", 0, 0, "u1", 0, 0, 0, 1)())
        broken = list(mygpt.get_response_stream_generate_from_llama(
            {"messages": [{"role": "user", "content": "x"}]}, "", "", None, "bot", [], "c1", 0, 0, "u1", 0, 0, 0, 1)())
        result([lines, history, ctx["messages"][0]["content"], missing, broken, mydb.rows("chat_history")[0][0],
                [r[6] for r in mydb.rows("gpt_history")]])
    """)
    lines, history, content, missing, broken, path, answers = value
    assert [json.loads(l) for l in lines] == [{"role": "bot", "style": "message", "message": {"content": c}}
                                              for c in ["A", "", "B"]]
    assert all(l.endswith("\n") for l in lines)
    assert history[0]["content"] == "AB" and history[0]["times"] == 2 and content == "P:\nhi"
    assert missing == ["大模型不存在，是否训练没有完成？"] and broken == ["大模型调用失败"]
    assert path == "./history/u1/c1.pkl" and answers == ["AB"]
    body = chat_server.bodies()[0]
    assert body["temperature"] == 0.7 and body["repetition_penalty"] == 1.2


def test_redis_pool_hides_its_password(redis_server, tmp_path):
    ini = {"model": {}, "redis": {"host": redis_server["host"], "port": redis_server["port"], "db": "2",
                                  "password": redis_server["password"]}}
    value, out = run_client(tmp_path, ini, """
        r = mygpt.myredis
        r.set("k", "值")
        result([repr(r), repr(mygpt.myrediscp), r.get("k").decode(), mygpt.CONFIG_WEB["db"], r.delete("k")])
    """)
    assert value[2:] == ["值", "2", 1]
    assert "db=2" in value[0] and redis_server["password"] not in value[0] + value[1] + out


def test_requests_go_through_the_configured_proxy(chat_server, tmp_path):
    proxy = chat_server.url.split("/v1/")[0]
    ini = model_ini("http://llm.invalid/v1/chat/completions", proxies={"http": proxy, "https": ""})
    value, out = run_client(tmp_path, ini, 'result([mygpt.proxies, list(mygpt.gpt_stream("q"))])')
    assert value[0] == {"http": proxy, "https": ""} and len(value[1]) == 1
    assert chat_server.requests[0]["path"] == "http://llm.invalid/v1/chat/completions"


RECEIVED = ("Authorization", "Content-Type", "Content-Length", "Cookie")


@pytest.mark.parametrize("code", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("target", ["other server", "same server", "no location"])
@pytest.mark.parametrize("streamed", [False, True], ids=["blocking", "streamed"])
def test_a_redirected_post_goes_on_as_the_hosts_client_sends_it(chat_server, second_chat_server, tmp_path, code,
                                                              target, streamed):
    """What each server receives after a redirect (method, path, body,
    credentials) is what it receives from the host's client on the same
    servers."""
    location = {"other server": [("Location", second_chat_server.url)], "same server": [("Location", "/v1/moved")],
                "no location": []}[target]
    answer = Reply(sse(["ok"])) if streamed else completion("ok")

    def received(run):
        chat_server.script(Reply(["moved"], status=code, headers=location, content_type="text/plain"), answer)
        second_chat_server.script(answer)
        run()
        return [[(r["method"], r["path"], r["body"], {k: v for k, v in r["headers"].items() if k in RECEIVED})
                 for r in server.requests] for server in (chat_server, second_chat_server)]

    call = 'list(mygpt.gpt_stream("q"))' if streamed else 'mygpt.gpt_api("q")'
    ini = model_ini(chat_server.url, model={"authorization": "Bearer tok-0123456789", "max_attempts": "1"})
    ours = received(lambda: run_client(tmp_path, ini, call))
    first = chat_server.requests[0]
    sent = {k: v for k, v in first["headers"].items() if k in ("Content-Type", "User-Agent", "Accept", "Authorization")}
    reference = received(lambda: requests.post(chat_server.url, data=first["body"], headers=sent, timeout=10))
    assert ours == reference


@pytest.fixture
def cutting_server():
    """Answers each request with a whole JSON completion whose connection
    closes before its framing ends: `/length` 10 bytes before its
    Content-Length, `/chunks` inside its chunks."""
    body = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"}}]}).encode()
    answers = {"/length": b"Content-Length: %d\r\n\r\n%s" % (len(body) + 10, body),
               "/chunks": b"Transfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n" % (len(body), body)}
    server = RawAnswerServer(lambda path: b"Content-Type: application/json\r\n" + answers[path])
    yield server.url, server.served
    server.close()


@pytest.mark.parametrize("path", ["/length", "/chunks"])
def test_an_answer_cut_short_is_never_answered(cutting_server, tmp_path, path):
    url, served = cutting_server
    value, out = run_client(tmp_path, model_ini(url + path, model={"max_attempts": "2"}), 'result(mygpt.gpt_api("q"))')
    assert value != "ok" and served
