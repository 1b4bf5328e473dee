"""vexto_page's sentence splitting and numbering, highest chapter number and
paragraph pick-up, against Python transcriptions and the host's re."""
import json
import os
import textwrap

import pytest

from fixtures_llm import run_client  # noqa: F401
from fixtures_page import page_ini

INI = page_ini("http://127.0.0.1:9/v1/chat/completions", 64000)
T = "<table><tr><td>a\\nb</td></tr></table>"


def client(tmp_path, code, args=None):
    value, out = run_client(tmp_path, INI, "import vexto_page\n" + textwrap.dedent(code), args=args)
    return value, out


SPLITS = [
    ("", ["Page 0"]),
    ("一句话。第二句", ["Page 0", "一句话。", "", "第二句"]),
    ("Page 1\nA。B<table border=1><tr><td>a\nb</td></tr></table>\nC。", ["Page 0", "", "Page 1", "A。", T, "BC。"]),
    ("Page 12 of 30\n正文。", ["Page 0", "", "Page 12", "of 30正文。"]),
    ("第一章 总则\n本项目为某某工程。", ["Page 0", "第一章总则本项目为某某工程。"]),
    ("# 标题\n正文一句。", ["Page 0", "# 标题", "正文一句", "。"]),
    ("###### 六级\n内容", ["Page 0", "######", "六级", "内容"]),
    ("<ocr>\n识别文字一。识别文字二\n</ocr>\n(1)项目说明：内容",
     ["Page 0", "<ocr>", "识别文字一。", "</ocr>", "", "识别文字二(1)", "项目说明：内容"]),
    ("联系人：张三\n网址http:附后", ["Page 0", "联系人：张三网址http:附后"]),
    ("hello\nworld. next", ["Page 0", "helloworld. next"]),
    ("abc\r\ndef。", ["Page 0", "abc\rdef。"]),
    # "Page 7" inside a page's text is text, not a marker: no page is lost
    ("Page 1\n见 Page 7 的说明\nPage 2\n正文。", ["Page 0", "", "Page 1", "见 Page 7 的说明", "Page 2", "正文。"]),
    ("参见 Page 3 页", ["Page 0", "参见 Page 3 页"]),
    ("<table a='\udfff'>x</table>", ["Page 0", "<table>x</table>"]),
]


def test_split_examples_and_inner_debug_record(tmp_path):
    value, out = client(tmp_path, """
        import io, contextlib
        got = [vexto_page.split_sentences(t) for t, _ in ARGS]
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            inner = vexto_page.split_sentences_inner("A。B")
        result([got, inner, buf.getvalue()])
    """, args=SPLITS)
    got, inner, record = value
    assert got == [want for _, want in SPLITS]
    assert inner == "\nA。\n\nB\n"
    assert record == "\n-------\n " + repr(["\nA", "。", "B"]) + " \n--------\n\n"


# Texts whose pieces the host's repr escapes or quotes otherwise: quotes,
# controls, separators, format characters, lone surrogates (also in a
# table's attributes, which the split removes as the host's pattern does).
REPR_TEXTS = ["a'b", 'a"b', "'\"", "back\\slash\t。", "x\x00y\x7f。", "\x85\u2028\u3000\ufeff\u200b。\xa0\xad",
              "\udfff。z", "\ud800\udc00", "\U0001F600\U000E0001\ue000", "<table a='\udfff'>x</table>",
              "Page 1\n<table class=\"\ud800\"><tr><td>a\udfff\nb</td></tr></table>后。\u0cf3"]


def test_debug_records_are_the_hosts_list_text(tmp_path):
    value, _ = client(tmp_path, """
        import io, contextlib, sys
        sys.path.insert(0, %r)
        import page_structure_oracle as oracle
        def printed(function, *args):
            buf = io.StringIO()
            with contextlib.redirect_stdout(buf):
                got = function(*args)
            return got, buf.getvalue()
        bad = []
        for text in ARGS:
            if printed(vexto_page.split_sentences_inner, text) != printed(oracle.split_block, text, True):
                bad.append(ascii(["inner", text, printed(vexto_page.split_sentences_inner, text)]))
            if printed(vexto_page.split_sentences, text) != printed(oracle.split_sentences, text, True):
                bad.append(ascii(["split", text, printed(vexto_page.split_sentences, text)]))
        result(bad)
    """ % os.path.dirname(os.path.abspath(__file__)), args=REPR_TEXTS)
    assert value == []


FRAGMENTS = ["Page 3", "Page 12 of 30", "第一章 总则", "1.2 ", "三、", "注释一", "附件2", "(1)", "（二）", "# ", "### ",
             "####### ", "<ocr>", "</ocr>", '<table border="1">', "<tr>", "<td>", "x\r\ny", "</td></tr></table>",
             "。", "！", "?", ";", "|", "：", ":", "http://a.b", "名称：值", "工期九十天", "quality", "  ", "\n", "\n\n",
             "\u3000", "见 Page 7 的说明", "\x1c", "-", "．", "Page ３",
             # the pieces numbering, note, attachment and bracket separators are made of
             "注 释", "注", "释", "附", "件", " ", "\n ", "\n  ", "第", "十", "章", "节", "页", "、", ".", "\n第", "\n-",
             "\n 第二节", "（", "(", ")", "）", "( 3 )", "<table>", "</table>", "<ocr", "<tr", "１", "٣", "\t", "附 件 ：", "#!"]


def test_split_and_numbering_agree_with_python_on_random_documents(tmp_path):
    value, _ = client(tmp_path, """
        import random, io, contextlib, sys
        sys.path.insert(0, %r)
        import page_structure_oracle as oracle
        rng = random.Random(17)
        bad = []
        for case in range(1500):
            doc = "".join(rng.choice(ARGS) for _ in range(rng.randint(0, 40)))
            with contextlib.redirect_stdout(io.StringIO()):
                got = vexto_page.split_sentences(doc)
                want = oracle.split_sentences(doc)
            if got != want:
                bad.append([doc, got, want])
            for way in ("html", "text"):
                if vexto_page.fullid_sentences(got, way) != oracle.fullid_sentences(got, way):
                    bad.append([doc, way])
        result(bad[:3])
    """ % os.path.dirname(os.path.abspath(__file__)), args=FRAGMENTS)
    assert value == []


PAGE_LIST = ["Page 0", "", "Page 1", "A。", "<table><tr><td>x</td><td>y</td></tr></table>", "BC。"]


@pytest.mark.parametrize("args, want", [
    ([PAGE_LIST], ["Page 0", "Page 1", "<p id=1>A。</p>", "<table id=2 ><tr><td id=3>x</td><td id=4>y</td></tr></table>",
                   "<p id=5>BC。</p>"]),
    ([PAGE_LIST, "text"], ["Page 0", "Page 1", "1: A。", "2: <table><tr><td>x</td><td>y</td></tr></table>", "3: BC。"]),
    ([PAGE_LIST, "html", "a", "b"], ["Page 0", "Page 1", "<p id=a1b>A。</p>",
                                     "<table id=a2b ><tr><td id=a3b>x</td><td id=a4b>y</td></tr></table>",
                                     "<p id=a5b>BC。</p>"]),
    ([["Page 1", "Page 2"]], ["Page 1", "Page 2"]),
    ([[]], []),
    ([[" ", "<ocr>", " <ocr>", "</ocr>", "Page layout", "a<td>b", "<table></table>", "z"]],
     ["<p id=1> <ocr></p>", "Page layout", "<p id=2>a<td>b</p>", "<table id=3 ></table>", "<p id=4>z</p>"]),
])
def test_numbering(tmp_path, args, want):
    value, _ = client(tmp_path, "result(vexto_page.fullid_sentences(*ARGS))", args=args)
    assert value == want


def test_memo_returns_the_same_list_and_misses_wait_for_the_lock(tmp_path):
    value, _ = client(tmp_path, """
        import threading, time, io, contextlib
        with contextlib.redirect_stdout(io.StringIO()):
            first = vexto_page.split_sentences("甲。乙")
            lock = vexto_page.cache_lock_split_sentences
            lock.acquire()
            hit = vexto_page.split_sentences("甲。乙")  # a hit does not take the lock
            done = []
            t = threading.Thread(target=lambda: done.append(vexto_page.split_sentences("丙。")))
            t.start()
            time.sleep(0.3)
            waited = not done
            lock.release()
            t.join()
        result([hit is first, waited, done, vexto_page.split_sentences.cache_info().hits])
    """)
    assert value == [True, True, [["Page 0", "丙。"]], 1]


def test_split_of_a_non_text_fails_and_leaves_the_lock_free(tmp_path):
    value, _ = client(tmp_path, """
        try:
            vexto_page.split_sentences(5)
        except TypeError as e:
            result([str(e), vexto_page.cache_lock_split_sentences.locked()])
    """)
    assert value == ["expected string or bytes-like object", False]


@pytest.mark.parametrize("text, want", [
    ("第一章 总则", [None, 0]),
    ("第一章 总则说明", ["第一章 总则说明", 1]),
    ("第三章 商务部分内容\n第12章 技术部分内容", ["第12章 技术部分内容", 12]),
    ("第二节 评标办法说明\n五、其他事项说明", ["第二节 评标办法说明", 2]),
    ("三章 商务部分内容", ["三章 商务部分内容", 3]),
    ("第一章 总则说明第九章 另一章内容", ["第一章 总则说明第九章 另一章内容", 1]),
    ("第二十三章 附录附录附录\n第一百零五章 很后面的章\n第十万章 单位相加", ["第十万章 单位相加", 10010]),
    ("三三、重复数字说明", ["三三、重复数字说明", 3]),
    ("", [None, 0]),
])
def test_highest_chapter(tmp_path, text, want):
    value, _ = client(tmp_path, "result(list(vexto_page.find_max_chapter_by_priority(ARGS)))", args=text)
    assert value == want


def test_highest_chapter_of_a_non_text_reports_and_returns_none(tmp_path):
    value, out = client(tmp_path, "result(vexto_page.find_max_chapter_by_priority(None))")
    assert value is None and "行号" in out


MD = ("目录\n3.2 工期要求：见正文\n3.3 质量要求\n正文\n3.2 工期要求：本项目工期为90天\n3.4 质量要求：合格\n"
      "三、付款方式：分期付款\n按进度\n四、其他\n5 投标保证金：伍万元\n60 其他内容\n")


@pytest.mark.parametrize("args, want", [
    # the table of contents gives the first match; item 3.2 ends before 3.3 (or 3.4 when there is no 3.3)
    ((MD, "工期", "(工期)(要求)", "", "", "禁", ".*"), "见正文"),
    ((MD, "付款", "(付款)(方式)", "", "", "禁", ".*"), "分期付款\n按进度"),
    ((MD, "付款", "(付款)(方式)", "", "进度", "禁", ".*"), "分期付款\n按进度"),
    ((MD, "付款", "(付款)(方式)", "", "没有", "禁", ".*"), ""),
    ((MD, "付款", "(付款)(方式)", "", "", "", ".*"), ""),  # an empty forbid pattern matches everything
    ((MD, "保证金", "(投标)(保证金)", "", "", "禁", ".*"), "伍万元"),
    ((MD, "付款", "(付款)(方式)", "", "", "禁"), "分期"),  # default cut: the text before the label's first group
    (("正文\n1 工期要求：甲\n2 工期要求：乙\n3 结束", "工期", "(工期)(要求)", "", "", "禁", ".*"), "乙"),
])
def test_paragraph_pickup(tmp_path, args, want):
    value, out = client(tmp_path, "result(vexto_page.pickup_paragraph(*ARGS))", args=list(args))
    assert value == want
    assert "行号" not in out


def test_paragraph_pickup_passes_re_errors_and_keeps_its_defaults(tmp_path):
    value, out = client(tmp_path, """
        import re
        errors = []
        for pattern in ["(工期", "工期"]:
            try:
                vexto_page.pickup_paragraph("x\\n1 工期：a\\n2 b", "f", pattern, "", "", "z", ".*")
            except (re.error, IndexError) as e:
                errors.append(type(e).__name__)
        lst, colindex = [], {}
        vexto_page.pickup_paragraph("x\\n1 工期：a\\n2 b", "f", "(工期)(：)", "", "", "z", ".*", lst, colindex, True)
        result([errors, lst, colindex])
    """)
    assert value == [["error", "IndexError"], [], {}]
    assert "---" in out
