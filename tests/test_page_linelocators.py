"""vexto_page's line and element locators, the line-to-page map and the
chapter-widened page locator, against a chat server that answers by
prompt."""
import json
import re

import pytest

from fixtures_llm import run_client  # noqa: F401
from fixtures_page import drain, page_ini, prompt_server  # noqa: F401

# html ids: 1 cover (page 0), 2-3 page 1, 4 sentence, 5 table, 6-7 its cells (page 2), 8-9 page 3.
# text numbers: 1 cover, 2-3 page 1, 4-5 page 2 (5 the table), 6-7 page 3.
DOC = "封面文字。\nPage 1\n甲句。乙句。\nPage 2\n丙句。<table><tr><td>格一</td><td>格二</td></tr></table>\nPage 3\n丁句。戊句。"
FACTOR = {"factorName": "工期json", "memo": "m", "result": "", "x": 1}
QQ = ("<问题和回答模版>\n" + json.dumps(FACTOR, ensure_ascii=False) + "\n</问题和回答模版>\n尾部json说明\n<输出格式>json</输出格式>")
ENCODED = json.dumps(QQ, ensure_ascii=False)
CUT = ENCODED[ENCODED.find("factorName"):]
CUT = CUT[:CUT.find("result") + 1]
TAIL = QQ[QQ.find("</问题和回答模版>") + 10:QQ.find("<输出格式>")]
SETUP = "D, Q = %r, %r\n" % (DOC, QQ)
DENY_INSTRUCTION = ("\n</问题>\n请根据问题在内容中进行查找，返回与问题无关的连续正整数行号范围（\\d+表示行号,由纯正整数组成的行号，返回页号必须为正整数，"
                    "返回n-m这种格式，不要找成章节号），可以多个，从小到大排序，（逗号分割，不思考，不校验，不分析，不解释，不废话，不重复，不解析错误，"
                    "禁止½，禁止中文，禁止英文，禁止换行）")


def ini(server, nchunk=64000):
    return page_ini(server.url, nchunk)


@pytest.mark.parametrize("answer, want", [
    ("3-5,9", "1,2,3"),
    ("7", "2"),
    ("5", ""),          # a table's own id names no element
    ("1", "0"),         # text before the first page marker is page 0
    ("", ""),
    # an answer is read whole, whatever order or overlap its ids come in
    ("12,3", "1"),
    ("9,2", "1,3"),
    ("8-9,1-2", "0,1,3"),
    ("14-16,2,7-8", "1,2,3"),
    ("3-4,2-3", "1,2"),
    ("1-100000000", "0,1,2,3"),
])
def test_element_answers_map_to_pages(prompt_server, tmp_path, answer, want):
    prompt_server.answer = lambda p: answer if "<p id=1>" in p else ""
    items, stop, out = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok2_line('t', 'f.pdf', D, '', '', Q)", SETUP)
    # the last element, left after the last packed chunk, is asked too
    assert items == [want, ""] and stop == ""
    first, last = prompt_server.prompts
    assert first.startswith("你一个是招标文件评审专家\n<内容>\n<p id=1>封面文字。</p>\n<p id=2>")
    assert "Page" not in first and "<p id=9>" not in first
    assert last.startswith("你一个是招标文件评审专家\n<内容>\n<p id=9>戊句。</p>\n</内容>\n<问题>\n")
    assert first.endswith("\n</内容>\n<问题>\n" + CUT.replace("json", "") + "\n</问题>\n请在内容中找到和问题可能相关<p><td>"
                          "内容对应的<p><td>的id属性的连续正整数范围，没有找到返回空,（忽略目录和目录之前的id）（可以多个id的值，减号合并连续的id"
                          "数值，逗号分割，例如:1-3,5，id由纯正整数组成，从小到大排序，返回id号必须为正整数）（不思考，不校验，不分析，不解释，不废话，"
                          "不重复，不解析错误，禁止json结构，禁止返回jpg,png，禁止小数点，禁止章节号，禁止½$等特殊符号，禁止中文，禁止英文，禁止空格，"
                          "禁止换行）（出现逻辑错误，如重复的逗号减号或者后面的数字小于前面的数据直接终止返回）")
    tail = len(first) - first.find("\n</内容>")
    assert re.search(r"分块 L%% f\.pdf nchunk 64000 head 18 qqq %d nchunk2 60800 content: %d important!" % (tail, len(DOC)),
                     out)
    assert re.search(r"分块 L 2 Page 3 content 15 nchunk2 60800 head 18 qqq %d all: %d chunk 64000" % (tail, len(DOC)), out)


def test_small_budget_chunks_and_value_items(prompt_server, tmp_path):
    prompt_server.answer = lambda p: "2-3,6" if "<p id=2>" in p else ("9" if "<p id=9>" in p else "")
    setup = SETUP + "Q2 = '{\"factorName\": \"a\", \"result\": 1}'\n"
    items, _, _ = drain(tmp_path, ini(prompt_server, 410),
                        "vexto_page.get_ok2_line('t', 'f', D, '', '', Q2, False, False, True)", setup)
    prompts = prompt_server.prompts
    head, tail = len("你一个是招标文件评审专家\n<内容>\n"), len(prompts[0]) - prompts[0].find("\n</内容>")
    chunks = [p[head:len(p) - tail] for p in prompts]
    assert len(chunks) > 2 and all(len(p) <= 410 for p in prompts)
    # every element is asked exactly once: the one that closes a chunk opens the next, glued to what follows
    joined = "".join(chunks)
    assert [joined.count("<p id=%d>" % i) for i in (1, 2, 3, 4, 8, 9)] == [1] * 6 and joined.count("<table id=5 >") == 1
    assert any(c.startswith("<table id=5 >") and "</table><p id=" in c for c in chunks)
    # value items name the answered texts of the chunk, page lists follow them
    pos = items.index(",甲句。,乙句。")
    assert items[pos + 1] == "1,2" and items[-2:] == [",戊句。", "3"]


def test_json_mode_asks_for_ids_with_the_answer_template(prompt_server, tmp_path):
    prompt_server.answer = lambda p: '{"ids": "2-3"}'
    qq = ("<问题和回答模版>{'factorName': '工期', 'memo': 'm', 'cueword': 'c', 'result': ''}</问题和回答模版>"
          "返回中删除memo项,项目都在问题和回答模版中,factorName,reason,source项必有")
    items, _, out = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok2_line('t', 'f', D, '', '', %r, True, False, True)"
                          % qq, SETUP)
    assert items == ['[{"ids": "2-3"}]'] * 2
    prompt = prompt_server.prompts[0]
    assert prompt.startswith("你一个是招标文件评审专家，<内容>\n<p id=1>")
    template = json.loads(prompt[prompt.find("<问题和回答模版>") + 9:prompt.find("</问题和回答模版>")])
    assert list(template) == ["factorName", "memo", "cueword", "ids", "quality"]
    assert prompt.endswith("</问题和回答模版>返回中删除factorName,memo项,项目都在问题和回答模版中,ids,quality项必有")
    assert "分块 J%" in out and "分块 J 1 Page 3 chunk 60800" in out


@pytest.mark.parametrize("call", [
    "get_ok2_line('t', 'f', D, '', '', {'factorName': 'x', 'memo': 'y'})",   # no "result": nothing asked
    "get_ok2_line('t', 'f', D, '', '', {'factorName': 'x', 'result': 1}, False, True)",  # a dictionary with bformat
    "get_ok_line('t', 'f', D, '', '', Q, True)",   # bjson: numbered, then ended
    "get_ok2_linedir('t', 'f', D, '', '', {'factorName': 'x'})",
])
def test_locators_that_ask_nothing(prompt_server, tmp_path, call):
    items, stop, out = drain(tmp_path, ini(prompt_server), "vexto_page." + call, SETUP)
    assert (items, stop, prompt_server.prompts) == ([], "", [])


# "3,2" names two lines, read whole (not 3 alone)
@pytest.mark.parametrize("answer, want", [("2-3,6", "1,3"), ("6", ""), ("3,2", "1"), ("6,6", ""), ("1-2", "0,1")])
def test_related_lines_need_two_numbers(prompt_server, tmp_path, answer, want):
    prompt_server.answer = lambda p: answer
    items, _, out = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok_line('t', 'f', D, '', '', Q, False, True)",
                          SETUP)
    assert items == [want, want]
    first = prompt_server.prompts[0]
    assert first.startswith("你一个是招投标文件评审专家\n<内容>\n1: 封面文字。\n2: 甲句。\n")
    assert "\n</内容>\n<问题>\n" + CUT.replace("json", "") + "\n" + TAIL + "\n</问题>\n请根据问题在内容中进行查找（忽略目录" in first
    assert "分块" not in out


def test_chapter_widened_elements_send_the_question_whole(prompt_server, tmp_path):
    prompt_server.answer = lambda p: "4-7" if "<p id=1>" in p else ""
    items, _, _ = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok2_linedir('t', 'f', D, '', '', '原样问题', True, True, True)",
                        SETUP)
    assert items == [",丙句。,格一,格二", "2", ""]
    assert prompt_server.prompts[0].startswith("你一个是招投标文件评审专家\n<内容>\n<p id=1>")
    assert "\n</内容>\n<问题>\n原样问题\n</问题>\n请在内容中找到和问题相关<p><td>内容对应的<p><td>的id属性的连续正整数范围（扩大到整块章节）" \
        in prompt_server.prompts[0]


def test_unrelated_lines_go_on_after_an_empty_answer(prompt_server, tmp_path):
    answers = {0: "4-5", 1: "", 2: "10"}
    prompt_server.answer = lambda p: answers.get(len(prompt_server.prompts) - 1, "")
    qq = '{"factorName": "a", "result": 1}'
    cut = json.dumps(qq, ensure_ascii=False)
    cut = cut[cut.find("factorName"):][:cut[cut.find("factorName"):].find("result") + 1]
    tail = len("\n</内容>\n<问题>\n" + cut + DENY_INSTRUCTION)
    assert len(DOC) % 2 == 0
    nchunk = tail + 18 + len(DOC) // 2  # two slices and an empty third; the second answer is empty
    setup = SETUP
    items, stop, out = drain(tmp_path, ini(prompt_server, nchunk), "vexto_page.get_deny_line('t', 'f', D, '', '', %r)" % qq,
                             setup)
    prompts = prompt_server.prompts
    # (the role line is one character longer than the budget counts, so the client trims the full prompt's head)
    assert all("招投标文件评审专家，<内容>\n" in p and p.endswith(DENY_INSTRUCTION) for p in prompts)
    assert "".join(p[p.find("<内容>\n") + 5:p.find("\n</内容>")] for p in prompts) == DOC
    assert items[:4] == ["4-5:", "1", ":", ""]
    assert items[4:] == ["10:", "3"] and stop == ",1,,3"


@pytest.mark.parametrize("answer", ["第3行", "3–5"])
def test_unrelated_lines_end_at_an_unreadable_answer(prompt_server, tmp_path, answer):
    prompt_server.answer = lambda p: answer
    items, stop, out = drain(tmp_path, ini(prompt_server, 300),
                             "vexto_page.get_deny_line('t', 'f', D, '', '', '{\"factorName\": \"a\", \"result\": 1}')",
                             SETUP)
    assert items == [answer + ":"] and stop == "" and "行号" in out
    assert len(prompt_server.prompts) == 1


def test_page_map_functions(tmp_path):
    value, _ = run_client(tmp_path, page_ini("http://127.0.0.1:9/x", 100), """
        import vexto_page as v
        out = [sorted(v.create_page_mapping_from_text(["Page 0", "a", "Page 1", "b", "c", "Page 2", "d"]).items()),
               v.create_page_mapping_from_text(["a", "Page 3", "b", "Page 3", "c"]),
               v.create_page_mapping_from_text(["a", "b"])]
        m = {1: [2, 3], 2: [5, 6, 7], 4: [9]}
        out.append([v.get_page_numbers_advanced(s, m) for s in ["3-5,9", "12.7", "5-3", " 2 , 6", "1-100000000"]])
        errors = []
        for s in ["", "a", "3–5", "3;5", "1-2-3", "x'y"]:
            try:
                v.get_page_numbers_advanced(s, m)
            except ValueError as e:
                errors.append(str(e))
        for lines in (["Page "], ["Page x"]):
            try:
                v.create_page_mapping_from_text(lines)
            except (IndexError, ValueError) as e:
                errors.append(type(e).__name__)
        out.append(errors)
        result(out)
    """)
    assert value[0] == [[0, [2]], [1, [4, 5]], [2, [7]]]
    assert value[1] == {"3": [3, 5]} and value[2] == {}
    assert value[3] == ["1,2,4", "", "", "1,2", "1,2,4"]
    assert value[4] == ["invalid literal for int() with base 10: ''", "invalid literal for int() with base 10: 'a'",
                        "invalid literal for int() with base 10: '3–5'", "invalid literal for int() with base 10: '3;5'",
                        "too many values to unpack (expected 2)", "invalid literal for int() with base 10: \"x'y\"",
                        "IndexError", "ValueError"]


def test_chapter_widened_pages_pass_answers_and_clean_the_last(prompt_server, tmp_path):
    prompt_server.answer = lambda p: "3–5\n8，9"
    items, stop, _ = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok1_pagedir('t', 'f', D, '', '', '问题')", SETUP)
    assert items == ["3–5\n8，9", "3–5\n8，9"]
    assert stop == "3-5,8,9"
    prompt = prompt_server.prompts[0]
    assert prompt.startswith("你一个是招标文件评审专家，<内容>\n")
    assert prompt.endswith("\n</内容>\n<问题>\n问题\n</问题>\n请根据问题在内容中进行查找，返回与问题相关的连续正整数页号范围（扩大到整块章节）（\\d+表示"
                           "页号,由纯正整数组成的页码，返回页号必须为正整数，返回n-m这种格式，不要找成章节号，数值大于第一个目录页），可以多个，尽可能准"
                           "的返回相关页号(从小到大排序），没有找到返回空（范围尽量宽，不是解释型的内容），（逗号分割，不思考，不校验，不分析，不解释，"
                           "不废话，不重复，不解析错误，禁止返回jpg,png，禁止½$等特殊符号，禁止中文，禁止英文，禁止换行）（出现逻辑错误，如重复的逗号"
                           "减号或者后面的数字小于前面的数据直接终止返回）")
    items, stop, out = drain(tmp_path, ini(prompt_server), "vexto_page.get_ok1_pagedir('t', 'f', D, '', '', {'a': 1})", SETUP)
    assert (items, stop) == ([], "") and "行号" in out


def test_an_element_longer_than_any_prompt_goes_out_in_pieces(prompt_server, tmp_path):
    # the 1,500-character sentence fits no prompt of 800 characters: it is asked in pieces, none cut by the client
    long = "".join(chr(0x4E00 + i) for i in range(1500)) + "。"
    doc = "Page 1\n甲句。\n" + long + "\n乙句。"
    prompt_server.answer = lambda p: ""
    items, _, _ = drain(tmp_path, ini(prompt_server, 800), "vexto_page.get_ok2_line('t', 'f', D, '', '', Q)",
                        "D, Q = %r, %r\n" % (doc, QQ))
    prompts = prompt_server.prompts
    role = "你一个是招标文件评审专家\n<内容>\n"
    assert all(p.startswith(role) and len(p) <= 800 for p in prompts)
    sent = "".join(p[len(role):p.index("\n</内容>")] for p in prompts)
    assert long in sent.replace("\n", "") and "乙句" in sent
    assert len(items) == len(prompts)
