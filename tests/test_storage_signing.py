"""The object-store client's SigV4 signatures, recomputed by botocore.

A plain HTTP server records every request the facade sends; each recorded
request is signed again with botocore's S3SigV4Auth from the same method,
path, query, signed headers and time, and the signatures must be equal.
"""
import hashlib
import os
import http.server
import threading
import urllib.parse

import pytest

from fixtures_storage import *

botocore_auth = pytest.importorskip("botocore.auth")
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

ACCESS, SECRET = "AK+test/key", "s3cr3t key+/="
LISTING_PAGES = [
    ('<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t+k/=? &amp;x'
     '</NextContinuationToken><Contents><Key>sorvan/a b+c/one.txt</Key><Size>3</Size></Contents>'
     '</ListBucketResult>'),
    ('<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>sorvan/a b+c/two.lnk</Key>'
     '<Size>0</Size></Contents><CommonPrefixes><Prefix>sorvan/a b+c/文档/</Prefix></CommonPrefixes>'
     '</ListBucketResult>'),
]


class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []

    def log_message(self, *args):
        pass

    def _answer(self, status=200, body=b"", headers=()):
        length = int(self.headers.get("Content-Length") or 0)
        payload = self.rfile.read(length) if length else b""
        # Header values travel as bytes; http.server decodes them as latin-1.
        sent = [(k, v.encode("latin-1").decode("utf-8")) for k, v in self.headers.items()]
        Recorder.requests.append((self.command, self.path, sent, payload))
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self._answer(headers=[("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"), ("Content-Length", "4")])

    def do_GET(self):
        if "list-type=2" in self.path:
            page = LISTING_PAGES[1] if "continuation-token" in self.path else LISTING_PAGES[0]
            self._answer(body=page.encode())
        else:
            self._answer(body=b"data")

    def do_PUT(self):
        self._answer()

    def do_DELETE(self):
        self._answer(status=204)


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    endpoint = f"127.0.0.1:{server.server_address[1]}"
    cwd = str(tmp_path_factory.mktemp("signing"))
    run = run_snippet("""
        keys = ['./a b/c  d.txt', './文档/报告 1.pdf', './x+y=z&q.txt', '../up/a', "/sorvan/p%20q~!*'()"]
        for k in keys:
            with myos.open(k, 'w') as f:
                f.write('data')
            myos.path.getsize(k)
            myos.open(k, 'rb').read()
        myos.symlink('./文档/报告 1.pdf', './link 1')
        myos.makedirs('./new dir/', exist_ok=True)
        names = myos.listdir('./a b+c/')
        myos.copyfile('./a b/c  d.txt', './copy+1.txt')
        myos.remove('./x+y=z&q.txt')
        import os
        with open('up load+1.bin', 'wb') as f:
            f.write(os.urandom(300000))
        myos.upload('./up load+1.bin')
        result = sorted(names)
    """, cwd=cwd, files={"sorvan.ini": storage_ini(endpoint, "bkt", ACCESS, SECRET)})
    server.shutdown()
    return run, list(Recorder.requests)


def botocore_signature(method, path, headers, signed, amz_date):
    host = dict(headers)["Host"]
    request = AWSRequest(method=method, url=f"http://{host}{path}",
                         headers={k: v for k, v in headers if k.lower() in signed})
    request.context["timestamp"] = amz_date
    signer = botocore_auth.S3SigV4Auth(Credentials(ACCESS, SECRET), "s3", "us-east-1")
    canonical = signer.canonical_request(request)
    return signer.signature(signer.string_to_sign(request, canonical), request)


def test_listing_follows_continuation_with_escaped_token(recorded):
    run, _ = recorded
    assert run.result == ["one.txt", "two", "文档"]


def test_every_request_signature_matches_botocore(recorded):
    run, requests = recorded
    methods = {r[0] for r in requests}
    assert {"HEAD", "GET", "PUT", "DELETE"} <= methods
    paths = [r[1] for r in requests]
    # Keys go on the wire as written: never normalised, every byte escaped.
    assert "/bkt/../up/a" in paths
    uploaded = [r[3] for r in requests if r[0] == "PUT" and r[1] == "/bkt/sorvan/up%20load%2B1.bin"]
    with open(os.path.join(run.cwd, "up load+1.bin"), "rb") as f:
        assert uploaded == [f.read()]
    assert "/bkt/sorvan/a%20b/c%20%20d.txt" in paths
    assert any(p.startswith("/bkt/sorvan/x%2By%3Dz%26q.txt") for p in paths)
    assert any("continuation-token=t%2Bk%2F%3D%3F%20%26x" in p for p in paths)
    for method, path, headers, body in requests:
        sent = {k.lower(): v for k, v in headers}
        auth = sent["authorization"]
        fields = dict(part.strip().split("=", 1) for part in auth[len("AWS4-HMAC-SHA256 "):].split(","))
        signed = fields["SignedHeaders"].split(";")
        assert {"host", "x-amz-date", "x-amz-content-sha256"} <= set(signed)
        assert {k for k in sent if k.startswith("x-amz-")} <= set(signed), path
        assert sent["x-amz-content-sha256"] == hashlib.sha256(body).hexdigest()
        assert fields["Credential"] == f"{ACCESS}/{sent['x-amz-date'][:8]}/us-east-1/s3/aws4_request"
        expected = botocore_signature(method, path, headers, set(signed), sent["x-amz-date"])
        assert fields["Signature"] == expected, (method, urllib.parse.unquote(path))


def test_link_metadata_carries_non_ascii_target(recorded):
    _, requests = recorded
    link_puts = [dict((k.lower(), v) for k, v in h) for m, p, h, b in requests if p == "/bkt/sorvan/link%201"]
    assert link_puts and link_puts[0]["x-amz-meta-symlink-target"] == "sorvan/文档/报告 1.pdf"
    assert link_puts[0]["x-amz-meta-symlink"] == "true"
