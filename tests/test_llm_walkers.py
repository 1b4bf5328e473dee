"""mygpt walkers: gpt_walk, gpt_walk_page and gpt_itemss_page against the
local chat server."""
import json

import pytest

from fixtures_llm import *

MARK = "\t{#clear#}\t"


def ini(url, nchunk="20", **model):
    return {"model": {"name": "m", "name1m": "m-long", "url": url, "url1m": url, "retry_pause": "0.05",
                      "nchunk": nchunk, **model}, "start": {}}


def prompts(server):
    return [b["messages"][0]["content"] for b in server.bodies()]


def test_text_walk_chunk_by_chunk(chat_server, tmp_path):
    chat_server.script(Reply(sse(["[", "1", "]"])), Reply(sse(["x", "", "y"])), Reply(sse(["z"])))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result(list(mygpt.gpt_walk("a" * 20 + " " * 20 + "b" * 20 + "c" * 5, "Q?", blink=False)))
    """)
    # The document stream marks a first piece that opens no JSON as thinking.
    assert value == [MARK + "[", MARK + "1", MARK + "]", MARK + "```", "[1]",
                     MARK + "<think>x", MARK + "y", "xy", MARK + "<think>z", "z"]
    assert len(chat_server.requests) == 3  # the blank chunk is not asked


def test_text_walk_history_and_verdict_words(chat_server, tmp_path):
    chat_server.script(Reply(sse(["first"])), Reply(sse(["second ok"])), Reply(sse(["third"])))
    # A short last chunk leaves room for the history within the budget.
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="100"), """
        result([list(mygpt.gpt_walk("a" * 100 + "b" * 10, "Q", okword="ok"))])
    """)
    assert value == [["%s<think>first" % MARK, MARK + "<think>second ok", "second ok", "second ok"]]
    assert prompts(chat_server)[1] == "<历史分析>\nfirst\n</历史分析>\n<文件>\n" + "b" * 10 + "\n</文件>\nQ"
    assert len(chat_server.requests) == 2  # the verdict ended the walk


def test_text_walk_failword_and_empty_text(chat_server, tmp_path):
    chat_server.script(Reply(sse(["nothing"])))
    value, out = run_client(tmp_path, ini(chat_server.url), """
        result([list(mygpt.gpt_walk("a" * 60, "Q", failword="yes")), list(mygpt.gpt_walk("   ", "Q"))])
    """)
    walk, empty = value
    assert walk[-2:] == ["nothing", "nothing"] and len(chat_server.requests) == 1
    assert empty == ["无"]


@pytest.mark.parametrize("pieces, verdict", [
    (["ab" * 20, "c" * 10, "tail"], "--乱码--"),
    (["a,b,b,", "b,", "more"], "--重复--"),
])
def test_text_walk_watchdogs_stop_the_stream(chat_server, tmp_path, pieces, verdict):
    chat_server.script(Reply(sse(pieces), pause=0.02))
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="100"), """
        result(list(mygpt.gpt_walk("text", "Q", blink=False)))
    """)
    assert verdict in out
    assert [v for v in value if v.startswith(MARK)] == [MARK + "<think>" + pieces[0]]
    assert value[-1] == pieces[0] + pieces[1]  # the tripping piece stays in the answer, is not relayed


def test_text_walk_failures_throw_and_close(chat_server, tmp_path):
    chat_server.script(Reply(sse(["p1", "p2", "p3"])))
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="0"), """
        r = [list(mygpt.gpt_walk("text", "Q"))]
        result(r)
    """)
    assert value == [[]] and "division by zero" in out
    value, out = run_client(tmp_path, ini(chat_server.url), """
        w = mygpt.gpt_walk("text1", "Q", blink=False)
        r = [next(w), w.throw(ValueError("dropped")), list(w)]
        w2 = mygpt.gpt_walk("text2", "Q")
        next(w2); w2.close()
        r.append(next(w2, "closed"))
        w4 = mygpt.gpt_walk("text4", "Q", blink=False)
        for _ in range(4): next(w4)  # three pieces and the answer
        try:
            w4.throw(KeyError("k"))
        except StopIteration:
            r.append("ended")
        result(r)
    """)
    first, met, rest, closed, ended = value
    assert first == MARK + "<think>p1" and met == MARK + "p2"  # the throw at a piece is met by its handler
    assert rest == [MARK + "p3", "p1p2p3"] and closed == "closed" and ended == "ended"
    assert "'k'" in out and "dropped" not in out


def test_page_walk_batches_and_prompts(chat_server, tmp_path):
    chat_server.script(Reply(sse(["A"])), Reply(sse(["B"])), Reply(sse(["C"])))
    pages = ["Page 1", "content one ", "   ", "Page 2\t文件名：x.pdf", "content two", "Page 3"]
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="1000"), """
        result([list(mygpt.gpt_walk_page("f.pdf", ARGS, "Q", False, "t", 2, 12, True)),
                list(mygpt.gpt_walk_page("f.pdf", [], "Q", True, "t", 0, 0, True))])
    """, args=pages)
    walked, empty = value
    assert walked == [MARK + "A", "A", MARK + "B", "B", MARK + "C", "C"] and empty == []
    assert prompts(chat_server) == [
        "<文件>\nPage 1\t文件名：f.pdf\nPage 1\ncontent one</文件>\nQ\n/no_think",
        "<文件>\nPage 2\t文件名：x.pdf\nPage 2\t文件名：x.pdf\ncontent two</文件>\nQ\n/no_think",
        "<文件>\nPage 3\t文件名：f.pdf\nPage 3\nPage 3</文件>\nQ\n/no_think",
    ]
    assert "2 3 True" in out  # task_num and startnum 12 // 5 + 1 reach the streaming call


def test_page_walk_history_form(chat_server, tmp_path):
    chat_server.script(Reply(sse(["A"])), Reply(sse(["B"])))
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="1000"), """
        result(list(mygpt.gpt_walk_page("f", ["Page 1", "c", "Page 2", "x"], "Q", True, "t", 0, 0, False)))
    """)
    assert value == [MARK + "A", MARK + "B", "B"]
    assert prompts(chat_server)[1] == ("<历史分析记录>\nA\n</历史分析记录>\n<文件>\nPage 2\t文件名：f\nPage 2\nx"
                                       "</文件>\nQ\n/no_think")


def test_page_range_slices_and_result(chat_server, tmp_path):
    chat_server.script(completion("[1-3]"), completion("[4-5]"), completion(""))
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="1000"), """
        def outer():
            final = yield from mygpt.gpt_itemss_page("t", "c" * 1300, "问题是什么九个字呢")
            yield ("final", final)
        result(list(outer()))
    """)
    assert value == ["[1-3]", "[4-5]", "", ["final", "\n[1-3]\n[4-5]\n"]]
    sent = [m["messages"][0]["content"] for m in chat_server.bodies()]
    assert [len(s) for s in sent] == [1000, 1000, 351]  # content cut to the budget's last characters
    question_part = len("\n</内容>\n<问题>\n" + "问题是什么九个字呢") + 311
    assert "1300 1000 %d 18" % question_part in out


def test_page_range_failures(chat_server, tmp_path):
    chat_server.script(completion("[1-2]"), Reply(["<html>busy</html>"], content_type="text/html"))
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="1000"), """
        def outer():
            final = yield from mygpt.gpt_itemss_page("t", "c" * 1300, "q")
            yield ("final", final)
        result(list(outer()))
    """)
    assert value == ["[1-2]", ["final", "\n[1-2]"]]
    assert "Expecting value: line 1 column 1 (char 0) Expecting value: line 1 column 1 (char 0)" in out
    chat_server.script(completion("[7-9]"))
    value, out = run_client(tmp_path, ini(chat_server.url, nchunk="1000"), """
        g = mygpt.gpt_itemss_page("t", "d" * 1300, "q")
        r = [next(g)]
        try:
            g.throw(ValueError("stop here"))
        except StopIteration as stop:
            r.append(stop.value)
        g2 = mygpt.gpt_itemss_page("t", "e" * 1300, "q")
        r.append(next(g2))
        g2.close()
        result(r)
    """)
    assert value == ["[7-9]", "\n[7-9]", "[7-9]"]
    assert "stop here stop here" in out
    assert len(chat_server.requests) == 2  # a consumer that stops causes no further request


def test_walkers_take_only_none_before_they_start(chat_server, tmp_path):
    value, out = run_client(tmp_path, ini(chat_server.url), """
        out = []
        for seq in (mygpt.gpt_walk("t", "q"), mygpt.gpt_walk_page("f.pdf", ["Page 1"], "Q", True, "t", 0, 0, True),
                    mygpt.gpt_itemss_page("t", "content", "q")):
            try:
                seq.send(5)
            except TypeError as e:
                out.append(str(e))
            seq.close()
        result(out)
    """)
    assert value == ["can't send non-None value to a just-started generator"] * 3
    assert chat_server.requests == []
