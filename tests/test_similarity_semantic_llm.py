"""The LLM similarity request against the tests' chat-completion server,
answer parsing, item validation and the LLM-judged search."""
import json
import urllib.error

import pytest

import similarity_semantic_oracle as oracle
from fixtures_llm import Reply, ca_tls_server, chat_server, completion, run_interrupted, tls_server  # noqa: F401
from fixtures_similarity import *  # noqa: F401,F403

PAGE1 = {"page": 3, "start": 0, "end": 10, "content": "第一页的内容"}
PAGE2 = {"page": 7, "start": 0, "end": 10, "content": "第二页 内容\n\"引号\""}
ITEMS = [{"file1_text": "a", "file2_text": "b", "score": 0.9, "similarity_type": "x", "reason": "r"}]
PREFIX = "LLM 语义查重请求失败: "

# Keys long enough that a text of another test run in the same process never holds
# one: a call registers its key with the secret mask for the life of the process.
KEY = "sk-test-7f3a9c51"
KEY2 = "sk-test-env-2b8d64"


@pytest.fixture(autouse=True)
def no_llm_environment(monkeypatch):
    for name in ("LLM_API_URL", "LLM_API_KEY", "LLM_MODEL"):
        monkeypatch.delenv(name, raising=False)


def test_prompt(vs):
    prompt = vs.build_llm_similarity_prompt(PAGE1, PAGE2)
    assert prompt.startswith("你是投标文件相似内容审查助手。请比较两个 OCR 后的页面文本，找出语义相似但表述可能不同的句子或段落。\n要求：\n1. ")
    assert "\n5. 只返回 JSON 数组，不要返回 Markdown，不要解释。\nJSON 字段：file1_text, file2_text, score, similarity_type, reason。\n\n文件1第3页：\n" in prompt
    assert prompt.endswith("第一页的内容\n\n文件2第7页：\n" + PAGE2["content"])
    with pytest.raises(KeyError):
        vs.build_llm_similarity_prompt({"page": 1}, PAGE2)


@pytest.mark.parametrize("answer, expected", [
    ("```json\n[1, 2]\n```", [1, 2]),
    ("``` [3]```", [3]),
    ("好的，结果如下：[{\"a\": 1}] 以上。", [{"a": 1}]),
    ('{"a": 1}', []), ("null", []), ("", []), ("] then [", []), ("[1] and [2]", []), ("[1, 2", []),
    ("```JSON\n[1]\n```", [1]),  # only the lower-case word goes with the fence; the brackets still hold
    ("[1]\n```", [1]),
    ("  [\"字\"]  ", ["字"]),
])
def test_extract_json_array(vs, answer, expected):
    assert vs.extract_json_array(answer) == expected


def test_extract_json_array_needs_text(vs):
    with pytest.raises(AttributeError):
        vs.extract_json_array(None)


def test_request_body_headers_and_answer(vs, chat_server):
    chat_server.script(completion(json.dumps(ITEMS)))
    got = vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=chat_server.url, api_key=KEY, model="m1",
                                     max_tokens=100, temperature=0.5, top_p=1)
    assert got == ITEMS
    request = chat_server.requests[0]
    assert request["path"] == "/v1/chat/completions"
    headers = request["headers"]
    assert headers["Authorization"] == "Bearer " + KEY and headers["Content-Type"] == "application/json"
    assert headers["Accept"] == "*/*" and headers["User-Agent"]
    # The four headers of the request and what HTTP itself needs, nothing more.
    assert sorted(name.lower() for name in headers) == ["accept", "authorization", "content-length", "content-type",
                                                        "host", "user-agent"]
    payload = {"model": "m1", "messages": [
        {"role": "system", "content": "请始终使用简体中文回答，代码注释和解释也使用中文。"},
        {"role": "user", "content": vs.build_llm_similarity_prompt(PAGE1, PAGE2)}],
        "max_tokens": 100, "temperature": 0.5, "top_p": 1, "presence_penalty": 1.5,
        "chat_template_kwargs": {"enable_thinking": False}, "stream": False}
    assert request["body"] == json.dumps(payload, ensure_ascii=False).encode("utf-8")


def test_environment_and_default_model(vs, chat_server, monkeypatch):
    monkeypatch.setenv("LLM_API_URL", chat_server.url)
    monkeypatch.setenv("LLM_API_KEY", KEY2)
    chat_server.script(completion("[]"))
    assert vs.call_llm_similarity_api(PAGE1, PAGE2, api_url="", api_key="") == []
    body = json.loads(chat_server.requests[0]["body"])
    assert body["model"] == "qwen3.6_27b_fp16" and chat_server.requests[0]["headers"]["Authorization"] == "Bearer " + KEY2
    monkeypatch.setenv("LLM_MODEL", "")
    vs.call_llm_similarity_api(PAGE1, PAGE2)
    assert json.loads(chat_server.requests[-1]["body"])["model"] == ""


def test_missing_endpoint_or_key_sends_nothing(vs, chat_server):
    with pytest.raises(ValueError, match="^启用 LLM 语义查重时必须提供 llm_api_url/llm_api_key 或设置 LLM_API_URL/LLM_API_KEY$"):
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=chat_server.url)
    assert chat_server.requests == []


@pytest.mark.parametrize("reply, cause, text", [
    (Reply(["oops"], status=500, content_type="text/plain"), urllib.error.HTTPError, "HTTP Error 500: Internal Server Error"),
    (Reply(["not json"], content_type="application/json"), json.JSONDecodeError, "Expecting value: line 1 column 1 (char 0)"),
    (Reply([json.dumps({"choices": []})], delay=3, content_type="application/json"), TimeoutError, "timed out"),
])
def test_request_failures(vs, chat_server, reply, cause, text):
    chat_server.script(reply)
    with pytest.raises(RuntimeError) as info:
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=chat_server.url, api_key=KEY, timeout=1)
    assert str(info.value) == PREFIX + text
    assert type(info.value.__cause__) is cause
    if cause is urllib.error.HTTPError:
        assert info.value.__cause__.code == 500 and info.value.__cause__.read() == b"oops"


def test_connection_and_certificate_failures(vs, tls_server):
    with pytest.raises(RuntimeError) as info:
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=tls_server.url, api_key=KEY)
    assert type(info.value.__cause__) is urllib.error.URLError
    closed = tls_server.url.replace("https", "http").rsplit(":", 1)[0] + ":1/v1"
    with pytest.raises(RuntimeError) as info:
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=closed, api_key=KEY)
    assert str(info.value) == PREFIX + "<urlopen error [Errno 111] Connection refused>"
    with pytest.raises(ValueError, match="unknown url type"):
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url="no-scheme", api_key=KEY)
    with pytest.raises(RuntimeError, match="unknown url type: ftp"):
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url="ftp://127.0.0.1/x", api_key=KEY)


def test_certificate_authority_of_the_host_environment(vs, ca_tls_server, monkeypatch):
    server, ca_file = ca_tls_server
    server.script(completion("[]"))
    # A refused connect first: the next failure is reported as its own.
    with pytest.raises(RuntimeError, match="Connection refused"):
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url="http://127.0.0.1:1/v1", api_key=KEY)
    with pytest.raises(RuntimeError, match="certificate"):
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=server.url, api_key=KEY)
    monkeypatch.setenv("SSL_CERT_FILE", ca_file)
    assert vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=server.url, api_key=KEY) == []
    assert len(server.requests) == 1


@pytest.mark.parametrize("key, url", [
    (KEY + "\r\nX-Injected: yes", "CHAT"),          # a key holding a header line
    (KEY, "gopher://127.0.0.1:PORT/x"),
    (KEY, "dict://127.0.0.1:PORT/x"),
    (KEY, "telnet://127.0.0.1:PORT/x"),
])
def test_request_sends_no_injected_header_and_no_other_scheme(vs, chat_server, key, url):
    import socket
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(0.2)
        url = url.replace("CHAT", chat_server.url).replace("PORT", str(listener.getsockname()[1]))
        with pytest.raises((ValueError, RuntimeError)) as info:
            vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=url, api_key=key)
        with pytest.raises(socket.timeout):
            listener.accept()  # nothing reached the port
    assert "X-Injected" not in str(info.value)
    assert chat_server.requests == []


@pytest.mark.parametrize("call", [
    'vexto_similarity.call_llm_similarity_api(page, page, api_url=url, api_key="sk-test-7f3a9c51", timeout=30)',
    'vexto_similarity.find_llm_semantic_matches(text1, text2, api_url=url, api_key="sk-test-7f3a9c51", timeout=30)',
])
def test_ctrl_c_during_the_request(chat_server, tmp_path, call):
    late = completion("[]")
    late.delay = 20
    chat_server.script(late)
    call = "import vexto_similarity; url, text1, text2 = ARGS; page = {'page': 1, 'content': 'x'}; " + call
    value = run_interrupted(tmp_path, "[start]\n", call, args=[chat_server.url, TEXT1, TEXT2])
    assert value == ["interrupted", True]


def test_url_is_unwrapped_as_the_host_client_does(vs, chat_server):
    chat_server.script(completion("[]"))
    assert vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=" <URL:%s> \n" % chat_server.url, api_key=KEY) == []
    assert len(chat_server.requests) == 1


@pytest.mark.parametrize("body, error", [
    (b"\xff\xfe not utf-8", UnicodeDecodeError),
    (json.dumps({"choices": []}).encode(), IndexError),
    (json.dumps([1]).encode(), AttributeError),
    (json.dumps({"choices": [{"message": {"content": None}}]}).encode(), AttributeError),
])
def test_answer_shape_errors_reach_the_caller(vs, chat_server, body, error):
    chat_server.script(Reply([body], content_type="application/json"))
    with pytest.raises(error):
        vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=chat_server.url, api_key=KEY)


def test_answer_without_choices_is_empty(vs, chat_server):
    chat_server.script(Reply([json.dumps({"id": 1})], content_type="application/json"))
    assert vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=chat_server.url, api_key=KEY) == []
    chat_server.script(completion("```json\n" + json.dumps(ITEMS, ensure_ascii=False) + "\n```"))
    assert vs.call_llm_similarity_api(PAGE1, PAGE2, api_url=chat_server.url, api_key=KEY) == ITEMS


# Two documents whose pages share reworded passages; the model names one
# fragment of each page pair.
SHARED = "我方设立专门的质量管理团队负责本项目安装调试工作确保满足招标文件要求"
OTHER = "投标人应当按照采购文件规定提交全部资料并由专人负责后续服务事项"


def paged(*bodies):
    return "".join("Page %d\n%s\n" % (n, body) for n, body in enumerate(bodies, 1))


TEXT1 = paged(SHARED + "。其余内容甲", OTHER + "。其余内容乙", SHARED + OTHER)
TEXT2 = paged("其它开头。" + SHARED, "其他 " + OTHER[:10] + "\n" + OTHER[10:], OTHER + SHARED)


def item(text1, text2, score=0.9, **extra):
    return dict({"file1_text": text1, "file2_text": text2, "score": score}, **extra)


PAGE_A = {"page": 1, "start": 10, "end": 60, "content": "前言 " + SHARED + " 工期30天"}
PAGE_B = {"page": 2, "start": 500, "end": 560, "content": "其它" + SHARED[:20] + "\n" + SHARED[20:] + " 工期30天"}


@pytest.mark.parametrize("it, accepted", [
    (item(SHARED, SHARED, 0.75), True),
    (item(SHARED, SHARED, 0.7499), False),
    (item(SHARED, SHARED, "0.9"), True),
    (item(SHARED, SHARED, "high"), False),
    ({"file1_text": SHARED, "file2_text": SHARED}, False),
    (item(SHARED, SHARED, None), False),
    (item(SHARED, SHARED, True), True),
    (item(SHARED[:19], SHARED[:19]), False),
    (item(SHARED[:20], SHARED[:20]), True),
    (item(SHARED + " 工期30天", SHARED + " 工期30天"), True),
    (item(SHARED + " 工期30天", SHARED[:30]), False),  # a number on one side only
    (item("改写过的" + SHARED, SHARED), False),
    (item(None, SHARED), False),
])
def test_validation(vs, it, accepted):
    validated = vs.validate_llm_similarity_item(it, PAGE_A, PAGE_B)
    assert (validated is not None) == accepted
    if validated:
        assert list(validated) == ["score", "numeric_consistency", "position_file1", "position_file2", "content",
                                   "content_file2", "similarity_type", "reason"]
        assert type(validated["score"]) is float and validated["numeric_consistency"] == 1.0
        s, e = validated["position_file1"]["start"], validated["position_file1"]["end"]
        assert PAGE_A["content"][s - 10:e - 10] == validated["content"]
        assert validated["similarity_type"] == "llm_semantic" and validated["reason"] == ""


def test_validation_rejects_differing_numbers(vs):
    a = dict(PAGE_A, content=SHARED + "工期30天")
    b = dict(PAGE_B, content=SHARED + "工期60天")
    assert vs.validate_llm_similarity_item(item(a["content"], b["content"]), a, b) is None


def test_search_with_the_built_in_request(vs, chat_server, capsys):
    pairs = oracle.find_similar_page_pairs(TEXT1, TEXT2)
    assert len(pairs) >= 3
    answers = [completion(json.dumps([item(SHARED, SHARED, 0.91, similarity_type="改写", reason="同义")],
                                     ensure_ascii=False)),
               Reply(["boom"], status=500, content_type="text/plain"),
               completion(json.dumps([item(OTHER, OTHER, 0.8)], ensure_ascii=False)),
               completion("[]")]
    chat_server.script(*answers)
    found = vs.find_llm_semantic_matches(TEXT1, TEXT2, api_url=chat_server.url, api_key=KEY, timeout=5)
    assert len(chat_server.requests) == len(pairs[:20])
    out = capsys.readouterr().out
    p = pairs[1]
    assert ("LLM 页面语义查重失败：file1第%d页/file2第%d页，错误: %sHTTP Error 500: Internal Server Error"
            % (p["page_file1"], p["page_file2"], PREFIX)) in out
    assert found and all(r["match_type"] == "llm_semantic" and r["numeric_consistency"] == 1.0 for r in found)
    first = found[0]
    assert list(first) == ["page_file1", "page_file2", "length", "position_file1", "position_file2",
                           "content_preview", "content", "content_file2", "content_preview_file2", "match_type",
                           "semantic_score", "numeric_consistency", "page_score", "llm_similarity_type", "llm_reason"]
    assert TEXT1[first["position_file1"]["start"]:first["position_file1"]["end"]] == first["content"]
    assert TEXT2[first["position_file2"]["start"]:first["position_file2"]["end"]] == first["content_file2"]


def test_search_limits_and_errors(vs, chat_server, capsys):
    assert vs.find_llm_semantic_matches(TEXT1, TEXT2, max_llm_page_pairs=0) == []
    assert vs.find_llm_semantic_matches(TEXT1, TEXT2, page_threshold=2.0) == []
    with pytest.raises(ValueError, match="启用 LLM 语义查重"):
        vs.find_llm_semantic_matches(TEXT1, TEXT2)
    chat_server.script(completion("[]"))
    assert vs.find_llm_semantic_matches(TEXT1, TEXT2, api_url=chat_server.url, api_key=KEY, bogus=1) == []
    assert chat_server.requests == []
    assert "call_llm_similarity_api() got an unexpected keyword argument 'bogus'" in capsys.readouterr().out


def test_undecodable_answer_ends_the_search(vs, chat_server, capsys):
    # A body that is not UTF-8 is one of the host's ValueError kinds: it is
    # raised again and no further pair is asked.
    chat_server.script(Reply([b"\xff bad"], content_type="application/json"), completion("[]"))
    with pytest.raises(UnicodeDecodeError, match="can't decode byte 0xff"):
        vs.find_llm_semantic_matches(TEXT1, TEXT2, api_url=chat_server.url, api_key=KEY, max_llm_page_pairs=2)
    assert len(chat_server.requests) == 1
    assert "LLM 页面语义查重失败" not in capsys.readouterr().out


def test_search_with_a_host_client(vs, capsys):
    calls = []

    def client(page1, page2, **kwargs):
        calls.append((page1["page"], page2["page"], kwargs))
        if len(calls) == 2:
            raise RuntimeError("client down")
        return iter([item(SHARED, SHARED), item(SHARED[:25], SHARED[:25]), {"score": 0.1}])

    found = vs.find_llm_semantic_matches(TEXT1, TEXT2, llm_client=client, max_llm_page_pairs=3, flavour="x")
    assert [c[2] for c in calls] == [{"flavour": "x"}] * 3
    assert "错误: client down" in capsys.readouterr().out
    # The two overlapping fragments of a pair were both offered; the
    # de-duplication keeps one per span.
    assert len({(r["position_file1"]["start"], r["position_file1"]["end"]) for r in found}) == len(found)

    def refusing(page1, page2):
        raise ValueError("no")

    with pytest.raises(ValueError, match="^no$"):
        vs.find_llm_semantic_matches(TEXT1, TEXT2, llm_client=refusing)
    with pytest.raises(AttributeError):
        vs.find_llm_semantic_matches(TEXT1, TEXT2, llm_client=lambda a, b: [["not a dict"]])


def test_existing_matches_skip_covered_fragments(vs):
    def client(page1, page2):
        return [item(SHARED, SHARED)]

    found = vs.find_llm_semantic_matches(TEXT1, TEXT2, llm_client=client)
    assert found
    span1, span2 = found[0]["position_file1"], found[0]["position_file2"]
    for existing in ([{"position_file1": dict(span1)}], [{"position_file2": {"start": 0, "end": span2["end"]}}]):
        again = vs.find_llm_semantic_matches(TEXT1, TEXT2, existing, llm_client=client)
        assert (span1, span2) not in [(r["position_file1"], r["position_file2"]) for r in again]


def test_previews_of_long_fragments(vs):
    body = ("质量管理团队专人负责安装调试售后服务工作确保满足招标文件要求" * 6)
    text = "Page 1\n" + body + "\n"
    for n, size in ((100, 100), (101, 103)):
        found = vs.find_llm_semantic_matches(text, text, llm_client=lambda a, b: [item(body[:n], body[:n])])
        assert len(found[0]["content_preview"]) == size and found[0]["content_preview_file2"] == found[0]["content_preview"]
        assert found[0]["position_file1"] is not None
