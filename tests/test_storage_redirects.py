"""download_file against loopback servers that redirect and announce odd
lengths, with the host's own HTTP client (requests) as the reference for
where each hop goes, what it carries and what the host reads."""
import decimal
import fractions
import http.server
import threading
import urllib.parse

import pytest
import requests

from fixtures_storage import free_port

BODY = bytes(range(50))


class Hops(http.server.BaseHTTPRequestHandler):
    """/file: the body. /go?code=C&to=L: status C with Location L (raw
    bytes, latin-1 in the query). /chain/N: N redirects, then the body.
    /loop: a redirect to itself. /empty: no body. /status?code=C&reason=R:
    status C with the reason phrase R (latin-1). /length?v=HEX: the body with the
    Content-Length value of those bytes, ended by closing the connection."""
    protocol_version = "HTTP/1.1"
    seen = []

    def log_message(self, *args):
        pass

    def _raw(self, head, body=b""):
        self.wfile.write(head + b"\r\nConnection: close\r\n\r\n" + body)
        self.close_connection = True

    def do_GET(self):
        host, port = self.server.server_address
        Hops.seen.append((host, port, self.command, self.path,
                          {k: v for k, v in self.headers.items()
                           if k in ("Authorization", "Proxy-Authorization", "Cookie", "X-Keep", "Range")}))
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/file":
            self._raw(b"HTTP/1.1 200 OK\r\nContent-Length: 50", BODY)
        elif url.path == "/go":
            location = b"\r\nLocation: " + query["to"].encode("latin-1") if "to" in query else b""
            self._raw(b"HTTP/1.1 %s Moved%s\r\nContent-Length: 4" % (query["code"].encode(), location), b"moved")
        elif url.path.startswith("/chain/"):
            left = int(url.path[7:])
            self._raw(b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: " +
                      (b"/chain/%d" % (left - 1) if left > 1 else b"/file"))
        elif url.path == "/status":
            self._raw(b"HTTP/1.1 %s %s\r\nContent-Length: 0" % (query["code"].encode(), query["reason"].encode("latin-1")))
        elif url.path == "/empty":
            self._raw(b"HTTP/1.1 200 OK\r\nContent-Length: 0")
        elif url.path == "/loop":
            self._raw(b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /loop")
        elif url.path == "/length":
            self._raw(b"HTTP/1.1 200 OK\r\nContent-Length: " + bytes.fromhex(query["v"]), BODY)
        else:
            self._raw(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0")


def serve(host):
    server = http.server.ThreadingHTTPServer((host, free_port()), Hops)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@pytest.fixture(scope="module")
def hosts():
    """Three servers: two on 127.0.0.1 (other ports) and one on another
    host name, 127.0.0.2."""
    servers = [serve("127.0.0.1"), serve("127.0.0.2"), serve("127.0.0.1")]
    yield ["http://%s:%d" % s.server_address for s in servers]
    for s in servers:
        s.shutdown()


@pytest.fixture
def myos():
    import vexto_page  # noqa: F401
    import myos
    return myos


def messages(out):
    return [line.split("] ", 1)[-1] for line in out.splitlines()]


def go(code, to):
    return "/go?" + urllib.parse.urlencode({"code": code, "to": to})


def hops_of(call):
    del Hops.seen[:]
    outcome = call()
    return outcome, list(Hops.seen)


def reference(url, headers):
    """What the host's client sends and reads for `url`: the hops, then the
    body it saves or the text of the error it raises."""
    def run():
        try:
            return b"".join(requests.get(url, headers=headers, stream=True, timeout=10).iter_content(8192))
        except Exception as e:  # noqa: BLE001 - the reference's own outcome
            return e
    return hops_of(run)


CREDENTIALS = {"Authorization": "Bearer tok-0123456789", "Proxy-Authorization": "Basic dXNlcjpwcm94eXB3",
               "Cookie": "sid=0123456789", "X-Keep": "1"}


def with_user(url, user_info="u:p"):
    """`url` ("http://host...") with user information."""
    return url.replace("://", "://%s@" % user_info, 1)


def redirect_paths(a, b, c):
    """Each redirect kind (code x Location form), as a path on server `a`."""
    host_b, host_c = b[len("http://"):], c[len("http://"):]
    forms = ["/file", "file", "./file?x=1", a + "/file", "//" + host_b + "/file", b + "/file", c + "/file",
             "HTTP://" + host_b.upper() + "/file", "/file?q=a b", "/file?n=%7e%41%2F%zz", "/fi%6ce#frag",
             "/file?name=\u00e9t\u00e9".encode("utf-8").decode("latin-1"), b + go(302, a + "/file"),
             with_user(b) + "/file", "//u:p@" + host_b + "/file", with_user(a, "x%40y:p%3aw") + "/file",
             with_user(b, "u:") + "/file", b + go(307, with_user(a) + "/file")]
    return [go(code, to) for code in (301, 302, 303, 307, 308) for to in forms] + [
        "/chain/30", go(307, "/chain/3"), go(302, b + "/chain/2"), "/file#kept"]


@pytest.mark.parametrize("user_info", [None, "u:p", "u%3Ax:%C3%A9%40", "u:", ":p"])
def test_redirects_are_followed_as_the_hosts_client_follows_them(myos, hosts, tmp_path, capsys, user_info):
    """Every code and Location form, with credentials in headers (a proxy's
    among them) and in the first address: each server receives what it
    receives from the host's client, hop by hop."""
    a, b, c = hosts
    first = with_user(a, user_info) if user_info else a
    for path in redirect_paths(a, b, c):
        expected, expected_hops = reference(first + path, CREDENTIALS)
        target = tmp_path / "dl" / "x.bin"
        ok, got_hops = hops_of(lambda: myos.download_file(first + path, str(target), headers=CREDENTIALS,
                                                          max_retries=1))
        assert (ok, got_hops) == (True, expected_hops), path
        assert target.read_bytes() == expected == BODY, path
        assert messages(capsys.readouterr().out)[-1] == "文件已保存到: " + str(target)


def test_redirects_that_end_in_a_refusal(myos, hosts, tmp_path, capsys):
    """Too many hops, a target of another scheme, a Location that is not
    UTF-8: the host's client raises, and the download saves nothing."""
    a, b, _ = hosts
    request_errors = ["/chain/31", "/loop", go(302, b + "/chain/31")] + [
        go(code, to) for code in (301, 302, 303, 307, 308)
        for to in ("file:///etc/passwd", "FILE:///etc/hosts", "gopher://127.0.0.1:1/x", "dict://127.0.0.1:1/x",
                   "ftp://127.0.0.1/x", "javascript:alert(1)")]
    for path in request_errors + [go(302, "/fi\xffle")]:
        error, expected_hops = reference(a + path, CREDENTIALS)
        assert isinstance(error, Exception), path
        target = tmp_path / "x.bin"
        ok, got_hops = hops_of(lambda: myos.download_file(a + path, str(target), headers=CREDENTIALS, max_retries=2))
        assert ok is False and not target.exists(), path
        lines = messages(capsys.readouterr().out)
        if isinstance(error, requests.RequestException):
            assert got_hops == expected_hops * 2, path
            assert lines == ["行号 下载失败 (尝试 %d/2): %s" % (n, error) for n in (1, 2)], path
        else:
            assert (got_hops, lines) == (expected_hops, ["行号 未知错误: %s" % error]), path


@pytest.mark.parametrize("answer", [go(302, ""), go(301, ""), go(300, "/file"), go(304, "/file"),
                                    go(305, "/file"), go(306, "/file"), go(399, "/file"), go(600, "/file")])
def test_redirect_answers_that_are_not_followed_are_the_answer_saved(myos, hosts, tmp_path, capsys, answer):
    """The host's client returns them and raises for none: the download
    saves what it reads of them, and compares its length with the announced
    one (a 304 has no body whatever its Content-Length)."""
    expected, expected_hops = reference(hosts[0] + answer, CREDENTIALS)
    total = int(requests.get(hosts[0] + answer, stream=True, timeout=10).headers.get("content-length", 0))
    target = tmp_path / "x.bin"
    ok, got_hops = hops_of(lambda: myos.download_file(hosts[0] + answer, str(target), headers=CREDENTIALS,
                                                      max_retries=2))
    assert (got_hops, target.read_bytes()) == (expected_hops, expected)
    if total > 0 and total != len(expected):
        assert (ok, messages(capsys.readouterr().out)) == (False, ["警告: 下载大小不匹配 (%d/%d)" % (len(expected), total)])
    else:
        assert (ok, messages(capsys.readouterr().out)) == (True, ["文件已保存到: " + str(target)])


# Content-Length values: the forms int() reads (signs, spaces the host
# strips, underscores, leading zeros, any size, fewer or more than sent)
# and forms it refuses (other digits in UTF-8 bytes, exponents, hex, lists).
LENGTHS = [b"50", b"+50", b" 50", b"50 ", b"0050", b"5_0", b"\xa050", b"\x8550", b"\x0b50", b"-1", b"-0", b"0",
           b"49", b"51", b"99999999999999999999", b"1" + b"0" * 40, b"abc", "\u0665\u0660".encode(), b"\xef\xbc\x95",
           b"1e1", b"0x32", b"", b"5 0", b"50, 50", b"5__0", b"_50", b"50_", b"\xb2"]


@pytest.mark.parametrize("value", LENGTHS)
def test_content_length_is_read_as_the_host_reads_it(myos, hosts, tmp_path, capsys, value):
    url = hosts[0] + "/length?v=" + value.hex()
    received, _ = reference(url, {})
    text = value.decode("latin-1")
    try:
        total = int(text)
    except ValueError as e:
        expected = (False, ["行号 未知错误: %s" % e], None)
    else:
        if total > 0 and len(received) != total:
            expected = (False, ["警告: 下载大小不匹配 (%d/%d)" % (len(received), total)], received)
        else:
            expected = (True, None, received)
    target = tmp_path / "x.bin"
    totals = []
    ok = myos.download_file(url, str(target), max_retries=2, progress_callback=lambda done, t: totals.append(t))
    lines = messages(capsys.readouterr().out)
    assert ok is expected[0]
    assert lines == expected[1] if expected[1] else lines[-1].startswith("文件已保存到: ")
    assert (target.read_bytes() if target.exists() else None) == expected[2]
    assert all(t == total and type(t) is int for t in totals)


def host_chunks(url, timeout=30, chunk_size=8192):
    """The host client's reading of `url` with these arguments: the lengths
    of the chunks it gives, or the exception it raises."""
    try:
        return [len(c) for c in requests.get(url, stream=True, timeout=timeout).iter_content(chunk_size)]
    except Exception as e:  # noqa: BLE001 - the reference's own outcome
        return e


# Timeouts the client takes (None, numbers, pairs) and refuses: as its
# timeout check does (bools, texts, 0 and below, pairs of another length or
# with a refused member, other containers) or as the socket does (NaN,
# beyond its clock, numbers that are neither float nor int).
TIMEOUTS = [None, 5, 2.5, (3, 7.5), (None, None), (None, 5), "30", b"5", True, 0, -1, 0.0, -2.5, (1,), (1, 2, 3),
            (1, "x"), (True, 1), (0, 5), [1, 2], {"a": 1}, float("nan"), float("inf"), 1e10, 10 ** 40, (5, float("inf")),
            (float("nan"), 5), decimal.Decimal("5"), fractions.Fraction(1, 2)]


@pytest.mark.parametrize("timeout", TIMEOUTS, ids=repr)
def test_timeout_is_checked_as_the_hosts_client_checks_it(myos, hosts, tmp_path, capsys, timeout):
    url = hosts[0] + "/file"
    expected = host_chunks(url, timeout=timeout)
    target = tmp_path / "x.bin"
    ok = myos.download_file(url, str(target), timeout=timeout, max_retries=2)
    lines = messages(capsys.readouterr().out)
    if isinstance(expected, Exception):
        assert not isinstance(expected, requests.RequestException)
        assert (ok, lines, target.exists()) == (False, ["行号 未知错误: %s" % expected], False)
    else:
        assert (ok, target.read_bytes()) == (True, BODY)


# Chunk sizes: ints of every range (a bool is one), None for the whole body,
# and values that are no int.
CHUNKS = [None, 7, 1, True, -1, 10 ** 30, 2 ** 63, -2, -100, -2 ** 63, "8", 1.5, b"8", -10 ** 30, -2 ** 63 - 1]


@pytest.mark.parametrize("path", ["/file", "/empty"], ids=["body", "empty"])
@pytest.mark.parametrize("chunk_size", CHUNKS, ids=repr)
def test_chunk_size_is_read_as_the_hosts_client_reads_it(myos, hosts, tmp_path, capsys, chunk_size, path):
    """A refused size fails once the file is open (it stays, empty), also
    where the body is empty."""
    url = hosts[0] + path
    expected = host_chunks(url, chunk_size=chunk_size)
    target = tmp_path / "x.bin"
    done = [0]
    ok = myos.download_file(url, str(target), chunk_size=chunk_size, max_retries=2,
                            progress_callback=lambda n, total: done.append(n))
    lines = messages(capsys.readouterr().out)
    if isinstance(expected, Exception):
        assert (ok, lines, target.read_bytes()) == (False, ["行号 未知错误: %s" % expected], b"")
    else:
        assert (ok, target.read_bytes()) == (True, BODY[:sum(expected)])
        assert [b - a for a, b in zip(done, done[1:])] == expected


@pytest.mark.parametrize("reason", ["Nope", "  Not  Found  ", "\xe9t\xe9 \xa0", ""], ids=repr)
@pytest.mark.parametrize("via", ["", "redirected"])
def test_a_refused_answer_is_reported_in_the_hosts_clients_words(myos, hosts, tmp_path, capsys, reason, via):
    """The server's reason phrase and the address of the last answer."""
    path = "/status?" + urllib.parse.urlencode({"code": 404, "reason": reason})
    url = hosts[0] + (go(302, hosts[1] + path) if via else path)
    response = requests.get(url, stream=True, timeout=10)
    with pytest.raises(requests.HTTPError) as error:
        response.raise_for_status()
    assert myos.download_file(url, str(tmp_path / "x.bin"), max_retries=1) is False
    assert messages(capsys.readouterr().out) == ["行号 下载失败 (尝试 1/1): %s" % error.value]


def test_url_and_attempts_are_taken_as_the_host_takes_them(myos, hosts, tmp_path, capsys):
    """An address in bytes or after white space; an attempt count beyond
    64 bits."""
    url = hosts[0] + "/file"
    for address, retries in [(url.encode(), 3), (" \t\u3000" + url, 3), (url, 10 ** 30)]:
        assert b"".join(requests.get(address, stream=True, timeout=10).iter_content(8192)) == BODY
        target = tmp_path / "x.bin"
        assert myos.download_file(address, str(target), max_retries=retries) is True, address
        assert target.read_bytes() == BODY
    capsys.readouterr()
    assert myos.download_file(hosts[0] + "/missing", str(tmp_path / "y.bin"), max_retries=-10 ** 30) is False
    assert capsys.readouterr().out == ""
