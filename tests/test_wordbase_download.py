"""downloadurl against a local file server, on the local disk and in the
object store, with python3-filetype deciding the expected types."""
import json
import socket
import threading
import time
import uuid
import zlib

import filetype
import pytest

from fixtures_storage import run_snippet, s3rver, storage_ini  # noqa: F401
from fixtures_wordbase import Page, RecordingServer, gzip_bytes

PDF = b"%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 40
UNKNOWN = b"just some words, no signature"


def disposition(value):
    return [("Content-Disposition", value)]


@pytest.fixture
def files_server():
    server = RecordingServer({
        "/report": Page(PDF, headers=disposition("attachment; filename=report")),
        "/quoted": Page(b"text", headers=disposition('attachment; filename="q.txt"')),
        "/inline": Page(UNKNOWN, headers=disposition("inline")),
        "/empty": Page(PNG, headers=disposition("attachment; filename=")),
        "/escape": Page(b"x", headers=disposition("attachment; filename=../../evil/x.bin")),
        "/dots": Page(PDF, headers=disposition("attachment; filename=sub/..")),
        "/zipped": Page(gzip_bytes(PDF), headers=disposition("attachment; filename=z") + [("Content-Encoding", "gzip")]),
        "/moved": Page(b"", 302, [("Location", "/report")]),
        "/big": Page(b"%PDF" + b"0" * 5000, headers=disposition("attachment; filename=big")),
        "/error": Page(b"<html>server error</html>", 500, disposition("attachment; filename=error.html")),
        "/plain": Page(b"no header"),
        "/to-ftp": Page(b"", 302, [("Location", "ftp://127.0.0.1/x")]),
    })
    yield server
    server.close()


INI = "[wordbase]\ndownload_max_bytes = 1000\n"

SNIPPET = """
import wordbase
import json as _json, os as _os
ARGS = _json.loads(_os.environ["DL_ARGS"])
listed = wordbase.downloadurl(ARGS["sdir"], ARGS["html"])
names = sorted(myos.listdir(ARGS["sdir"]))
contents = {n: myos.open(ARGS["sdir"] + "/" + n, "rb").read().hex() for n in names}
result = {"listed": listed, "names": names, "contents": contents}
"""


def download(mode, html, s3=None, sdir="dl", check=True, settings=""):
    ini = INI + settings
    if mode == "object-store":
        ini = storage_ini(s3.endpoint, "b" + uuid.uuid4().hex[:12]) + INI
    prepare = "" if mode == "object-store" else "import os as _o\n_o.makedirs('dl', exist_ok=True)\n"
    run = run_snippet(prepare + SNIPPET, files={"sorvan.ini": ini}, check=check,
                      env={"DL_ARGS": json.dumps({"sdir": sdir, "html": html})})
    return run


def link(url, path, text="x"):
    return '<a href="%s%s">%s</a>' % (url, path, text)


@pytest.mark.parametrize("mode", ["local", "object-store"])
def test_download_names_types_and_listing(mode, files_server, request):
    s3 = request.getfixturevalue("s3rver") if mode == "object-store" else None
    u = files_server.url
    html = "".join([
        link(u, "/report"), link(u, "/quoted"), link(u, "/inline"), link(u, "/empty"), link(u, "/escape"),
        link(u, "/dots"), link(u, "/zipped"), link(u.upper().replace("HTTP", "HTTP"), "/moved"),
        '<a href="  %s/report ">spaced</a>' % u, '<a href="mailto:a@b.c">m</a>', '<a href="/relative">r</a>',
        "<a>no href</a>", link(u, "/missing"), link(u, "/error"), link(u, "/big"),
    ])
    run = download(mode, html, s3)
    r = run.result
    assert r["listed"].split("\n") == [u + "/report", u + "/quoted", u + "/empty", u + "/escape", u + "/dots",
                                       u + "/zipped", u.upper() + "/moved", u + "/report"]
    assert r["names"] == ['"q.txt"', "0.pdf", "0.png", "inline", "report.pdf", "x.bin", "z.pdf"]
    assert bytes.fromhex(r["contents"]["z.pdf"]) == PDF
    assert bytes.fromhex(r["contents"]["inline"]) == UNKNOWN
    out = run.stdout
    assert "无法判断该文件类型" in out
    assert "文件扩展名为：pdf\n文件类型为：application/pdf\n" in out
    assert "dl/report.pdf\n" in out and "dl/0.png\n" in out
    # The reported name, then the name used.
    assert "../../evil/x.bin\nx.bin\n" in out and "sub/..\n\n" in out
    # An error page and an oversized body are skipped with a line each.
    assert u + "/missing 404" in out and u + "/error 500" in out
    assert u + "/big 响应超过 1000 字节" in out
    assert filetype.guess(PDF).extension == "pdf" and filetype.guess(PNG).extension == "png"
    assert filetype.guess(UNKNOWN) is None


def test_download_sends_the_browser_headers(files_server):
    download("local", link(files_server.url, "/report"))
    headers = files_server.requests[0]["headers"]
    assert headers["Accept-Language"] == "zh-CN,zh;q=0.9"
    assert headers["Accept-Encoding"] == "gzip, deflate"
    assert headers["User-Agent"].startswith("Mozilla/5.0 (Windows NT 10.0; WOW64)")
    assert headers["Upgrade-Insecure-Requests"] == "1"


@pytest.mark.parametrize("html, listed", [
    ("", ""), ("<p>no links</p>", ""), ('<a href="javascript:void(0)">j</a><a href="ftpx">f</a>', None),
])
def test_download_without_fetchable_links(html, listed, files_server):
    if listed is None:
        run = download("local", html, check=False)
        assert run.returncode != 0 and "OSError" in run.stderr
        return
    assert download("local", html).result["listed"] == listed
    assert files_server.requests == []


@pytest.mark.parametrize("path, error", [("/plain", "KeyError: 'content-disposition'"), ("/to-ftp", "OSError")])
def test_download_failures_end_the_call(path, error, files_server):
    html = link(files_server.url, "/report") + link(files_server.url, path) + link(files_server.url, "/quoted")
    run = download("local", html, check=False)
    assert run.returncode != 0 and error in run.stderr
    assert len(files_server.requests) == 2  # the saved file stays, the next link is not fetched


def test_download_into_a_missing_local_directory_fails(files_server):
    run = download("local", link(files_server.url, "/report"), sdir="nowhere", check=False)
    assert run.returncode != 0 and "FileNotFoundError" in run.stderr


GBK_NAME = "报告".encode("gbk")  # b"\xb1\xa8\xb8\xe6"


@pytest.fixture
def odd_server():
    server = RecordingServer({
        # Header bytes that are no UTF-8 read as Latin-1, as the host's client reads them.
        "/gbk": Page(PDF, headers=disposition("attachment; filename=" + GBK_NAME.decode("latin-1"))),
        "/loop": Page(b"", 302, [("Location", "/loop")]),
        "/hop": Page(b"", 301, [("Location", "/report")]),
        "/report": Page(PDF, headers=disposition("attachment; filename=report")),
        "/binary": Page(PDF, headers=disposition("attachment; filename=bin") + [("Content-Encoding", "binary")]),
        "/utf8": Page(b"plain words", headers=disposition("attachment; filename=u.txt") + [("Content-Encoding", "UTF-8")]),
        "/deflate": Page(zlib.compress(PNG), headers=disposition("attachment; filename=d") + [("Content-Encoding", "deflate")]),
        "/raw-deflate": Page(zlib.compress(PDF)[2:-4], headers=disposition("attachment; filename=r") + [("Content-Encoding", "Deflate")]),
        "/members": Page(gzip_bytes(PDF[:9]) + gzip_bytes(PDF[9:]), headers=disposition("attachment; filename=m") + [("Content-Encoding", "gzip")]),
        # Codings listed in the order applied: gzip last, so undone first.
        "/listed": Page(gzip_bytes(zlib.compress(PNG)), headers=disposition("attachment; filename=l") + [("Content-Encoding", "deflate, gzip")]),
        "/bad-gzip": Page(b"not gzip", headers=disposition("attachment; filename=g") + [("Content-Encoding", "gzip")]),
    })
    yield server
    server.close()


@pytest.mark.parametrize("mode", ["local", "object-store"])
def test_download_odd_names_and_encodings(mode, odd_server, request):
    s3 = request.getfixturevalue("s3rver") if mode == "object-store" else None
    u = odd_server.url
    paths = ["/gbk", "/binary", "/utf8", "/deflate", "/raw-deflate", "/members", "/listed", "/hop"]
    r = download(mode, "".join(link(u, p) for p in paths), s3).result
    assert r["listed"].split("\n") == [u + p for p in paths]
    latin = GBK_NAME.decode("latin-1")
    assert r["names"] == sorted([latin + ".pdf", "bin.pdf", "u.txt", "d.png", "r.pdf", "m.pdf", "l.png", "report.pdf"])
    contents = {n: bytes.fromhex(v) for n, v in r["contents"].items()}
    # Bodies of an encoding other than gzip and deflate stay as sent.
    assert contents["bin.pdf"] == PDF and contents["u.txt"] == b"plain words"
    assert contents["d.png"] == contents["l.png"] == PNG
    assert contents["r.pdf"] == contents["m.pdf"] == contents[latin + ".pdf"] == PDF


def test_download_undecodable_gzip_ends_the_call(odd_server):
    run = download("local", link(odd_server.url, "/bad-gzip") + link(odd_server.url, "/report"), check=False)
    assert run.returncode != 0
    assert "OSError: Received response with content-encoding: gzip, but failed to decode it." in run.stderr
    assert [q["path"] for q in odd_server.requests] == ["/bad-gzip"]


def test_download_stops_a_redirect_loop_after_30_redirects(odd_server):
    html = link(odd_server.url, "/report") + link(odd_server.url, "/loop") + link(odd_server.url, "/report")
    run = download("local", html, check=False)
    assert run.returncode != 0 and "OSError: Exceeded 30 redirects." in run.stderr
    paths = [q["path"] for q in odd_server.requests]
    assert paths == ["/report"] + ["/loop"] * 31


class TrickleServer:
    """Answers every GET with a PDF body sent one byte at a time, `gap`
    seconds apart, after the headers."""

    def __init__(self, gap, size=3):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.gap, self.body = gap, PDF[:size]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=t.bin\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self.body))
            try:
                for i in range(len(self.body)):
                    time.sleep(self.gap)
                    conn.sendall(self.body[i:i + 1])
            except OSError:
                pass

    def close(self):
        self.listener.close()


@pytest.mark.parametrize("gap, saved", [(1.2, True), (2.6, False)])
def test_download_timeout_limits_each_wait(gap, saved):
    # Below one byte a second throughout, yet no wait is longer than the
    # time-out: the body arrives whole.
    server = TrickleServer(gap)
    try:
        run = download("local", link(server.url, "/t"), check=False, settings="download_timeout = 2\n")
    finally:
        server.close()
    if saved:
        assert run.returncode == 0 and run.result["listed"] == server.url + "/t"
        assert bytes.fromhex(run.result["contents"]["t.bin"]) == PDF[:3]
    else:
        assert run.returncode != 0 and "OSError" in run.stderr


def test_download_strips_the_hosts_space_around_links(files_server):
    spaces = "".join(c for c in map(chr, range(0x110000)) if c.isspace())
    u = files_server.url
    html = '<a href="%s%s/quoted%s">q</a><a href="\u180e%s/report">r</a>' % (spaces, u, spaces, u)
    assert download("local", html).result["listed"] == u + "/quoted"
    assert [q["path"] for q in files_server.requests] == ["/quoted"]
