"""vexto_page's keyword locators, locator adapters and page pickup, against
a chat server that answers by prompt (and a real Redis for the progress
counters)."""
import json
import re
import textwrap
import threading

import pytest

from fixtures_llm import redis_server, run_client  # noqa: F401
from fixtures_page import drain, page_ini, prompt_server  # noqa: F401

QQ = '{"factorName": "工期", "result": 1}'
DOC = ("封面\nPage 1\n本项目 工期 要求为九十天。\n其它内容\nPage 2\n质量要求：合格品。\n引用见 Page 9 的说明 工期要求为九十天\n"
       "Page 3\n付款A(B)C方式\n投标文件x\n工期的要求和说明")
COMPACT = "dab3bd00-c9b4-11ef-a7bc-0242ac110002"
ELEMENT = "d7bce953-c9b9-11ef-a7bc-0242ac110002"


def ini(server, nchunk=64000, redis=None):
    return page_ini(server.url, nchunk, redis)


def test_text_keywords_search_each_chunk_where_its_lines_are(prompt_server, tmp_path):
    # small chunks; every chunk is answered with phrases of page 1 and page 3
    def answer(p):
        return "工期要求为九十天,付款A(B)C，工期要求说明,ab"
    prompt_server.answer = answer
    items, stop, out = drain(tmp_path, ini(prompt_server, 250), "vexto_page.get_ok1_word('t', 'f.pdf', D, '', '', Q)",
                             "D, Q = %r, %r\n" % (DOC, QQ))
    prompts = prompt_server.prompts
    assert len(prompts) >= 2 and len(items) == len(prompts) + 1
    # a chunk closes before the line that would take its prompt over the budget
    assert all(len(p) <= 250 and p.startswith("你一个是招标文件评审专家，<内容>\n") for p in prompts)
    assert "\t文件名：f.pdf\nPage 1\n本项目 工期" in prompts[0]
    assert prompts[0].endswith("\n</问题>\n请根据问题在内容中进行查找，在正文中抽取到到可以用于定位的与问题相关的实体原文或关键词原文，没有返回无"
                               "（原文连续5-20个无标点文字），返回1-3个（逗号分割，不修改，不思考，不校验，不分析，不解释，不废话，不重复，"
                               "不解析错误，直接返回原始文字）")
    final = items[-1]
    assert final.startswith(",,[") and stop == final[1:]
    # the phrase of page 1 is found on page 1 (white space allowed between its characters); the page-3 chunk
    # finds its phrases on page 3, never under an empty page; "Page 9" inside a line is text of page 2
    pages = [i.split(",") for i in items[:-1]]
    assert not any(i.startswith(",") for i in items[:-1])
    # each chunk is searched where its lines are: the first chunk holds page 1, the last one page 3
    assert "1" in pages[0] and "3" not in pages[0] and "3" in pages[-1] and "1" not in pages[-1]
    assert ",{付款A(B)C,1}" in final                       # literal, which the pattern cannot match
    assert "分块 W+ f.pdf nchunk 250 head 18 qqq" in out or "分块 W% f.pdf nchunk 250" in out
    assert re.search(r"分块 Ww?5?e \d+ Page 3\t文件名：f\.pdf chunk 250 pss \d+ haed 18 question \d+ \[all: %d 237 \d+ "
                     r"important!\]" % len(DOC), out)


@pytest.mark.parametrize("qq, answer, want", [
    ("plain text without a factor", "x", [","]),
    (QQ, "无", ["", ",,[无]"]),
    (QQ, "", ["", ",,[]"]),
])
def test_text_keywords_edges(prompt_server, tmp_path, qq, answer, want):
    prompt_server.answer = lambda p: answer
    items, stop, _ = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok1_word('t', 'f', D, '', '', Q)",
                           "D, Q = %r, %r\n" % (DOC, qq))
    assert items == want and stop == want[-1][1:]
    assert len(prompt_server.prompts) == (0 if want == [","] else 1)


def test_question_keywords_scan_slices_without_more_questions(prompt_server, tmp_path):
    prompt_server.answer = lambda p: "工期要求为九十天，质量 要求 ,投标 文件x,ab"
    block = ("\n<问题>\n" + json.dumps(QQ, ensure_ascii=False)[json.dumps(QQ, ensure_ascii=False).find("factorName"):]
             [:json.dumps(QQ, ensure_ascii=False)[json.dumps(QQ, ensure_ascii=False).find("factorName"):].find("result") + 1])
    length = 40
    nchunk = length + 14 + len(block) + 144
    items, stop, out = drain(tmp_path, ini(prompt_server, nchunk), "vexto_page.get_ok2_word('t', 'f', D, '', '', Q)",
                             "D, Q = %r, %r\n" % (DOC, QQ))
    assert len(prompt_server.prompts) == 1
    prompt = prompt_server.prompts[0]
    assert prompt.startswith("你一个是招投标文件评审专家，\n\n<问题>\nfactorName")
    assert prompt.endswith("返回3-10个（逗号分割，不修改，不思考，不校验，不分析，不解释，不废话，不重复）")
    slice_length = nchunk - (len(prompt) - len("你一个是招投标文件评审专家，\n")) - 14
    assert len(items) == len(DOC) // slice_length + 2
    # no slice item starts with a comma: text after a slice edge stays under the page of the marker before it
    assert not any(i.startswith(",") for i in items[:-1])
    found = ",".join(i for i in items[:-1] if i).split(",")
    assert "1" in found and "3" in found
    assert ",{投标 文件x,0.99}" in items[-1] and items[-1].startswith(",,[工期要求为九十天")
    assert stop == items[-1][1:]


def test_question_keyword_report_scores(prompt_server, tmp_path):
    prompt_server.answer = lambda p: "工期要求说明,A(B)C方式,投标 文件x,甲乙丙丁"
    doc = "Page 1\n工期的要求和说明\nPage 2\nA(B)C方式\nPage 3\n投标文件x\nPage 4\n甲乙丙丁"
    value, _ = run_client(tmp_path, ini(prompt_server), """
        import vexto_page as v
        items = list(v.get_ok2_word("t", "f", ARGS, "", "", '{"factorName": "a", "result": 1}'))
        _, score, best = v.is_approximately_contained("工期要求说明", "\\n工期的要求和说明", 0.9)
        result([items, score, best])
    """, args=doc)
    items, score, best = value
    assert round(score, 2) > 0.9
    shown = "1" if score == 1 and isinstance(score, int) else repr(round(score, 2))
    assert items == ["1,2,3,4", ",,[工期要求说明,A(B)C方式,投标 文件x,甲乙丙丁],{%s,%s},{A(B)C方式,1},{投标 文件x,0.99}"
                     % (best, shown)]


def test_question_keywords_with_an_invalid_pattern_still_end_with_the_report(prompt_server, tmp_path):
    prompt_server.answer = lambda p: "工期[要求"
    items, stop, out = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok2_word('t', 'f', D, '', '', Q)",
                             "D, Q = %r, %r\n" % (DOC, QQ))
    assert items == [",,[工期[要求]"] and "行号" in out


def test_remove_punctuation_ends(tmp_path):
    value, _ = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), """
        import vexto_page as v
        result([v.remove_punctuation_ends_precise(t) for t in [" 《招标文件》。", "A，B", "、招标", "\\u3000!!x~y?\\n", "。。"]])
    """)
    assert value == ["招标文件", "A，B", "、招标", "x~y", ""]


ADAPTER_SETUP = """
import vexto_page
calls = []
def fake(*items):
    def locator(*args):
        calls.append(list(args[5:]))
        return iter(items)
    return locator
def run(adapter, model, bb=True):
    return [list(x) if isinstance(x, tuple) else x
            for x in getattr(vexto_page, adapter)("u", "t", "f", "doc", "", "", "q", model, bb)]
"""


@pytest.mark.parametrize("locator, items, adapter, model, want, called", [
    ("get_ok1_page", ["3-7", "12", ""], "fun_x", "m", ["3-7", "12", "", ["3-7,12,", "3-7,12,"]], [["q", False, False]]),
    ("get_ok1_page", ["1"], "fun_x", COMPACT, ["1", ["1", "1"]], [["q", False, True]]),
    ("get_dir1_page", ["1"], "fun_d", "m", [["", ""]], []),
    ("get_dir1_page", ["2-3", "2-3"], "fun_d", COMPACT, ["2-3", "2-3", ["2-3,2-3", "2-3,2-3"]], [["q", True]]),
    # D and X pass their answers on as they came, unsorted and repeated, and join them with ","
    ("get_ok1_page", ["10,3", "3-10,5-20", "10,3,3-10,5-20"], "fun_x", "m",
     ["10,3", "3-10,5-20", "10,3,3-10,5-20", ["10,3,3-10,5-20,10,3,3-10,5-20"] * 2], [["q", False, False]]),
    ("get_dir1_page", ["10,2,9", "", "10,2,9,"], "fun_d", COMPACT, ["10,2,9", "", "10,2,9,", ["10,2,9,,10,2,9,"] * 2],
     [["q", True]]),
    ("get_dir1_page", ["", "[3]", ",5"], "fun_d", COMPACT, ["", "[3]", ",5", ["[3],,5"] * 2], [["q", True]]),
    ("get_ok2_line", ["1"], "fun_h", "m", [["", ""]], []),
    # page items are normalised with every page they name kept, in whatever order they come
    ("get_ok2_line", ["", "[3-7]", "4,3-4", "5,6-7", "9"], "fun_h", ELEMENT,
     ["", "[3-7]", "3-4", "5-7", "9", ["3-4,5-7,9", "3-4,5-7,9"]],
     [["q", False, False]]),
    ("get_ok2_line", ["5,3-4", "9"], "fun_h", ELEMENT, ["3-5", "9", ["3-5,9", "3-5,9"]], [["q", False, False]]),
    ("get_ok2_line", ["3-10,5-20", "2,1"], "fun_h", ELEMENT, ["3-20", "1-2", ["3-20,1-2", "3-20,1-2"]],
     [["q", False, False]]),
    ("get_ok1_word", ["10,2,9", "11,7,7", ",k"], "fun_w", "m", ["2, 9-10", "7, 11", ["2, 9-10,7, 11", "k"]],
     [["q", False]]),
    ("get_ok1_word", ["3,5", ",alpha,beta", ",gamma"], "fun_w", "m", ["3, 5", ["3, 5", "alpha,beta,gamma"]],
     [["q", False]]),
    ("get_ok1_word", [",", ",12", ",,[x]"], "fun_w", "m", [["", "12,,[x]"]], [["q", False]]),
])
def test_adapters(tmp_path, locator, items, adapter, model, want, called):
    value, _ = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), ADAPTER_SETUP + """
vexto_page.%s = fake(*ARGS)
result([run(%r, %r), calls, run(%r, %r, False)])
""" % (locator, adapter, model, adapter, model), args=items)
    assert value == [want, called, []]


@pytest.mark.parametrize("locator, adapter, model, bad", [
    ("get_ok2_line", "fun_h", ELEMENT, "5"),
    ("get_dir1_page", "fun_d", COMPACT, "5"),
    ("get_ok1_page", "fun_x", "m", "None"),
])
def test_adapter_failure_ends_without_its_pair(tmp_path, locator, adapter, model, bad):
    # an item that is not a string ends the adapter there, with no final pair
    value, out = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), ADAPTER_SETUP + """
vexto_page.%s = fake("1", %s, "2")
seq = vexto_page.%s("u", "t", "f", "doc", "", "", "q", %r, True)
got = [next(seq)]
try:
    next(seq)
except Exception as e:
    got.append("failed")
got.append(next(seq, "ended"))
result(got)
""" % (locator, bad, adapter, model))
    assert value == ["1", "failed", "ended"]


def test_worker_wrapper_with_host_callables(tmp_path):
    value, out = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), """
        import queue, vexto_page
        def gen(a, b=None):
            yield "x"
            yield ""
            yield (a, b)
        def bad():
            yield "y"
            raise ValueError("boom")
        q = queue.Queue()
        r1 = vexto_page.run_generator_in_thread("D", gen, q, "p", b="k")
        r2 = vexto_page.run_generator_in_thread("X", bad, q)
        items = []
        while not q.empty():
            item = q.get()
            items.append(item if item is None or isinstance(item, str) else type(item).__name__ + ":" + str(item))
        result([list(r1), r2, items])
    """)
    assert value == [["p", "k"], None, ["D:x ", "D:p ", None, "X:y ", "ValueError:boom"]]
    assert "行号" in out


PICKUP_SETUP = """
import vexto_page, time
def adapter(items, delay=0.0, fail=False):
    def fun(user_id, task_id, filename, content, ssdir1, ssdir, question, model_id, bb):
        if not bb:
            return
        for item in items:
            time.sleep(delay)
            yield item
        if fail:
            raise RuntimeError("locator broke")
    return fun
def pick(user="6060", flags=(1, 1, 1, 1)):
    out = []
    for x in vexto_page.pickup_pages("t", "f", "doc", "", "", "q", "m", user, 0, 0, *flags):
        out.append(list(x) if isinstance(x, tuple) else json.loads(x))
    return out
import json
"""


def test_pickup_relays_findings_to_think_users_and_merges_pages(tmp_path):
    value, out = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), PICKUP_SETUP + """
vexto_page.fun_d = adapter(["3-7", "12", ("3-7,12", "3-7,12")], 0.05)
vexto_page.fun_x = adapter([("5-9", "5-9")])
vexto_page.fun_w = adapter(["", ("20", "alpha")])
vexto_page.fun_h = adapter([])
result([pick(), pick(6060), pick("other"), pick(flags=(0, 0, 0, 0))])
""")
    think, numeric, other, off = value
    contents = [x["message"]["content"] for x in think[:-1]]
    assert all(x["style"] == "think" and list(x) == ["style", "message"] for x in think[:-1])
    assert sorted(contents) == sorted(["D:3-7 ", "D:12 ", "D:3-7,12 ", "X:5-9 ", "W:20 "])
    assert [c for c in contents if c.startswith("D")] == ["D:3-7 ", "D:12 ", "D:3-7,12 "]
    assert think[-1] == ["3-9, 12, 20", "alpha"]
    assert numeric == other == [["3-9, 12, 20", "alpha"]]
    assert off == [["", ""]]


@pytest.mark.parametrize("failing, want", [
    ("fun_d", ["5-9, 20", "alpha"]),   # a failed job's texts are empty; the others keep theirs
    ("fun_w", ["3-9", ""]),
    ("fun_h", ["3-9, 20", "alpha"]),
])
def test_pickup_with_a_failing_locator(tmp_path, failing, want):
    value, out = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), PICKUP_SETUP + """
vexto_page.fun_d = adapter([("3-7", "3-7")])
vexto_page.fun_x = adapter([("5-9", "5-9")])
vexto_page.fun_w = adapter([("20", "alpha")])
vexto_page.fun_h = adapter([])
vexto_page.%s = adapter(["1"], fail=True)
result(pick("nobody"))
""" % failing)
    assert value == [want]
    assert "locator broke" in out and "行号" in out


def test_pickup_end_to_end(prompt_server, tmp_path, redis_server):
    def answer(p):
        if "抽取到到可以用于定位" in p:
            return "工期的要求和说明"
        return "2" if "Page 2" in p else "1"
    prompt_server.answer = answer
    value, out = run_client(tmp_path, ini(prompt_server, 64000, redis_server), """
        import vexto_page
        items = list(vexto_page.pickup_pages("t9", "f", ARGS, "Page 3\\nx", "y", '{"factorName": "a", "result": 1}',
                                             %r, "6060", 0, 0, 1, 1, 1, 1))
        r = vexto_page.myredis
        result([[i if isinstance(i, str) else list(i) for i in items],
                r.get("task_process_count:t9").decode(), r.get("task_process_finish:t9").decode()])
    """ % COMPACT, args=DOC)
    items, count, finish = value
    # D reads ssdir1 and ssdir (page 1), X the document (page 2), W finds its phrase on page 3
    assert items[-1] == ["1-3", ",[工期的要求和说明]"]
    letters = {json.loads(i)["message"]["content"][0] for i in items[:-1]}
    assert letters == {"D", "X", "W"}
    assert count == finish == "2"  # one chunk each for D and X


def test_pickup_closed_at_a_think_line_waits_for_its_jobs(tmp_path):
    value, _ = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), PICKUP_SETUP + """
finished = []
def slow(*args):
    yield "1"
    time.sleep(0.3)
    finished.append(1)
    yield ("1", "1")
vexto_page.fun_d = vexto_page.fun_x = vexto_page.fun_w = vexto_page.fun_h = slow
seq = vexto_page.pickup_pages("t", "f", "doc", "", "", "q", "m", "6060", 0, 0, 1, 1, 1, 1)
first = json.loads(next(seq))["message"]["content"]
seq.close()
dropped = vexto_page.pickup_pages("t", "f", "doc", "", "", "q", "m", "6060", 0, 0, 1, 1, 1, 1)
next(dropped)
del dropped
result([first, len(finished)])
""")
    assert value[0].endswith(":1 ") and value[1] == 8


# "Page N" inside a line (a footer, a cross-reference) is text: only the split's own markers open pages.
MARKED = "Page 1\n工期要求为九十天\n- Page 1 of 2 -\nPage 2\n详见Page 7的工期要求为九十天\nPage 3\n无关内容"


@pytest.mark.parametrize("locator", ["get_ok1_word", "get_ok2_word"])
def test_keyword_locators_search_text_that_mentions_a_page(prompt_server, tmp_path, locator):
    prompt_server.answer = lambda p: "工期要求为九十天"
    items, stop, _ = drain(tmp_path, ini(prompt_server), "vexto_page.%s('t', 'f', D, '', '', Q)" % locator,
                           "D, Q = %r, %r\n" % (MARKED, QQ))
    assert items == ["1,2", ",,[工期要求为九十天]"]


# Each letter's locator stands in for the chunk answers in an order of arrival; the real adapters and pickup
# unite them. The accumulated text reads "12,3-5,3-5,12" or "6-8,5-6,5-6,6-8", whose ascending reading keeps
# only the first answer: every page of every answer must count.
@pytest.mark.parametrize("locators, model, want", [
    ({"get_dir1_page": ["12", "3-5", "3-5,12"]}, COMPACT, ["3-5, 12", ""]),
    ({"get_ok1_page": ["6-8", "5-6", "5-6,6-8"]}, "m", ["5-8", ""]),
    # an answer is read whole: 3 after 10 counts too
    ({"get_ok1_page": ["10,3", "7", "10,3,7"]}, "m", ["3, 7, 10", ""]),
    ({"get_ok1_page": ["3-10,5-20", "3-10,5-20"]}, "m", ["3-20", ""]),
    # bracketed answers carry no pages; H's items are normalised first
    ({"get_ok2_line": ["[30-31]", "6,7,8", "5,6"]}, ELEMENT, ["5-8", ""]),
    ({"get_ok1_word": ["6,7,8", ",甲", "5,6", ",,[乙]"]}, "m", ["5-8", "甲,,[乙]"]),
    ({"get_dir1_page": ["12", "3-5", "3-5,12"], "get_ok1_page": ["9", "1-2", "1-2,9"],
      "get_ok1_word": ["13,14", "2,3"]}, COMPACT, ["1-5, 9, 12-14", ""]),
])
def test_pickup_unites_every_answer_of_every_locator(tmp_path, locators, model, want):
    value, _ = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), ADAPTER_SETUP + """
for name in ("get_dir1_page", "get_ok1_page", "get_ok2_line", "get_ok1_word"):
    setattr(vexto_page, name, fake(*ARGS.get(name, [])))
result([list(x) if isinstance(x, tuple) else x
        for x in vexto_page.pickup_pages("t", "f", "doc", "", "", "q", %r, "nobody", 0, 0, 1, 1, 1, 1)])
""" % model, args=locators)
    assert value == [want]


LONG = "\n".join("Page %d\n%s" % (n, "第%d页的投标内容。" % n * 6) for n in range(1, 13))
WIDE, PRECISE = "尽可能多的返回相关页号", "尽可能准的返回相关页号"


@pytest.mark.parametrize("model, flags, answers, want", [
    ("m", (0, 1, 0, 0), {PRECISE: ("3-5", "12")}, "3-5, 12"),
    ("m", (0, 1, 0, 0), {PRECISE: ("5-6", "6-8")}, "5-8"),      # two chunks share their boundary page
    (COMPACT, (1, 0, 0, 0), {WIDE: ("3-5", "12")}, "3-5, 12"),
    (COMPACT, (1, 1, 0, 0), {WIDE: ("5-6", "6-8"), PRECISE: ("10,3", "2")}, "2-3, 5-8, 10"),
])
def test_pickup_keeps_every_chunk_answer_whatever_order_they_arrive_in(prompt_server, tmp_path, model, flags,
                                                                        answers, want):
    # D searches ssdir1 and X the document, both the same two chunks (pages 1-7 and 7-12). The run's question
    # names the order of the answers: the first chunk's after the later one's, in chunk order, or as they come.
    answered = {"first-last": threading.Event(), "first-first": threading.Event()}

    def answer(prompt):
        first = "Page 1\t文件名：f" in prompt
        text = next(a for mark, a in answers.items() if mark in prompt)[0 if first else 1]
        for order, other_answered in answered.items():
            if order in prompt:
                if first == (order == "first-last"):
                    other_answered.wait(10)
                    return text, 0.3
                other_answered.set()
        return text
    prompt_server.answer = answer
    value, _ = run_client(tmp_path, ini(prompt_server, 900), """
        import vexto_page
        runs = []
        for order in ("first-last", "first-first", "as-they-come"):
            items = list(vexto_page.pickup_pages("t", "f", ARGS[0], ARGS[0], "", '{"factorName": "%%s", "result": 1}'
                                                 %% order, %r, "nobody", 0, 0, *ARGS[1]))
            runs.append(list(items[-1]))
        result(runs)
    """ % model, args=[LONG, flags])
    assert value == [[want, ""]] * 3
    assert len(prompt_server.prompts) == 6 * len(answers)


def _normal_form(pages):
    runs, pages = [], sorted(pages)
    for p in pages:
        if runs and p == runs[-1][1] + 1:
            runs[-1][1] = p
        else:
            runs.append([p, p])
    return ", ".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in runs)


# The separators and dashes a model writes between and inside page numbers, which the pickup reads as "," and "-".
LIST_SEPARATORS = [",", "，", "、", "；", ";", "\n", " , "]
RANGE_DASHES = ["-", "～", "~", "–", " - "]


def _answer(rng, pages, written=False):
    # one answer: singles and ranges in random order, overlapping, touching and repeated; a written one also
    # repeats items and mixes the separators and dashes a model writes
    items = []
    for _ in range(rng.randint(1, 5)):
        a = rng.randint(1, 60)
        b = a + rng.choice([0, 0, 1, rng.randint(1, 15)])
        pages.update(range(a, b + 1))
        dash = rng.choice(RANGE_DASHES) if written else "-"
        items.append(str(a) if a == b else "%d%s%d" % (a, dash, b))
    if written:
        items += [rng.choice(items) for _ in range(rng.randint(0, 2))]
    rng.shuffle(items)
    if not written:
        return ",".join(items)
    text = items[0]
    for item in items[1:]:
        text += rng.choice(LIST_SEPARATORS) + item
    return text


def test_pickup_result_is_the_union_of_every_answer_generated(tmp_path):
    import random
    rng = random.Random(4711)
    cases = []
    for n in range(300):
        model = COMPACT if n % 2 else ELEMENT
        names = ["get_ok1_page", "get_ok1_word"] + (["get_dir1_page"] if model == COMPACT else ["get_ok2_line"])
        pages, locators = set(), {}
        for name in names:
            answers = [_answer(rng, pages) for _ in range(rng.randint(0, 4))]
            if name in ("get_dir1_page", "get_ok1_page"):
                answers.append(",".join(answers))  # the chunked question's joined last item
            locators[name] = answers
        cases.append([model, locators, _normal_form(pages)])
    value, _ = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), ADAPTER_SETUP + """
import contextlib, io
got = []
for model, locators, _ in ARGS:
    for name in ("get_dir1_page", "get_ok1_page", "get_ok2_line", "get_ok1_word"):
        setattr(vexto_page, name, fake(*locators.get(name, [])))
    with contextlib.redirect_stdout(io.StringIO()):
        got.append(list(vexto_page.pickup_pages("t", "f", "doc", "", "", "q", model, "nobody", 0, 0, 1, 1, 1, 1))[-1][0])
result(got)
""", args=cases)
    assert value == [want for _, _, want in cases]


def _joined(items):
    # D's and X's accumulator: the items as they came, joined by ","; an item into an empty one replaces it
    acc = ""
    for item in items:
        acc = item if acc == "" else acc + "," + item
    return acc


def test_d_and_x_pass_their_items_on_unchanged_generated(tmp_path):
    import random
    rng = random.Random(5501)
    cases = []
    for _ in range(150):
        pages, locators = set(), {}
        for name in ("get_dir1_page", "get_ok1_page"):
            answers = ["" if rng.random() < 0.15 else _answer(rng, pages, True) for _ in range(rng.randint(0, 4))]
            if answers and rng.random() < 0.7:
                answers.append(",".join(answers))
            locators[name] = answers
        cases.append([locators, _normal_form(pages)])
    value, _ = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), ADAPTER_SETUP + """
import contextlib, io, json, queue
got = []
for locators, _ in ARGS:
    for name in ("get_dir1_page", "get_ok1_page"):
        setattr(vexto_page, name, fake(*locators[name]))
    with contextlib.redirect_stdout(io.StringIO()):
        items = {k: run("fun_" + k.lower(), %r) for k in "DX"}
        findings = {}
        for k in "DX":
            q = queue.Queue()
            r = vexto_page.run_generator_in_thread(k, getattr(vexto_page, "fun_" + k.lower()), q,
                                                   "u", "t", "f", "doc", "", "", "q", %r, True)
            findings[k] = [list(r), [q.get() for _ in range(q.qsize())]]
        think = [x if isinstance(x, tuple) else json.loads(x)["message"]["content"]
                 for x in vexto_page.pickup_pages("t", "f", "doc", "", "", "q", %r, "6060", 0, 0, 1, 1, 0, 0)]
    got.append([items, findings, [t for t in think[:-1] if t[0] == "D"], [t for t in think[:-1] if t[0] == "X"],
                list(think[-1])])
result(got)
""" % (COMPACT, COMPACT, COMPACT), args=cases)
    for (locators, union), (items, findings, d_think, x_think, picked) in zip(cases, value):
        for k, name, think in (("D", "get_dir1_page", d_think), ("X", "get_ok1_page", x_think)):
            answers = locators[name]
            acc = _joined(answers)
            assert items[k] == answers + [[acc, acc]]
            lines = ["%s:%s " % (k, t) for t in answers + [acc] if t]
            assert findings[k] == [[acc, acc], lines + [None]]
            assert think == lines
        # the pickup still unites every page of every answer
        assert picked == [union, ""]


@pytest.mark.parametrize("seed", [1, 2])
def test_d_and_x_think_lines_from_model_answers_generated(prompt_server, tmp_path, seed):
    # D (over ssdir1) and X (over the document) each ask two chunks; the locators clean the model's answers and
    # the adapters pass each cleaned answer on, then the chunks' answers joined, then their accumulator
    import random
    rng = random.Random(seed)
    cases = []
    for n in range(6):
        pages = set()
        cases.append([{mark: [_answer(rng, pages, True), _answer(rng, pages, True)] for mark in (WIDE, PRECISE)},
                      _normal_form(pages)])

    def answer(prompt):
        n = int(re.search(r"case(\d+)x", prompt).group(1))
        chunks = next(a for mark, a in cases[n][0].items() if mark in prompt)
        return chunks[0 if "Page 1\t文件名：f" in prompt else 1]
    prompt_server.answer = answer
    value, _ = run_client(tmp_path, ini(prompt_server, 900), """
        import contextlib, io, json, vexto_page
        runs = []
        for n in range(%d):
            with contextlib.redirect_stdout(io.StringIO()):
                items = list(vexto_page.pickup_pages("t", "f", ARGS, ARGS, "", '{"factorName": "case%%dx", "result": 1}'
                                                     %% n, %r, "6060", 0, 0, 1, 1, 0, 0))
            runs.append([json.loads(i)["message"]["content"] for i in items[:-1]] + [list(items[-1])])
        result(runs)
    """ % (len(cases), COMPACT), args=LONG)

    def cleaned(text):
        text = re.sub(r"[，、；;\n]", ",", re.sub(r"[～~–]", "-", text))
        return re.sub(r"[^0-9,-]", "", text)
    for (answers, union), run in zip(cases, value):
        assert run[-1] == [union, ""]
        for k, mark in (("D", WIDE), ("X", PRECISE)):
            items = [t[2:-1] for t in run[:-1] if t[0] == k]
            chunks = [cleaned(a) for a in answers[mark]]
            # the chunks' answers in their order of arrival, then joined in chunk order, then the accumulator
            assert sorted(items[:2]) == sorted(chunks)
            assert items[2:] == [",".join(chunks), _joined(items[:3])]


def test_text_keywords_pages_listed_as_text_keep_every_page(prompt_server, tmp_path):
    # the phrase stands on pages 2, 9 and 10 of 12: the locator lists them sorted as text ("10,2,9")
    doc = "\n".join("Page %d\n第%d页正文%s" % (n, n, "，工期要求九十天" if n in (2, 9, 10) else "") for n in range(1, 13))
    prompt_server.answer = lambda p: "工期要求九十天"
    value, _ = run_client(tmp_path, ini(prompt_server), """
        import vexto_page
        word = list(vexto_page.get_ok1_word("t", "f", ARGS, "", "", %r))
        w = [list(x) if isinstance(x, tuple) else x for x in vexto_page.fun_w("u", "t", "f", ARGS, "", "", %r, "m", True)]
        picked = list(vexto_page.pickup_pages("t", "f", ARGS, "", "", %r, "m", "nobody", 0, 0, 0, 0, 0, 1))[-1]
        result([word[0], w[0], list(picked)])
    """ % (QQ, QQ, QQ), args=doc)
    assert value == ["10,2,9", "2, 9-10", ["2, 9-10", ",[工期要求九十天]"]]
