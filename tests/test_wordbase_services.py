"""gpt and find_fail against recording servers behind TLS, with a real
python3-xlwt sheet; the settings of section wordbase."""
import base64
import json
import urllib.parse

import pytest

from fixtures_wordbase import Page, RecordingServer, run_wordbase, tls_files


@pytest.fixture
def tls(tmp_path):
    return tls_files(tmp_path)


@pytest.fixture
def chat(tls):
    server = RecordingServer({"/talk": Page("你好".encode("gbk"), headers=[("Content-Type", "text/plain; charset=gbk")])},
                             tls=tls)
    yield server
    server.close()


def settings(tls, **extra):
    section = {"ca_file": tls[0], "chat_token": "Tok~en58", "search_user": "elastic", "search_password": "pa:ss w0rd",
               "notice_url": "https://notices.example"}
    section.update(extra)
    return {"wordbase": section}


@pytest.mark.parametrize("message, sent", [
    ("  你好 a&b=c+d%e  ", "你好 a&b=c+d%e"), ("", ""), ("line\nbreak", "line\nbreak"),
])
def test_gpt_posts_one_form_field(tmp_path, tls, chat, message, sent):
    value, _, _ = run_wordbase(tmp_path, settings(tls, chat_url=chat.url), "result(wordbase.gpt(ARGS))", message)
    assert value == "你好"
    (req,) = chat.requests
    assert req["method"] == "POST" and req["path"] == "/talk"
    assert req["headers"]["Cookie"] == "token=Tok~en58"
    assert req["headers"]["Connection"] == "close"
    assert req["headers"]["content-type"] == "application/x-www-form-urlencoded; charset=UTF-8"
    body = req["body"].decode()
    assert body.startswith("send_time=&send_message=")
    assert urllib.parse.parse_qs(body, keep_blank_values=True) == {"send_time": [""], "send_message": [sent]}


def test_gpt_returns_an_error_body_and_refuses_an_untrusted_certificate(tmp_path, tls, chat):
    chat.pages["/talk"] = Page(b"busy", 503)
    value, _, _ = run_wordbase(tmp_path, settings(tls, chat_url=chat.url), "result(wordbase.gpt('x'))")
    assert value == "busy"
    ini = settings(tls, chat_url=chat.url)
    del ini["wordbase"]["ca_file"]
    _, _, err = run_wordbase(tmp_path, ini, "wordbase.gpt('x')", check=False)
    assert "OSError" in err and "Tok~en58" not in err


def test_gpt_needs_its_settings(tmp_path):
    _, _, err = run_wordbase(tmp_path, {"wordbase": {}}, "wordbase.gpt('x')", check=False)
    assert "chat_url" in err


FIND_FAIL = """
import xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("s")
curcol = [""] * 15
wordbase.find_fail(book, sheet, ARGS["title"], "2024-01-01", 2, 3, curcol)
cells = {}
for r, row in sheet._Worksheet__rows.items():
    for c, cell in row._Row__cells.items():
        cells["%d,%d" % (r, c)] = type(cell).__name__
book.save("out.xls")
result({"cells": cells, "curcol14": curcol[14]})
"""


def search_answer(*hits):
    return json.dumps({"hits": {"hits": [{"_source": {"id": i, "title": t}} for i, t in hits]}}, ensure_ascii=False)


@pytest.fixture
def search(tls):
    server = RecordingServer(tls=tls)
    yield server
    server.close()


def run_find_fail(tmp_path, tls, search, title="项目\"一\"\\期", check=True):
    return run_wordbase(tmp_path, settings(tls, search_url=search.url), FIND_FAIL, {"title": title}, check=check)


def test_find_fail_request(tmp_path, tls, search):
    search.pages["/all_all/_search"] = Page(search_answer())
    value, _, err = run_find_fail(tmp_path, tls, search)
    (req,) = search.requests
    assert req["headers"]["Authorization"] == "Basic " + base64.b64encode(b"elastic:pa:ss w0rd").decode()
    assert req["headers"]["Content-Type"] == "application/json; charset=UTF-8"
    assert req["headers"]["Cookie"] == "token=" and req["headers"]["Connection"] == "close"
    body = json.loads(req["body"].decode("utf-8"))
    assert list(body) == ["from", "size", "sort", "_source", "query"]
    assert body["query"] == {"bool": {
        "must": [{"bool": {"should": [{"match_phrase": {"title": "项目\"一\"\\期"}}]}}],
        "filter": [{"range": {"publish_date": {"gte": "2024-01-01"}}}, {"term": {"table_name": "ZBXX"}},
                   {"term": {"table_name2": "ZBGS"}}]}}
    assert (body["from"], body["size"], body["sort"], body["_source"]) == (0, 10, [{"_score": {"order": "desc"}}],
                                                                          ["id", "title"])
    # No hits: 否 at column 14 of row 2 + 3 + 1, and the answer logged.
    assert value == {"cells": {"6,14": "StrCell"}, "curcol14": "否"}
    # One record in the module's format, with a line number of ours.
    import re
    assert re.search(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WWORDBASE \d+ INFO \d+ @@@\{\"hits\"", err, re.M)
    assert "elastic" not in err


def test_find_fail_marks_failed_notices(tmp_path, tls, search):
    search.pages["/all_all/_search"] = Page(search_answer(
        (64, "某项目二次招标公告"), (7, "某项目中标公告"), ("3970", '某项目"终止"公告'), (1, "流标后再次失败")))
    value, _, _ = run_find_fail(tmp_path, tls, search)
    assert value["curcol14"] == "是"
    assert value["cells"] == {"6,14": "StrCell", "6,16": "FormulaCell", "6,17": "FormulaCell", "6,18": "FormulaCell"}


def test_find_fail_formula_text(tmp_path, tls, search):
    # The formulas as xlwt parses them: a HYPERLINK with the address and
    # the label, quotes doubled.
    search.pages["/all_all/_search"] = Page(search_answer((64, '某"项目"二次公告')))
    code = FIND_FAIL.replace("result(", "result_cells = (") + """
orig = xlwt.Formula
seen = []
class Recording(orig):
    def __init__(self, text):
        seen.append(text)
        orig.__init__(self, text)
xlwt.Formula = Recording
sheet2 = book.add_sheet("t")
wordbase.find_fail(book, sheet2, "x", "2024-01-01", 0, 0, [""] * 15)
result([seen, [wordbase.id2short(64)]])
"""
    value, _, _ = run_wordbase(tmp_path, settings(tls, search_url=search.url), code, {"title": "x"})
    (formula,), (short,) = value
    assert formula == 'HYPERLINK("https://notices.example/zbgs/%s.html", "1:某""项目""二次公告")' % short


def test_find_fail_error_status_writes_nothing(tmp_path, tls, search):
    search.pages["/all_all/_search"] = Page(b'{"error": "unauthorized"}', 401)
    value, _, err = run_find_fail(tmp_path, tls, search)
    assert value == {"cells": {}, "curcol14": ""}
    assert '@@@{"error": "unauthorized"}' in err


def test_find_fail_bad_answer_fails_after_the_log(tmp_path, tls, search):
    search.pages["/all_all/_search"] = Page(b"not json")
    _, _, err = run_find_fail(tmp_path, tls, search, check=False)
    assert "@@@not json" in err and "JSONDecodeError" in err


# The search follows redirects as the host's client does: 301/302/303 go
# on as a GET without the body, 307/308 post it again; the credentials stay
# on the same server.
@pytest.mark.parametrize("status, method", [(302, "GET"), (307, "POST")])
def test_find_fail_follows_a_redirect_as_the_hosts_client_does(tmp_path, tls, search, status, method):
    search.pages["/all_all/_search"] = Page(b"", status, [("Location", "/moved")])
    search.pages["/moved"] = Page(search_answer((64, "某项目二次招标公告")))
    value, _, _ = run_find_fail(tmp_path, tls, search)
    assert value["curcol14"] == "是"
    first, second = search.requests
    assert (second["method"], second["path"]) == (method, "/moved")
    assert second["body"] == (first["body"] if method == "POST" else b"")
    assert second["headers"]["Authorization"] == first["headers"]["Authorization"]


@pytest.mark.parametrize("status, method", [(302, "GET"), (303, "GET"), (307, "POST"), (308, "POST")])
def test_gpt_follows_a_redirect_as_the_hosts_client_does(tmp_path, tls, chat, status, method):
    # 301/302/303 turn the POST into a GET without a body; 307/308 send it again.
    chat.pages["/talk"] = Page(b"", status, [("Location", "/moved?x=1")])
    chat.pages["/moved"] = Page("已移动".encode(), headers=[("Content-Type", "text/plain; charset=utf-8")])
    value, _, _ = run_wordbase(tmp_path, settings(tls, chat_url=chat.url), "result(wordbase.gpt('问'))")
    assert value == "已移动"
    first, second = chat.requests
    assert (first["method"], first["path"]) == ("POST", "/talk")
    assert (second["method"], second["path"]) == (method, "/moved?x=1")
    assert second["body"] == (first["body"] if method == "POST" else b"")


# Redirect targets the client re-quotes, resolves or keeps a fragment of;
# 301 of a POST goes on as a GET.
@pytest.mark.parametrize("status, location", [
    (302, "/moved?q=a b&n=%7e%41%2F"), (302, "moved?x=1"), (301, "/moved?x=%7e%zz#frag"), (308, "/moved#frag"),
    (303, "//127.0.0.1:{port}/moved?x=1"), (302, "/moved?name=\u00e9t\u00e9".encode().decode("latin-1"))])
def test_gpt_redirect_targets_are_the_hosts_clients(tmp_path, tls, chat, status, location):
    import requests
    location = location.format(port=chat.url.rsplit(":", 1)[1])
    chat.pages["/talk"] = Page(b"", status, [("Location", location)])
    chat.pages["/moved"] = Page(b"moved")
    value, _, _ = run_wordbase(tmp_path, settings(tls, chat_url=chat.url), "result(wordbase.gpt('x'))")
    hops = [(r["method"], r["path"], r["body"], "Cookie" in r["headers"]) for r in chat.requests]
    del chat.requests[:]
    first = hops[0]
    assert requests.post(chat.url + "/talk", data=first[2], verify=tls[0],
                         headers={"Cookie": "token=Tok~en58"}).text == value == "moved"
    assert hops == [(r["method"], r["path"], r["body"], "Cookie" in r["headers"]) for r in chat.requests]


@pytest.mark.parametrize("location, error", [("ftp://127.0.0.1/x", "OSError"), ("/talk", "OSError: Exceeded 30 redirects.")])
def test_gpt_redirects_stay_on_http_and_are_bounded(tmp_path, tls, chat, location, error):
    chat.pages["/talk"] = Page(b"", 302, [("Location", location)])
    _, _, err = run_wordbase(tmp_path, settings(tls, chat_url=chat.url), "wordbase.gpt('x')", check=False)
    assert error in err and "Tok~en58" not in err
    assert len(chat.requests) == (1 if location.startswith("ftp") else 31)
