"""Document input, text cleaning, page furniture and the whitelist."""
import os

import pytest

import similarity_oracle as oracle
from fixtures_similarity import *  # noqa: F401,F403
from fixtures_similarity import shared_pair, upstream_document


@pytest.mark.parametrize("path, expected", [
    ("http://h/a", True), ("https://h/a", True), ("HTTP://h/a", False), ("https:/h/a", False),
    ("ftp://h/a", False), ("/data/a.txt", False),
])
def test_is_url(vs, path, expected):
    assert vs.is_url(path) is expected


def test_a_location_that_is_no_text_fails_as_the_host_fails(vs):
    for call in (vs.is_url, vs.read_file_or_url):
        with pytest.raises(AttributeError):
            call(None)


def test_download_decodes_utf8_and_gbk(vs, text_server, capsys):
    text = "中文内容\r\n第二行"
    text_server.files = {"/u": text.encode("utf-8"), "/g": text.encode("gbk"),
                         "/bad": "中".encode("gbk") + b"\xff\xfe" + "文".encode("gbk"),
                         "/bom": b"\xef\xbb\xbfabc"}
    assert vs.download_file(text_server.url + "/u") == text             # carriage returns kept
    assert vs.download_file(text_server.url + "/g") == text
    assert vs.download_file(text_server.url + "/bad") == "中文"
    assert vs.read_file_or_url(text_server.url + "/bom") == "\ufeffabc"
    assert capsys.readouterr().out.startswith("正在从URL下载: %s/u\n" % text_server.url)


def test_download_retries_then_fails(vs, text_server, capsys):
    text_server.files = {"/later": b"ok"}
    text_server.failures = {"/later": 2}
    assert vs.download_file(text_server.url + "/later") == "ok"
    url = text_server.url + "/later"
    assert capsys.readouterr().out == f"正在从URL下载: {url}\n重试下载 (2/5): {url}\n重试下载 (3/5): {url}\n"
    with pytest.raises(Exception, match="下载文件失败（已重试1次）: .*/missing, 错误: ") as failure:
        vs.download_file(text_server.url + "/missing", 30, 1)
    assert type(failure.value) is Exception
    capsys.readouterr()
    assert vs.download_file(text_server.url + "/later", 30, 0) is None
    assert capsys.readouterr().out == ""


def test_read_local_file(vs, tmp_path):
    path = tmp_path / "a.txt"
    path.write_bytes("\ufeff一\r\n二\r三\n".encode())
    assert vs.read_file_or_url(str(path)) == "\ufeff一\n二\n三\n"
    with pytest.raises(FileNotFoundError):
        vs.read_file_or_url(str(tmp_path / "missing.txt"))
    (tmp_path / "bad.txt").write_bytes(b"\xff\xfe")
    with pytest.raises(UnicodeDecodeError):
        vs.read_file_or_url(str(tmp_path / "bad.txt"))


@pytest.mark.parametrize("path, expected, printed", [
    ("https://h:8/files/doc/a.pdf?v=2", ["https://h:8/files/doc/page_3.json?v=2"], True),
    ("http://h/a.pdf", ["http://h/page_3.json"], True),
    ("http://h", [], False),
    ("/data/doc/a.pdf", ["/data/doc/page_3.out_file"], False),
    ("a.pdf", ["page_3.out_file"], False),
    ("/a.pdf", ["page_3.out_file"], False),
])
def test_layout_file_location(vs, capsys, path, expected, printed):
    assert vs.get_json_path_from_file_path(path, 3) == expected
    assert capsys.readouterr().out == ("paths=%r\n" % expected if printed else "")


CLEANING_CASES = [
    "",
    "\n\n\n",
    "前言\nPage 1\n正文第一行\n- 3 -\n\n- 4 -\nPage 2\n正文",
    "a\nPage 0\nb\nPage 1\nc",
    "Page 1\n封面\nPage 2\n 目 \n录\n第一章....... 1\n第二章.......2\nPage 3\n第三页\n......... 5\nPage 4\n正文",
    "Page 1\n正文内容\n第 3 页 共 10 页\n\nPage 2\n第 3 页 共 10 页 在中间\n更多",
    "|None|None|x|\n<td>None</td><td> None </td>\n## 标题\n####### 七个\n#\n标题下\nNoneType isNone None1 为None的",
    "5% 的 | 竖线 * 星号 ＡＢ１２ “引号” — 破折号 … 省略 ・ éαж 😀 \ufeff 。！",
    "Page 12\n 目录\n正文",
    "Page １\n内容\n - ２ - \nPage 2\n下一页",
]


@pytest.mark.parametrize("text", CLEANING_CASES)
def test_clean_text_agrees_with_the_plain_reading(vs, capsys, text):
    for bdir in (False, True):
        assert vs.clean_text(text, bdir) == oracle.clean_text(text, bdir)
        assert capsys.readouterr().out == "0.0\n"


def test_clean_text_examples(vs):
    assert vs.clean_text("a\nPage 0\nb") == "ab"
    assert vs.clean_text("|None|None|x|") == " x"
    assert vs.clean_text("<td>None</td>") == "<td></td>"
    assert vs.clean_text("## Title\n####### Title") == "Title\n####### Title"
    assert vs.clean_text("目录项.........12", False) == "目录项......12"
    with pytest.raises(TypeError):
        vs.clean_text(None)


@pytest.mark.parametrize("text, expected", [
    ("", ""),
    ("no marker", "no marker"),
    ("head\nPage 1\nkeep?\n\nx", "Page 1\n"),
    ("Page 1\nH\nA\nPage 2\n H \nB\n", "Page 1\nA\n\nPage 2\nB\n"),
    ("Page 1\nH\nPage 2\nH\nPage 3\nH\nPage 4\nH\nPage 5\nX\n",
     "Page 1\n\nPage 2\n\nPage 3\n\nPage 4\n\nPage 5\nX\n"),
    ("Page 1\nH\nH\nPage 2\nz\n", "Page 1\nH\nH\n\nPage 2\nz\n"),
    ("Page 1\nsee Page 2 here\n", "Page 1\nsee \nPage 2 here\n"),
])
def test_clean_page_headers_footers(vs, text, expected):
    assert vs.clean_page_headers_footers(text) == expected


def test_load_whitelist(vs, tmp_path, capsys):
    assert vs.load_whitelist(None) is None and vs.load_whitelist("") is None
    assert capsys.readouterr().out == ""
    missing = str(tmp_path / "missing.txt")
    assert vs.load_whitelist(missing) is None
    assert capsys.readouterr().out.startswith("警告: 无法加载白名单文件 %s: [Errno 2]" % missing)
    (tmp_path / "bad.txt").write_bytes(b"\xff")
    assert vs.load_whitelist(str(tmp_path / "bad.txt")) is None
    assert "无法加载白名单文件" in capsys.readouterr().out
    raw = ("\ufeff<table><tr><td>a</td><TD>b</TD><track/></tr></table>\nabc\nPage 0\ndef\nx\n- 3 -\n\n- 4 -\n"
           "Page 4\n第 2 页 共 9 页\nPage 5\n|None|None|\n<p>None</p>\n........\n\n\n\n   \n\u3000\xa0%")
    lf, crlf = tmp_path / "lf.txt", tmp_path / "crlf.txt"
    lf.write_text(raw, encoding="utf-8")
    crlf.write_bytes(raw.replace("\n", "\r\n").encode())
    assert vs.load_whitelist(str(lf)) == vs.load_whitelist(str(crlf)) == oracle.clean_whitelist(raw)
    assert capsys.readouterr().out == ""


def test_whitelist_context(vs):
    assert vs.build_whitelist_context(None) is None and vs.build_whitelist_context("") is None
    context = vs.build_whitelist_context("甲乙 丙丁戊己庚辛壬癸子", 5)
    assert list(context) == ["text", "text_no_space", "position_map", "seeds"]
    assert context["seeds"] == {"甲乙丙丁戊己庚辛壬癸", "乙丙丁戊己庚辛壬癸子"}
    assert context["position_map"][:3] == [0, 1, 3]
    assert vs.build_whitelist_context("短", 10)["seeds"] == set()


WL = "其他的字\n甲乙丙丁戊己庚辛\n壬癸子丑寅卯\n更多其他的字"
PASSAGE = "甲乙丙丁戊己庚辛壬癸子丑寅卯"


@pytest.mark.parametrize("match, whitelist, lcs2, expected", [
    ("abc", None, 10, [("abc", 0, 3)]),
    ("  \n", None, 10, []),
    ("", "", 10, []),
    (PASSAGE, WL.replace("\n", ""), 10, []),
    ("短文", "短文在白名单里", 10, [("短文", 0, 2)]),
    ("abcdefghij" + PASSAGE + "klmnopqrst", WL, 10, [("abcdefghij", 0, 10), ("klmnopqrst", 24, 34)]),
    ("abcdefghij" + PASSAGE + "klmnopqrst", WL, 20, [("abcdefghij" + PASSAGE + "klmnopqrst", 0, 34)]),
    (PASSAGE[:6] + "\n" + PASSAGE[6:], WL, 10, []),
    (PASSAGE + "xyzxyzxyzx" + PASSAGE, WL, 10, [("xyzxyzxyzx" + PASSAGE, 14, 38)]),
    ("abcdefghij" + PASSAGE + " XYZ", WL, 10, [("abcdefghij", 0, 10), ("XYZ", 25, 28)]),
    ("  " + PASSAGE + "\n", WL, 10, []),
    ("abcdefghij" + PASSAGE, WL, 5, [("abcdefghij", 0, 10)]),
])
def test_filter_match_by_whitelist(vs, match, whitelist, lcs2, expected):
    assert vs.filter_match_by_whitelist(match, whitelist, 11, lcs2) == expected
    context = vs.build_whitelist_context(whitelist, lcs2)
    assert vs.filter_match_by_whitelist(match, whitelist, 11, lcs2, context) == expected


def test_filter_with_a_context_of_another_seed_length(vs):
    match = "abcdefghij" + PASSAGE + "klmnopqrst"
    context = vs.build_whitelist_context(WL, 12)
    assert vs.filter_match_by_whitelist(match, WL, 11, 10, context) == [(match, 0, len(match))]
    # A match that the whitelist holds word for word goes, whatever the context's seeds.
    assert vs.filter_match_by_whitelist(WL[5:20], WL, 11, 10, context) == []
    with pytest.raises(ValueError):
        vs.filter_match_by_whitelist(match, WL, "x", 10)


def test_filter_agrees_with_the_plain_reading_on_documents(vs):
    text1, text2 = shared_pair(4, pages=6, chars=300)
    whitelist = vs.clean_text(upstream_document(text2.split("Page ")[2:4]))
    for line in text1.split("\n"):
        for lcs2 in (10, 12):
            assert vs.filter_match_by_whitelist(line, whitelist, 11, lcs2) == \
                oracle.filter_match_by_whitelist(line, whitelist, lcs2)
