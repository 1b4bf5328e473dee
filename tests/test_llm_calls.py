"""mygpt: the streamed call gpt_stream and the blocking gpt_api / gpt_api2
against the local chat server."""
import json
import time

import pytest

from fixtures_llm import *


def ini(url, analysis=None, **model):
    sections = {"model": {"name": "m-small", "name1m": "m-long", "url": url, "url1m": url, "retry_pause": "0.05",
                          **model}, "start": {}}
    if analysis is not None:
        sections["start"]["analysis"] = analysis
    return sections


def contents(lines):
    return [json.loads(line)["message"]["content"] for line in lines]


def data_line(piece):
    return "data: " + json.dumps({"choices": [{"delta": {"content": piece}}]}, ensure_ascii=False) + "\n\n"


def test_pieces_split_at_awkward_places(chat_server, tmp_path):
    text = data_line("中文") + data_line("\\u4e") + data_line("2d") + data_line("好") + data_line("x\\y")
    raw = text.encode()
    cut = raw.index("文".encode()) + 1  # inside a multi-byte character
    chat_server.script(Reply([raw[:cut], raw[cut:cut + 7], raw[cut + 7:]], pause=0.05))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result([list(mygpt.gpt_stream("q1")), [r[6] for r in mydb.rows("gpt_history")]])
    """)
    lines, answers = value
    assert contents(lines) == ["中文", "中好", "x\\y"]  # the hold open at the end is emitted
    assert lines[0] == '{"model": "", "message": {"role": "assistant", "content": "\\u4e2d\\u6587"}, "done": false}'
    assert answers == ["中文中好x\\y"]


def test_reading_marks_and_end_marks(chat_server, tmp_path):
    chat_server.script(
        Reply(sse(["好的", "}", "```", "json", "{"]) + [data_line("after")]),
        Reply([data_line("A"), "\n", ": keep-alive\n", data_line("B").replace('}]}', '}], "done": true}'),
               data_line("never")]),
        Reply(sse(["C"], finish="stop") + [data_line("never")]))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result([list(mygpt.gpt_stream("q1", bnothink=False)), list(mygpt.gpt_stream("q2")),
                list(mygpt.gpt_stream("q3"))])
    """)
    marks, done, stop = value
    assert contents(marks) == ["<think>好的", "}", "\n```", "json", "\n{"]
    assert contents(done) == ["A", "B"] and contents(stop) == ["C"]


def test_usage_quality_retry_and_records(chat_server, tmp_path):
    rejected = '{"answer": 1, "quality": 0}'
    chat_server.script(Reply(sse([rejected], usage={"prompt_tokens": 5, "completion_tokens": 6})),
                       Reply(sse(["good"], usage={"prompt_tokens": 12, "completion_tokens": 34})))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        lines = list(mygpt.gpt_stream("question"))
        result([lines, mydb.rows("gpt_history"), mydb.rows("gpt_cache"), mydb.rows("stream_debug")[-1][3]])
    """)
    lines, history, cache, debug = value
    assert contents(lines) == [rejected, "good"]
    assert [(h[6], h[9], h[10]) for h in history] == [("good", 12, 34)]
    assert [c[5] for c in cache] == ["good"]
    retried = chat_server.bodies()[1]["messages"][0]["content"]
    assert retried == "禁止返回这种\n<质量极低的回答>\n" + rejected + "\n</质量极低的回答>\nquestion"
    assert "\n输出12\ngood\n输入12\n" in debug


def test_stream_mode_returns_only_the_accepted_answer(chat_server, tmp_path):
    chat_server.script(Reply(sse(['{"quality": 0}'])), Reply(sse(["<think>r</think>", "final"])))
    value, out = run_client(tmp_path, ini(chat_server.url, analysis="stream"),
                            'result(mygpt.gpt_api2("q", "t1"))')
    assert value == "<think>r</think>final"


def test_blocking_answers(chat_server, tmp_path):
    chat_server.script(completion("<think>r</think>T", usage={"prompt_tokens": 12}),
                       completion("A</think>B</think>C"), completion("</think>X"), completion("raw"))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        answers = [mygpt.gpt_api2("q1", "t"), mygpt.gpt_api("q2"), mygpt.gpt_api("q3")]
        q = [{"role": "user", "content": "list"}]
        answers.append(mygpt.gpt_api(q))
        answers.append(mygpt.gpt_api2("q1", "t"))
        result([answers, [(h[5] == "", h[6], h[9], h[10]) for h in mydb.rows("gpt_history")]])
    """)
    answers, history = value
    assert answers[:3] == ["T", "B", "</think>X"]
    assert json.loads(answers[3])["choices"][0]["message"]["content"] == "raw"
    assert answers[4] == "T"  # from the cache
    assert history[0] == [False, "<think>r</think>T", 12, 0] and history[-1] == [True, "<think>r</think>T", 0, 0]
    body = chat_server.bodies()[0]
    assert list(body)[:11] == ["model", "stream", "do_sample", "max_tokens", "temperature", "top_k", "top_p",
                               "repetition_penalty", "no_repeat_ngram_size", "presence_penalty", "messages"]
    assert body["stream"] is False and body["repetition_penalty"] == 1.25 and body["max_tokens"] == 2048


def test_blocking_retries_then_answers(chat_server, tmp_path):
    chat_server.script(Reply(status=500), Reply([], content_type="application/json"), completion("fine"))
    value, out = run_client(tmp_path, ini(chat_server.url), 'result(mygpt.gpt_api2("q", "t"))')
    assert value == "fine"
    assert "HTTP Error 500 " + chat_server.url in out and "HTTP Empty 200 " + chat_server.url in out
    assert len(chat_server.requests) == 3


@pytest.mark.parametrize("setup, code", [
    ({}, 'result(mygpt.gpt_api("q", ntimeout=10))'),                     # the Part's one-shot time-out value
    ({"max_attempts": "2"}, 'result(mygpt.gpt_api2("q", "t"))'),         # the attempt bound
    ({"max_attempts": "50", "name1m": None}, 'result(mygpt.gpt_api2("q", "t"))'),  # a missing key: no retry
])
def test_blocking_failures_end_with_the_empty_text(tmp_path, setup, code):
    sections = ini("http://127.0.0.1:9/v1", **{k: v for k, v in setup.items() if v is not None})
    for key in [k for k, v in setup.items() if v is None]:
        del sections["model"][key]
    value, out = run_client(tmp_path, sections, code)
    assert value == ""


def test_cancelled_task_ends_the_stream(chat_server, tmp_path):
    chat_server.script(Reply(sse(["p%d" % i for i in range(30)]), pause=0.05))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        mydb.put_task("t9", {})
        lines = []
        for line in mygpt.gpt_stream("q", task_id="t9"):
            lines.append(line)
            if len(lines) == 2:
                mydb.cancel_task("t9")
        result([len(lines), mydb.rows("gpt_history"), mydb.rows("gpt_cache")])
    """)
    assert value == [2, [], []]


def test_closing_the_sequence_closes_the_transfer(chat_server, tmp_path):
    chat_server.script(Reply(sse(["p%d" % i for i in range(200)]), pause=0.02))
    run_client(tmp_path, ini(chat_server.url), """
        seq = mygpt.gpt_stream("q")
        next(seq)
        seq.close()
        import time
        time.sleep(0.5)
    """)
    for _ in range(100):
        if chat_server.aborted:
            break
        time.sleep(0.05)
    assert chat_server.aborted == 1


def test_concurrent_blocking_calls(chat_server, tmp_path):
    answer = completion("ok")
    answer.delay = 0.5
    chat_server.script(answer)
    value, out = run_client(tmp_path, ini(chat_server.url), """
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(32) as pool:
            answers = list(pool.map(lambda i: mygpt.gpt_api2("question %d" % i, "t"), range(32)))
        result(answers)
    """)
    assert value == ["ok"] * 32
    assert chat_server.peak == 32


def test_image_question(chat_server, tmp_path):
    from PIL import Image
    import base64
    import io
    import numpy as np
    rng = np.random.default_rng(7)
    Image.fromarray(rng.integers(0, 255, (2000, 3000, 3), dtype=np.uint8)).save(tmp_path / "big.png")
    rgba = np.zeros((10, 20, 4), dtype=np.uint8)
    rgba[:, :10] = [255, 0, 0, 255]  # left half opaque red, right half transparent
    Image.fromarray(rgba, "RGBA").save(tmp_path / "alpha.png")
    (tmp_path / "secret.txt").write_text("x")
    chat_server.script(completion("a picture"))
    (tmp_path / "work").mkdir()
    value, out = run_client(tmp_path / "work", ini(chat_server.url), """
        answers = [mygpt.gpt_img("t", "what?", ARGS + "/big.png"), mygpt.gpt_img("t", "alpha?", ARGS + "/alpha.png")]
        try:
            mygpt.gpt_img("t", "q", "../secret.txt")
            answers.append("accepted")
        except ValueError as e:
            answers.append("refused")
        import os
        result([answers, os.listdir("tmp") if os.path.isdir("tmp") else []])
    """, args=str(tmp_path))
    answers, leftovers = value
    assert answers == ["a picture", "a picture", "refused"] and leftovers == []
    assert (tmp_path / "secret.txt").exists()
    images = []
    for body in chat_server.bodies():
        text, image = body["messages"][0]["content"]
        assert image["image_url"]["url"].startswith("data:image/jpeg;base64,")
        images.append(Image.open(io.BytesIO(base64.b64decode(image["image_url"]["url"].split(",", 1)[1]))))
    assert images[0].size == (1280, 853) and images[0].format == "JPEG"
    assert images[1].mode == "RGB" and images[1].getpixel((15, 5)) >= (250, 250, 250)


def test_question_about_a_document(chat_server, tmp_path):
    question = "Q\nPage 1\nHello world\nPage 2\nfoo bar"
    rejected = '{"quality": 0}'
    chat_server.script(Reply(sse([rejected])),
                       Reply(sse([" 好的", " world", "\n", "- x"], done=False)
                             + [data_line("X").replace('}}]}', '}, "finish_reason": "stop"}]}'), data_line("Y"),
                                data_line("never")]))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        lines = list(mygpt.gpt_stream_json("H", "D", ARGS, top_k=5, task_id="t"))
        result([lines, [(h[6], h[5] != "") for h in mydb.rows("gpt_history")]])
    """, args=question)
    lines, history = value
    assert contents(lines) == [rejected, "<think>好的", " world", "\n", "- x", "X", "Y"]
    assert [h[0] for h in history] == [rejected, "<think>好的 world\n- xXY"]
    first, second = chat_server.bodies()
    assert list(first)[:12] == ["model", "stream", "stream_options", "do_sample", "temperature", "top_k", "top_p",
                                "no_repeat_ngram_size", "repetition_penalty", "presence_penalty", "max_tokens",
                                "messages"]
    assert first["top_k"] == 1 and first["max_tokens"] == 2048 and first["temperature"] == 0
    assert first["messages"][0]["content"] == "<历史分析>\nH\n</历史分析>\n<文件>\nD\n</文件>\n" + question
    assert second["temperature"] == 0.6
    begin = [l for l in out.splitlines() if " BEGIN " in l]
    end = [l for l in out.splitlines() if " END " in l]
    assert begin and begin[0].endswith("BEGIN 0 0 35 Page1HelloworldPage2 ...... Page2foobar")
    assert end and end[0].endswith("END 0 0 %s m-small 35 Page1HelloworldPage2 ...... Page2foobar" % chat_server.url)


def test_question_about_a_document_raises_setup_errors(tmp_path):
    value, out = run_client(tmp_path, ini("http://127.0.0.1:9/v1"), """
        try:
            list(mygpt.gpt_stream_json("H", 5, "Q"))
            result("no error")
        except TypeError:
            result("raised")
    """)
    assert value == "raised"
