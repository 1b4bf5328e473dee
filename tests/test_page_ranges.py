"""vexto_page's page-range texts and page selection."""
import random
import re

import pytest

import vexto_page as page
from fixtures_llm import run_client


MAX_ITEM_PAGES = 100000


def reference_parse(text, union=False):
    """The range reading restated over the host's re and int()."""
    pages = set()
    if not text or not text.strip():
        return pages, []
    warnings = []
    text = re.sub(r"\s", "", text)
    if union:
        text = re.sub(r"[；;]", ",", text)
    bound = 0
    for item in text.split(","):
        if not item:
            continue
        if "-" in item:
            try:
                start, end = map(int, item.split("-"))
            except ValueError:
                warnings.append(f"警告: 无法解析范围 '{item}'，已跳过")
                continue
            if end < start:
                continue
            if end - start >= MAX_ITEM_PAGES:  # never expanded into a host set
                warnings.append(f"警告: 范围过大 '{item}'，已跳过")
                continue
            if union:
                pages.update(range(start, end + 1))
            elif end >= start and start >= bound:
                pages.update(range(start, end + 1))
                bound = end + 1
        else:
            try:
                p = int(item)
            except ValueError:
                warnings.append(f"警告: 无法解析页码 '{item}'，已跳过")
                continue
            if union or p >= bound:
                pages.add(p)
                bound = p
    return pages, warnings


@pytest.mark.parametrize("text, ascending, union", [
    ("1-10,5-20", set(range(1, 11)), set(range(1, 21))),
    ("10,3", {10}, {3, 10}),
    ("2,1-3", {2}, {1, 2, 3}),
    ("1-3,3-5", {1, 2, 3}, set(range(1, 6))),
    ("5,5-7", {5, 6, 7}, {5, 6, 7}),
    ("7-3,4", {4}, {4}),
    ("5-5", {5}, {5}),
    ("0,0-2", {0, 1, 2}, {0, 1, 2}),
    ("3 5", {35}, {35}),
    ("３-５, 0_7", {3, 4, 5, 7}, {3, 4, 5, 7}),
    (" , ,,", set(), set()),
    ("", set(), set()),
    (None, set(), set()),
    ("\u3000\n", set(), set()),
    ("3;5", set(), {3, 5}),
    ("3；5", set(), {3, 5}),
    ("3，5", set(), set()),
])
def test_both_readings(text, ascending, union):
    assert page.parse_ranges(text) == ascending
    assert page.parse_ranges2(text) == union


def test_unreadable_items_warn_and_the_rest_is_read(capsys):
    assert page.parse_ranges("3-5-7, -5, 5-,-, abc, p3, a b, 8") == {8}
    lines = capsys.readouterr().out.splitlines()
    assert lines == ["警告: 无法解析范围 '3-5-7'，已跳过", "警告: 无法解析范围 '-5'，已跳过",
                     "警告: 无法解析范围 '5-'，已跳过", "警告: 无法解析范围 '-'，已跳过",
                     "警告: 无法解析页码 'abc'，已跳过", "警告: 无法解析页码 'p3'，已跳过",
                     "警告: 无法解析页码 'ab'，已跳过"]


def test_seeded_texts_read_as_the_host_reads_them(capsys):
    rng = random.Random(7)
    alphabet = ["1", "2", "3", "9", "0", "-", ",", ",", " ", ";", "_", "+", "x", "１"]
    for _ in range(3000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 14)))
        for union, fn in ((False, page.parse_ranges), (True, page.parse_ranges2)):
            capsys.readouterr()
            got = fn(text)
            out = capsys.readouterr().out.splitlines()
            want, warnings = reference_parse(text, union)
            assert (got, out) == (want, warnings), text


@pytest.mark.parametrize("pages, text", [
    (set(), ""), (None, ""), ({5}, "5"), ({3, 4}, "3-4"), ([8, 7, 5, 3, 2, 1], "1-3, 5, 7-8"),
    ({2.0, 3.0, 7.0}, "2.0-3.0, 7.0"),
])
def test_normal_form(pages, text):
    assert page.ranges_to_string(pages) == text


def test_round_trip():
    rng = random.Random(3)
    for _ in range(300):
        s = {rng.randint(0, 60) for _ in range(rng.randint(0, 25))}
        text = page.ranges_to_string(s)
        assert page.parse_ranges(text) == s and page.parse_ranges2(text) == s


@pytest.mark.parametrize("args, merged", [
    ((), ""),
    (("1-10", "5-20"), "1-20"),
    (("3-5\n7",), "3-5, 7"),
    (("3–5",), "3-5"),
    (("第8页",), "8"),
    # list separators separate and tildes join, as a model means them
    (("3，5", "10、12；14;16"), "3, 5, 10, 12, 14, 16"),
    (("3～5", "8~9"), "3-5, 8-9"),
    (("1-100000000", "7"), "1-100000000"),
])
def test_merge_cleans_model_answers(args, merged):
    assert page.merge_page_ranges(*args) == merged


def test_merge_and_intersect_errors_and_edges(capsys):
    with pytest.raises(TypeError):
        page.merge_page_ranges("1", None)
    with pytest.raises(AttributeError):
        page.parse_ranges(5)
    assert page.intersect_page_ranges("1-10", "5-20") == "5-10"
    assert page.intersect_page_ranges("", "1-3") == page.intersect_page_ranges("1-3", None) == ""
    assert page.intersect_page_ranges("1-100000000", "99999999-200000000") == "99999999-100000000"
    capsys.readouterr()
    assert page.intersect_page_ranges("第3页", "3") == ""
    assert capsys.readouterr().out == "警告: 无法解析页码 '第3页'，已跳过\n"


def test_huge_items_are_not_expanded_into_host_sets(capsys):
    assert page.parse_ranges("1-100000000, 5") == {5}
    assert capsys.readouterr().out == "警告: 范围过大 '1-100000000'，已跳过\n"
    assert page.parse_ranges("1-99999") == set(range(1, 100000))


DOC = "cover\nPage 1\nabc\nPage 2\nsee Page 7 here\nPage 007 tail\nseven\nPage 0\nzero\nPage 3\nPage 2\nagain  \n"


@pytest.mark.parametrize("fn, pagess, text, ranges", [
    ("get_ok_page", "2-3", "Page 2\n\nsee Page 7 here\nPage 3\n\nPage 2\n\nagain", "2-3"),
    ("get_ok_page", "0, 7, 9", "Page 7\n tail\nseven", "7"),
    ("get_ok_page", "", "", ""),
    ("get_ok_page", None, "", ""),
    ("get_del_page", "2", "Page 1\n\nabc\nPage 7\n tail\nseven\nPage 3\n", "1, 3, 7"),
    ("get_del_page", "  ", "Page 1\n\nabc\nPage 2\n\nsee Page 7 here\nPage 7\n tail\nseven\nPage 3\n\nPage 2\n\nagain",
     "1-3, 7"),
])
def test_page_selection(fn, pagess, text, ranges, capsys):
    assert getattr(page, fn)(DOC, "any question", pagess) == (text, ranges)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].endswith("] " + str(pagess))
    assert lines[1].endswith("] " + str(page.parse_ranges(pagess)))


def test_page_selection_failures(capsys):
    assert page.get_ok_page("no markers at all", "", "1-3") == ("", "")
    assert page.get_del_page(None, "", "1") == ("", "")
    assert "行号" in capsys.readouterr().out.splitlines()[-1]
    assert page.get_ok_page(DOC, "", ["1"]) == ("", "")
    assert "'list' object has no attribute 'strip'" in capsys.readouterr().out


def test_module_set_up(tmp_path):
    ini = "[model]\nnchunk = 32000\n[start]\nanalysis = stream\n"
    value, out = run_client(tmp_path, ini, """
        import vexto_page as p, mygpt
        names = [n for n in vars(p) if not n.startswith("__")]
        p.test()
        result([names, p.nchunk, p.TaskStatus.__module__, p.TaskStatus.CANCELLED, p.TaskStatus.TIMEOUT,
                p.os.__name__, p.config is mygpt.config, p.parse_ranges.__doc__, p.ranges_to_string.__doc__,
                p.intersect_page_ranges.__doc__, p.merge_page_ranges.__doc__])
    """)
    names, nchunk, module, cancelled, timeout, os_name, same_config, *docs = value
    # the module's own Redis line, then the LLM client's
    assert [line.split("] ", 1)[1] for line in out.splitlines()[1:3]] == ["redis False", "redis False"]
    assert "page ok" in out.splitlines()
    assert (nchunk, module, cancelled, timeout, os_name, same_config) == (32000, "vexto_page", "cancelled",
                                                                         "timeout", "myos", True)
    assert docs == ["将范围字符串解析为页号集合", "将页号集合转换回范围字符串", "计算两个范围字符串的交集", None]
    order = ["print_stack_linenos", "os", "test", "config", "json", "gpt_api2", "is_approximately_contained",
             "get_ok_page", "get_del_page", "parse_ranges", "parse_ranges2",
             "ranges_to_string", "merge_page_ranges", "intersect_page_ranges"]
    assert [n for n in names if n in order] == order and "cancelled_task" in names
