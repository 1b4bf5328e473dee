"""Answers whose connection closes before their framing ends, against the
host's own HTTP client (requests) on the same loopback server: what the
host's client refuses is never saved, and neither is a body cut before its
Content-Length, which download_file's size check reports as the host's
caller does."""
import gzip
import zlib

import pytest
import requests

from raw_answers import RawAnswerServer

ZIPPED = gzip.compress(b"hello world " * 100)
DEFLATED = zlib.compress(b"hello world " * 100)
MULTI_DEFLATED = zlib.compress(b"x" * 50000)

# Each answer's head (after the status line) and body; the server closes
# the connection once it is sent.
FRAMINGS = {
    "chunk_cut": b"Transfer-Encoding: chunked\r\n\r\na\r\n01234",
    "chunk_cut_second": b"Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n567",
    "chunk_no_last": b"Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n",
    "chunk_no_size": b"Transfer-Encoding: chunked\r\n\r\n5\r\n01234",
    "chunk_bad_size": b"Transfer-Encoding: chunked\r\n\r\nzz\r\n01234\r\n0\r\n\r\n",
    "chunk_whole": b"Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n3\r\n567\r\n0\r\n\r\n",
    "chunk_trailer": b"Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n0\r\nX-T: 1\r\n\r\n",
    "chunk_over_length": b"Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n0\r\n\r\n",
    "length_cut": b"Content-Length: 10\r\n\r\n01234",
    "length_cut_large": b"Content-Length: 200000\r\n\r\n" + b"x" * 100000,
    "length_empty_body": b"Content-Length: 7\r\n\r\n",
    "length_whole": b"Content-Length: 5\r\n\r\n01234",
    "length_past": b"Content-Length: 3\r\n\r\n01234",
    "to_close": b"\r\n01234",
    "coded_length_cut": b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(ZIPPED) + ZIPPED[:30],
    "coded_chunk_cut": b"Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % len(ZIPPED) + ZIPPED[:30],
    "coded_stream_cut": b"Content-Encoding: gzip\r\n\r\n" + ZIPPED[:30],
    "coded_stream_cut_framed": b"Content-Encoding: gzip\r\nContent-Length: 30\r\n\r\n" + ZIPPED[:30],
    "deflate_length_cut": b"Content-Encoding: deflate\r\nContent-Length: %d\r\n\r\n" % len(MULTI_DEFLATED)
                          + MULTI_DEFLATED[:len(MULTI_DEFLATED) // 2],
    "deflate_stream_cut": b"Content-Encoding: deflate\r\n\r\n" + DEFLATED[:20],
}


def cut_before_length(name):
    """Whether the answer `name` closes before its Content-Length (the
    bytes as sent) with no chunks to frame it."""
    head, _, body = (b"\r\n" + FRAMINGS[name]).partition(b"\r\n\r\n")
    fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n") if line)
    return b"Transfer-Encoding" not in fields and b"Content-Length" in fields and \
        len(body) < int(fields[b"Content-Length"])


@pytest.fixture(scope="module")
def cut_server():
    def answer(path):
        name = path.strip("/")
        return b"Content-Disposition: attachment; filename=%s.bin\r\n" % name.encode() + FRAMINGS[name]
    server = RawAnswerServer(answer)
    yield server.url + "/"
    server.close()


def host_reading(url):
    """The bytes the host's client gives for `url`, or its exception, and
    the answer's Content-Length (None when absent)."""
    try:
        response = requests.get(url, stream=True, timeout=10)
        return b"".join(response.iter_content(8192)), response.headers.get("content-length")
    except requests.RequestException as e:
        return e, None


@pytest.fixture
def modules():
    import vexto_page  # noqa: F401
    import myos
    import wordbase
    return myos, wordbase


def messages(out):
    return [line.split("] ", 1)[-1] for line in out.splitlines()]


@pytest.mark.parametrize("name", FRAMINGS)
def test_download_saves_only_what_the_hosts_client_reads_whole(modules, cut_server, tmp_path, capsys, name):
    myos, _ = modules
    reading, length = host_reading(cut_server + name)
    target = tmp_path / "x.bin"
    ok = myos.download_file(cut_server + name, str(target), max_retries=2)
    lines = messages(capsys.readouterr().out)
    if isinstance(reading, Exception):
        assert ok is False
        assert [line.split("): ")[0] for line in lines] == ["行号 下载失败 (尝试 1/2", "行号 下载失败 (尝试 2/2"]
    elif length is not None and int(length) != len(reading):
        assert (ok, lines) == (False, ["警告: 下载大小不匹配 (%d/%s)" % (len(reading), length)])
        assert target.read_bytes() == reading
    else:
        assert (ok, lines, target.read_bytes()) == (True, ["文件已保存到: " + str(target)], reading)


@pytest.mark.parametrize("name", FRAMINGS)
def test_downloadurl_saves_only_what_the_hosts_client_reads_whole(modules, cut_server, tmp_path, name):
    _, wordbase = modules
    reading, _ = host_reading(cut_server + name)
    folder = tmp_path / "dl"
    folder.mkdir()
    html = '<a href="%s%s">x</a>' % (cut_server, name)
    if isinstance(reading, Exception) or cut_before_length(name):
        with pytest.raises(OSError) as error:
            wordbase.downloadurl(str(folder), html)
        assert list(folder.iterdir()) == []
        if not isinstance(reading, Exception):
            assert "IncompleteRead(" in str(error.value)
    else:
        assert wordbase.downloadurl(str(folder), html) == cut_server + name
        assert (folder / (name + ".bin")).read_bytes() == reading
