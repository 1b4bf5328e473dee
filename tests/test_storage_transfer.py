"""HTTP downloads to local files, transfer between the store and the disk,
and serving stored files through Flask, on both back ends."""
import http.server
import os
import threading

import pytest

from fixtures_storage import *

BODY = bytes(range(256)) * 40
GBK_BODY = "中文内容，编码为 GBK".encode("gbk")


class FileServer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = []
    failures_left = {}

    def log_message(self, *args):
        pass

    def _send(self, status, body, headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if length:
            self.wfile.write(body)
        else:
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))

    def do_GET(self):
        FileServer.seen.append((self.path, dict(self.headers.items())))
        name = self.path.split("?")[0]
        if name == "/file":
            start = self.headers.get("Range", "bytes=0-")[6:-1]
            if self.headers.get("Range"):
                self._send(206, BODY[int(start):], [("Content-Range", f"bytes {start}-{len(BODY) - 1}/{len(BODY)}")])
            else:
                self._send(200, BODY)
        elif name == "/norange":
            self._send(200, BODY)
        elif name == "/gbk":
            self._send(200, GBK_BODY, [("Content-Type", "text/plain; charset=gbk")])
        elif name == "/chunked":
            self._send(200, BODY, length=False)
        elif name == "/flaky":
            left = FileServer.failures_left.get(self.path, 0)
            if left:
                FileServer.failures_left[self.path] = left - 1
                self._send(503, b"busy")
            else:
                self._send(200, BODY)
        else:
            self._send(404, b"missing")


@pytest.fixture(scope="module")
def files_url():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FileServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()


@pytest.fixture
def myos_local():
    import vexto_page  # noqa: F401
    import myos
    assert not myos._use_minio
    return myos


def messages(out):
    return [line.split("] ", 1)[-1] for line in out.splitlines()]


def test_download_with_progress_and_headers(myos_local, files_url, tmp_path, capsys):
    target = tmp_path / "new" / "dir" / "f.bin"
    calls = []
    ok = myos_local.download_file(files_url + "/file", str(target), chunk_size=1000,
                                  progress_callback=lambda done, total: calls.append((done, total)),
                                  headers={"User-Agent": "mine", "X-Extra": "1"})
    assert ok is True and target.read_bytes() == BODY
    assert calls[0] == (1000, len(BODY)) and calls[-1] == (len(BODY), len(BODY)) and len(calls) == 11
    _, headers = FileServer.seen[-1]
    assert headers["User-Agent"] == "mine" and headers["X-Extra"] == "1"
    # Header names compare without regard to case: one user agent is sent.
    assert myos_local.download_file(files_url + "/file", str(target), headers=[("user-agent", "lower")])
    _, headers = FileServer.seen[-1]
    assert [v for k, v in headers.items() if k.lower() == "user-agent"] == ["lower"]
    assert messages(capsys.readouterr().out)[-1] == "文件已保存到: " + str(target)


@pytest.mark.parametrize("path,body", [("/gbk", GBK_BODY), ("/chunked", BODY)])
def test_download_keeps_bytes(myos_local, files_url, tmp_path, path, body):
    totals = []
    target = tmp_path / "f"
    assert myos_local.download_file(files_url + path, str(target), progress_callback=lambda d, t: totals.append(t))
    assert target.read_bytes() == body
    assert set(totals) == ({0} if path == "/chunked" else {len(body)})


@pytest.mark.parametrize("options", [{"chunk_size": None}, {"timeout": None}, {"timeout": (5, 0.5)}])
def test_download_takes_the_clients_argument_forms(myos_local, files_url, tmp_path, options):
    # As the HTTP client reads them: no chunk size delivers data as it
    # arrives, no timeout waits, a pair sets connect and read time-outs.
    sizes = []
    target = tmp_path / "f"
    assert myos_local.download_file(files_url + "/file", str(target),
                                    progress_callback=lambda done, total: sizes.append(done), **options) is True
    assert target.read_bytes() == BODY and sizes[-1] == len(BODY)


def test_download_404_tries_each_attempt(myos_local, files_url, tmp_path, capsys):
    target = tmp_path / "f"
    assert myos_local.download_file(files_url + "/nothing", str(target), max_retries=2) is False
    lines = messages(capsys.readouterr().out)
    assert [l.split(": 404")[0] for l in lines] == ["行号 下载失败 (尝试 1/2)", "行号 下载失败 (尝试 2/2)"]
    assert "404 Client Error: Not Found for url: " + files_url + "/nothing" in lines[0]
    assert not target.exists()


def test_download_retries_until_served(myos_local, files_url, tmp_path, capsys):
    FileServer.failures_left["/flaky?a"] = 2
    target = tmp_path / "f"
    assert myos_local.download_file(files_url + "/flaky?a", str(target)) is True
    assert target.read_bytes() == BODY
    lines = messages(capsys.readouterr().out)
    assert [l.split("): ")[0] for l in lines[:2]] == ["行号 下载失败 (尝试 1/3", "行号 下载失败 (尝试 2/3"]
    assert "503 Server Error: Service Unavailable" in lines[0]


@pytest.mark.parametrize("path,line", [
    ("/file", None),
    ("/norange", "服务器不支持断点续传，将重新下载"),
])
def test_resume(myos_local, files_url, tmp_path, capsys, path, line):
    target = tmp_path / "f"
    target.write_bytes(BODY[:700])
    assert myos_local.download_file(files_url + path, str(target), resume=True) is True
    assert target.read_bytes() == BODY
    lines = messages(capsys.readouterr().out)
    assert lines[0] == "检测到已下载 700 字节，继续下载..."
    assert (line in lines) if line else not any("重新下载" in l for l in lines)
    assert FileServer.seen[-1 if line is None else -2][1].get("Range") == "bytes=700-"


def test_download_edge_cases(myos_local, files_url, tmp_path, capsys):
    target = tmp_path / "f"
    assert myos_local.download_file(files_url + "/file", str(target), max_retries=0) is False
    assert not target.exists() and capsys.readouterr().out == ""

    def boom(done, total):
        raise RuntimeError("callback failed")
    assert myos_local.download_file(files_url + "/file", str(target), progress_callback=boom) is False
    assert messages(capsys.readouterr().out) == ["行号 未知错误: callback failed"]

    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    before = len(FileServer.seen)
    assert myos_local.download_file(files_url + "/file", str(empty), resume=True) is True
    assert "Range" not in FileServer.seen[before][1] and empty.read_bytes() == BODY


def test_download_refused_connection(myos_local, tmp_path, capsys):
    url = f"http://127.0.0.1:{free_port()}/x"
    assert myos_local.download_file(url, str(tmp_path / "f"), max_retries=2, timeout=5) is False
    assert len(messages(capsys.readouterr().out)) == 2


TRANSFER = """
import os
os.makedirs('docs', exist_ok=True)
with myos.open('./docs/a.pdf', 'wb') as f:
    f.write(b'%PDF-stored')
os.makedirs('img', exist_ok=True)
open('img/a.png', 'wb').write(b'png')
myos.download('./docs/a.pdf')
myos.download('img/a.png', './tmp/img/a.png')
myos.download('img/a.png', './tmp/img/a.png')
myos.download('img/a.png', './elsewhere/a.png')
open('local.txt', 'w').write('up')
myos.upload('./local.txt')
# Big enough to span many reads of the streamed body; and an empty file.
big = os.urandom(5 * 1024 * 1024 + 7)
open('big.bin', 'wb').write(big)
open('empty.bin', 'wb').close()
for name in ('./big.bin', './empty.bin'):
    myos.upload(name)
    os.remove(name[2:])
result = {
    'big': myos._use_minio and myos.open('./big.bin', 'rb').read() == big,
    'empty': myos._use_minio and myos.path.getsize('./empty.bin'),
    'downloaded': open('docs/a.pdf', 'rb').read().decode() if os.path.exists('docs/a.pdf') else None,
    'tmp_link': os.readlink('./tmp/img/a.png') if os.path.islink('./tmp/img/a.png') else None,
    'elsewhere': os.path.exists('./elsewhere'),
    'uploaded': myos.open('./local.txt').read(),
}
"""


def test_transfer_object_store(run_facade):
    run = run_facade(TRANSFER, mode="object-store")
    # The stored image does not exist: reported, and nothing is written for it.
    assert run.result == {"downloaded": "%PDF-stored", "tmp_link": None, "elsewhere": False, "uploaded": "up",
                          "big": True, "empty": 0}


def test_transfer_local(run_facade):
    run = run_facade(TRANSFER, mode="local")
    assert run.result == {"downloaded": "%PDF-stored", "tmp_link": "img/a.png", "elsewhere": False, "uploaded": "up",
                          "big": False, "empty": False}
    # The second link onto the same path fails and is reported, the first stays.
    assert sum(" 行号 " in line for line in run.stdout.splitlines()) == 1


def test_transfer_with_section_but_no_store(tmp_path):
    ini = storage_ini(f"127.0.0.1:{free_port()}", "bkt")
    run = run_snippet("""
        open('local.txt', 'w').write('x')
        myos.download('./docs/a.pdf', './out/a.pdf')
        myos.upload('./local.txt')
        with myos.open('local.txt') as f:
            local = f.read()
        import os
        result = [myos._use_minio, myos._bucket_name, os.path.exists('out'), local]
    """, cwd=str(tmp_path), files={"sorvan.ini": ini})
    assert run.result == [False, "bkt", False, "x"]
    assert sum(" 行号 " in line for line in run.stdout.splitlines()) == 3  # start-up, download, upload


SERVE = """
import flask, os
os.makedirs('docs', exist_ok=True)
app = flask.Flask('t')
@app.route('/f/<path:name>')
def serve(name):
    return myos.os_send_from_directory('./docs', name)
with myos.open('./docs/a.pdf', 'wb') as f:
    f.write(b'%PDF' + bytes(20000))
with myos.open('./docs/page.html', 'w') as f:
    f.write('<p>x</p>')
client = app.test_client()
out = {}
for name in ('a.pdf', 'page.html', '../secret.txt', 'missing.pdf'):
    try:
        r = client.get('/f/' + name)
        out[name] = [r.status_code, r.headers.get('Content-Type'), len(r.data)]
    except Exception as e:
        out[name] = ['raised', type(e).__name__]
if myos._use_minio:
    out['chunks'] = [len(c) for c in myos.generate('sorvan/docs/a.pdf')]
    early = myos.generate('sorvan/docs/a.pdf')
    out['first'] = len(next(early))
    early.close()
result = out
"""


def test_serve_object_store(run_facade):
    run = run_facade(SERVE, mode="object-store")
    assert run.result["a.pdf"] == [200, "application/pdf", 20004]
    assert run.result["page.html"] == [200, "text/plain; charset=utf-8", 8]
    assert run.result["../secret.txt"] == [404, "text/html; charset=utf-8", 0]
    # A missing object fails while the body streams, reported by its error line.
    assert run.result["missing.pdf"] in (["raised", "S3Error"], [500, "text/html; charset=utf-8", 265])
    assert any("NoSuchKey" in line and " 行号 " in line for line in run.stdout.splitlines())
    assert max(run.result["chunks"]) <= 8192 and sum(run.result["chunks"]) == 20004
    assert run.result["first"] <= 8192  # closing early ends the transfer without waiting for the rest


def test_serve_local(run_facade):
    run = run_facade(SERVE, mode="local")
    assert run.result["a.pdf"][:1] == [200] and run.result["a.pdf"][2] == 20004
    assert run.result["../secret.txt"][0] == 404 and run.result["missing.pdf"][0] == 404


def test_upload_streams_the_file(run_facade):
    # A 64 MiB upload must not raise the process's peak memory by the file's
    # size: the body is read from the file while it is sent.
    run = run_facade("""
        import hashlib, os, resource
        size = 64 * 1024 * 1024
        digest = hashlib.sha256()
        with open('big.bin', 'wb') as f:
            for i in range(size // (1 << 20)):
                piece = os.urandom(1 << 20)
                digest.update(piece)
                f.write(piece)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        myos.upload('./big.bin')
        grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        os.remove('big.bin')
        stored = hashlib.sha256()
        with myos.open('./big.bin', 'rb') as f:
            stored.update(f.read())
        result = [grown_kib < 16 * 1024, stored.hexdigest() == digest.hexdigest()]
    """, mode="object-store")
    assert run.result == [True, True]
