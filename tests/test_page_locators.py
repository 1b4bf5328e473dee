"""vexto_page's chunked page question and the four page locators, against a
chat server that answers by prompt."""
import json
import re
import textwrap

import pytest

from fixtures_llm import redis_server, run_client  # noqa: F401
from fixtures_page import page_ini, prompt_server  # noqa: F401

ROLE = "你一个是招标文件评审专家，<内容>\n"
DOC = "\n".join(["封面", "Page 1", "第一行 内容", "", "第二行", "Page 2\t文件名：other.pdf", "第三行 较长的一行文字",
                 "第四行", "Page 3", "第五行"])


def pages_in(prompt):
    return ",".join(re.findall(r"Page (\d+)", prompt)) or "0"


def run_sequence(tmp_path, ini, expr, setup=""):
    """Drains the lazy sequence `expr` in a client; returns items, completion value, stdout."""
    body = ("seq = %s\nitems = []\nwhile True:\n    try:\n        items.append(next(seq))\n"
            "    except StopIteration as stop:\n        result([items, stop.value])\n        break\n" % expr)
    value, out = run_client(tmp_path, ini, textwrap.dedent(setup) + body)
    return value[0], value[1], out


def test_chunks_fit_the_budget_and_answers_join_in_chunk_order(prompt_server, tmp_path, redis_server):
    prompt_server.answer = lambda p: (pages_in(p[len(ROLE):]), 0.2 if "第一行" in p else 0)
    ini = page_ini(prompt_server.url, 120, redis_server)
    items, stop, out = run_sequence(tmp_path, ini, "vexto_page.get_thread_page('t1', 'doc.pdf', %r, %r, %r)"
                                    % (ROLE, "\n</内容>\n<问题>\nQ<输出示例>x\n</输出示例>", DOC), setup="""
        import vexto_page
        vexto_page.myredis.execute_command("SET", "task_process_count:t1", 5)
    """)
    prompts = prompt_server.prompts
    question = "\n</内容>\n<问题>\nQ<输出示例>1-5,7<\\/输出示例>"
    assert len(prompts) > 1 and all(p.startswith(ROLE) and p.endswith(question) for p in prompts)
    assert all(len(p) <= 120 for p in prompts)
    chunks = sorted((p[len(ROLE):-len(question)] for p in prompts), key=lambda c: DOC.find(c.split("\n")[-1]))
    # every text line is asked; each chunk after the first repeats the line before it under its heading
    for line in ("第一行 内容", "第二行", "第三行 较长的一行文字", "第四行", "第五行"):
        assert any(line in c for c in chunks)
    assert "Page 1\t文件名：doc.pdf" in chunks[0] and "\nPage 2\t文件名：other.pdf\n" in "".join(chunks)
    assert "" not in chunks[0].split("\n")[1:]
    answers = [pages_in(c) for c in chunks]
    assert sorted(items[:-1]) == sorted(answers) and items[-1] == ",".join(answers)
    assert items[0] != answers[0]  # the slow first chunk is not waited for
    assert stop is None
    assert "分块 T+ doc.pdf nchunk 120 head 18" in out and " important!" in out
    assert re.search(r"分块 Tw?5?e \d+ Page 3\t文件名：doc\.pdf chunk 120 pss \d+ haed 18 question \d+ all: %d 114 10 "
                     r"chunk 120" % len(DOC), out)
    value, _ = run_client(tmp_path, ini, """
        import vexto_page
        r = vexto_page.myredis
        result([r.get("task_process_count:t1").decode(), r.get("task_process_finish:t1").decode()])
    """)
    assert value == [str(5 + len(prompts)), str(len(prompts))]


def test_quality_filter(prompt_server, tmp_path):
    answers = {"A": '结果：```json\n{"page": "3-5", "quality": 0.81,}\n```', "B": '{"page": "7", "quality": 0.8}'}
    prompt_server.answer = lambda p: answers["A" if "AAA" in p else "B"]
    doc = "Page 1\nAAA\nPage 2\nBBB"
    items, _, _ = run_sequence(tmp_path, page_ini(prompt_server.url, 40),
                               "vexto_page.get_thread_page('t', 'f', 'H', 'Q', %r, 'quality')" % doc,
                               setup="import vexto_page\n")
    assert sorted(items[:-1]) == sorted(["3-5", answers["B"]])
    assert items[-1] == "3-5," + answers["B"]


FACTOR = {"factorName": "资质json证书", "memo": "营业执照", "result": "", "info": "x"}
QQ = ("你好<问题和回答模版>" + json.dumps(FACTOR, ensure_ascii=False)
      + "</问题和回答模版>\nfactorName:资质json\n<输出格式>json</输出格式>")
ENCODED_CUT = json.dumps(QQ, ensure_ascii=False)
OBJ = ENCODED_CUT[ENCODED_CUT.find("factorName"):]


@pytest.mark.parametrize("call, asked, instruction_mark, cleaned", [
    ("get_dir1_page(T, F, 'unused', 'Page 1\\nAAA', 'Page 2\\nBBB', QQ)",
     OBJ[:OBJ.find("result")].replace("json", ""), "尽可能多的", True),
    ("get_dir1_page(T, F, C, 'AAA', '', QQ, True)",
     (OBJ[:OBJ.find("result")] + "\n" + QQ[QQ.find("</问题和回答模版>") + 10:QQ.find("<输出格式>")]).replace("json", ""),
     "尽可能多的", True),
    ("get_deny_page(T, F, C, '', '', QQ)", OBJ[:OBJ.find("result") + 1].replace("json", ""), "可以删除的", False),
    ("get_ok2_page(T, F, C, '', '', QQ, False, True)",
     OBJ[:OBJ.find("result") + 1].replace("json", "") + "\n" + QQ[QQ.find("</问题和回答模版>") + 10:QQ.find("<输出格式>")],
     "尽可能多的", False),
    ("get_ok1_page(T, F, C, '', '', QQ)", OBJ[:OBJ.find("result") + 1].replace("json", ""), "尽可能准的", True),
    ("get_ok1_page(T, F, C, '', '', 'no factor json')", json.dumps("no factor json"), "尽可能准的", True),
])
def test_locators_ask_the_factor_and_stream_answers(prompt_server, tmp_path, call, asked, instruction_mark, cleaned):
    prompt_server.answer = lambda p: "第3–5页\n8" if "AAA" in p or "Page 1" in p else "9，10"
    setup = "import vexto_page\nT, F, C, QQ = 't', 'f.pdf', 'Page 1\\nAAA\\nPage 2\\nBBB', %r\n" % QQ
    items, stop, _ = run_sequence(tmp_path, page_ini(prompt_server.url, 2000), "vexto_page." + call, setup=setup)
    prompt = prompt_server.prompts[0]
    opener = ROLE.rstrip("\n")
    assert prompt.startswith(opener) and "\n</内容>\n<问题>\n" + asked + "\n</问题>\n请根据问题" in prompt
    assert instruction_mark in prompt
    raw = "第3–5页\n8"
    assert items == (["3-5,8", "3-5,8"] if cleaned else [raw, raw])
    assert stop == "3-5,8"


@pytest.mark.parametrize("call", [
    "get_dir1_page(T, F, C, '', '', 'no object here')",
    "get_deny_page(T, F, C, '', '', '{\"factorName\": 1}')",
    "get_ok2_page(T, F, C, '', '', QQ, True)",
])
def test_locators_that_ask_nothing(prompt_server, tmp_path, call):
    setup = "import vexto_page\nT, F, C, QQ = 't', 'f', 'Page 1\\nx', %r\n" % QQ
    items, stop, out = run_sequence(tmp_path, page_ini(prompt_server.url, 2000), "vexto_page." + call, setup=setup)
    assert (items, stop, prompt_server.prompts) == ([], "", [])
    assert "分块" not in out


def test_json_mode_asks_with_a_template_and_filters_on_quality(prompt_server, tmp_path):
    qq = ("x<问题和回答模版>{'factorName': '资质', 'memo': 'm', 'refer1': [1], 'result': '', 'memo2': 'n'}</问题和回答模版>"
          "尾'部返回中删除memo项,项目都在问题和回答模版中,factorName,reason,source项必有")
    prompt_server.answer = lambda p: '{"page": "3-5", "quality": 0.9}' if "AAA" in p else '{"page": "7", "quality": 0.5}'
    items, stop, _ = run_sequence(tmp_path, page_ini(prompt_server.url, 2000),
                                  "vexto_page.get_ok1_page('t', 'f', 'Page 1\\nAAA', '', '', %r, True)" % qq,
                                  setup="import vexto_page\n")
    template = {"factorName": "资质", "memo": "m", "refer1": [1],
                "page": "请根据问题在内容中进行查找，返回与问题相关的连续正整数页号范围（\\d+表示页号,由纯正整数组成的页码，返回页号必须为正整数，"
                        "返回n-m这种格式，不要找成章节号，数值大于第一个目录页），可以多个页号范围（从小到大排序），没有找到返回空",
                "quality": "回答的json的质量是否合格，返回0-1，存在乱码小于0.6"}
    # the template follows the chunk's text directly
    assert prompt_server.prompts[0].endswith(
        "AAA<问题和回答模版>" + json.dumps(template, ensure_ascii=False) + "</问题和回答模版>"
        "尾'部返回中删除factorName,memo项,项目都在问题和回答模版中,page,quality项必有")
    assert items == ["3-5", "3-5"] and stop == "3-5"


def test_json_mode_with_a_broken_factor_reports_and_asks_nothing(prompt_server, tmp_path):
    qq = "<问题和回答模版>{'factorName': 'it's'}</问题和回答模版>"
    items, stop, out = run_sequence(tmp_path, page_ini(prompt_server.url, 2000),
                                    "vexto_page.get_ok1_page('t', 'f', 'x', '', '', %r, True)" % qq,
                                    setup="import vexto_page\n")
    assert (items, stop, prompt_server.prompts) == ([], "", [])
    assert "行号" in out


def test_close_withdraws_unasked_chunks(prompt_server, tmp_path):
    lines = ["Page %d\nline %d" % (i, i) for i in range(1, 41)]
    prompt_server.answer = lambda p: ("1", 0.05) if "Page 2\t" not in p else ("2", 1.5)
    value, _ = run_client(tmp_path, page_ini(prompt_server.url, 40), """
        import vexto_page
        seq = vexto_page.get_thread_page('t', 'f', %r, 'Q', %r)
        first = next(seq)
        seq.close()
        result(first)
    """ % (ROLE, "\n".join(lines)))
    assert value == "1"
    assert 32 <= len(prompt_server.prompts) < 40


# Documents whose prompts must all fit the budget whole: the role line first, every text line sent (a line
# longer than the budget in pieces), and every chunk opening under its page heading.
def _line(page, i, width=200):
    return ("第%d页第%d行" % (page, i)).ljust(width, "文")


def _unique(start, count):
    return "".join(chr(0x4E00 + start + i) for i in range(count))


BIG = "\n".join("Page %d\n" % p + "\n".join(_line(p, i) for i in range(1, 5))
                + ("\n<table><tr><td>%s</td></tr></table>" % ("表%d" % p).ljust(7000, "格") if p in (72, 73) else "")
                for p in range(1, 80))
CARRIED = "Page 7\n" + "\n".join(_unique(300 * k, 300) for k in range(3))
LONG = "Page 3\n短行\n" + _unique(0, 2000) + "\nPage 4\n尾行"


def _generated(seed):
    # pages of lines of every length around the budget of 900, blank lines between some
    import random
    rng = random.Random(seed)
    lines = []
    for p in range(1, 9):
        lines.append("Page %d" % p)
        for _ in range(rng.randint(0, 6)):
            lines.append(_unique(rng.randint(0, 20000), rng.choice([3, 60, 400, 880, 899, 900, 901, 1900, 2700])))
            if rng.random() < 0.2:
                lines.append("  ")
    return "\n".join(lines)


GENERATED = _generated(47)
TAIL = "\n</内容>\n<问题>\n"
QTAIL = TAIL + "Q\n</问题>"
WQQ = '{"factorName": "工期", "result": 1}'


@pytest.mark.parametrize("doc, nchunk", [(BIG, 64000), (CARRIED, 600), (LONG, 600), (GENERATED, 900)],
                         ids=["big", "carried", "long", "generated"])
@pytest.mark.parametrize("call", [
    "vexto_page.get_thread_page('t', 'f.pdf', %r, %r, D)" % (ROLE, QTAIL),
    "vexto_page.get_ok1_word('t', 'f.pdf', D, '', '', %r)" % WQQ,
    "vexto_page.get_dir1_page('t', 'f.pdf', '', D, '', %r)" % WQQ,
], ids=["thread", "keywords", "wide"])
def test_every_prompt_fits_the_budget_and_names_its_page(prompt_server, tmp_path, doc, nchunk, call):
    prompt_server.answer = lambda p: "无"
    (tmp_path / "doc.txt").write_text(doc, encoding="utf-8")
    run_sequence(tmp_path, page_ini(prompt_server.url, nchunk), call,
                 setup="import vexto_page\nD = open('doc.txt', encoding='utf-8').read()\n")
    prompts = prompt_server.prompts
    assert prompts and all(p.startswith(ROLE) and TAIL in p and len(p) <= nchunk for p in prompts)
    bodies = [p[len(ROLE):p.index(TAIL)] for p in prompts]
    assert all(re.match(r"\nPage \d+\t文件名：f\.pdf\n", b) for b in bodies)
    sent = "".join(bodies)
    pieces = [ln for b in bodies for ln in b.split("\n")]
    for line in doc.split("\n"):
        if not line.startswith("Page ") and line.strip():  # blank lines are dropped
            # a line too long for any prompt goes out in pieces, each under its page heading
            assert line in sent or set("".join(p for p in pieces if p and p in line)) == set(line), line[:20]
    if doc is LONG:
        assert all("Page 3\t" in b for b in bodies if _unique(1000, 1) in b)
