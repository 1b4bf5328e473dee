"""Object-store facade: open+read and path.exists of 1,000 small objects,
and the upload of one big local file.

The facade runs in a child process (it picks its back end at import) against
s3rver. Times are taken talking to s3rver directly; a second pass through a
counting TCP proxy gives the HTTP requests and TCP connections per operation. The reference issues the same
signed requests with `requests` (one keep-alive session) and botocore's
SigV4 signer, as a Python client of the store would.
"""
import hashlib
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
os.environ.setdefault("VEXTO_LIB", os.path.abspath(os.path.join(HERE, "..", "build", "lib")))

import requests  # noqa: E402
from botocore.auth import S3SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

from fixtures_storage import CountingProxy, run_snippet, start_s3rver, storage_ini  # noqa: E402

COUNT = 1000
COUNTED = 200  # operations of the counting pass
BUCKET = "bench"


FACADE = """
import time
paths = ['./bench/%04d.txt' % i for i in range({count})]
start, cpu = time.perf_counter(), time.process_time()
if {op!r} == 'read':
    for p in paths:
        with myos.open(p, 'rb') as f:
            f.read()
else:
    assert all(myos.path.exists(p) for p in paths)
result = [time.perf_counter() - start, time.process_time() - cpu]
"""


def facade_run(port, cwd, op, count):
    run = run_snippet(FACADE.format(count=count, op=op), cwd=cwd,
                      files={"sorvan.ini": storage_ini(f"127.0.0.1:{port}", BUCKET)})
    return run.result


def reference_run(port, op, count):
    session = requests.Session()
    signer = S3SigV4Auth(Credentials("S3RVER", "S3RVER"), "s3", "us-east-1")
    base = f"http://127.0.0.1:{port}/{BUCKET}/sorvan/bench/"

    def call(method, url):
        request = AWSRequest(method=method, url=url, headers={"X-Amz-Content-SHA256": hashlib.sha256(b"").hexdigest()})
        signer.add_auth(request)
        return session.request(method, url, headers=dict(request.headers))

    start, cpu = time.perf_counter(), time.process_time()
    for i in range(count):
        url = base + "%04d.txt" % i
        # The facade's requests: the link test (status), then the body or the status again.
        call("HEAD", url)
        if op == "read":
            call("GET", url).content
        else:
            assert call("HEAD", url).status_code == 200
    return [time.perf_counter() - start, time.process_time() - cpu]


UPLOAD_MIB = 64

UPLOAD = """
import resource, time
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
myos.upload('./big.bin')
result = [time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before]
"""


def upload_runs(port, cwd):
    """The facade's upload of a big local file against a streamed, signed
    PUT with `requests`: wall time and growth of the peak resident size."""
    import resource
    path = os.path.join(cwd, "big.bin")
    with open(path, "wb") as f:
        for _ in range(UPLOAD_MIB):
            f.write(os.urandom(1 << 20))
    ours = run_snippet(UPLOAD, cwd=cwd, files={"sorvan.ini": storage_ini(f"127.0.0.1:{port}", BUCKET)}).result

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    url = f"http://127.0.0.1:{port}/{BUCKET}/sorvan/big-ref.bin"
    headers = {"X-Amz-Content-SHA256": digest.hexdigest(), "Content-Length": str(os.path.getsize(path))}
    request = AWSRequest(method="PUT", url=url, headers=headers)
    S3SigV4Auth(Credentials("S3RVER", "S3RVER"), "s3", "us-east-1").add_auth(request)
    with open(path, "rb") as f:
        requests.put(url, data=f, headers=dict(request.headers)).raise_for_status()
    ref = [time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before]
    os.remove(path)
    return ours, ref


def counted(proxy, run, startup_requests):
    proxy.reset()
    run()
    return (proxy.requests - startup_requests) / COUNTED, proxy.connections


def main():
    import tempfile
    server = start_s3rver()
    proxy = CountingProxy(server.port)
    cwd = tempfile.mkdtemp(prefix="bench-storage-")
    try:
        run_snippet(f"""
for i in range({COUNT}):
    with myos.open('./bench/%04d.txt' % i, 'w') as f:
        f.write('object %d' % i)
""", cwd=cwd, files={"sorvan.ini": storage_ini(server.endpoint, BUCKET)})
        for op, label in (("read", "open+read"), ("exists", "path.exists")):
            ours = facade_run(server.port, cwd, op, COUNT)
            ref = reference_run(server.port, op, COUNT)
            # The facade's start-up checks the bucket once, on the connection it then reuses.
            our_requests, our_connections = counted(proxy, lambda: facade_run(proxy.port, cwd, op, COUNTED), 1)
            ref_requests, ref_connections = counted(proxy, lambda: reference_run(proxy.port, op, COUNTED), 0)
            print(f"{label:12s} facade {ours[0] / COUNT * 1e6:6.0f} us/op (client CPU {ours[1] / COUNT * 1e6:4.0f} us)"
                  f" {our_requests:.1f} req/op {our_connections} TCP conn | requests+botocore"
                  f" {ref[0] / COUNT * 1e6:6.0f} us/op (client CPU {ref[1] / COUNT * 1e6:4.0f} us)"
                  f" {ref_requests:.1f} req/op {ref_connections} TCP conn | wall x{ref[0] / ours[0]:.2f},"
                  f" client CPU x{ref[1] / ours[1]:.1f}")
        ours, ref = upload_runs(server.port, cwd)
        print(f"upload {UPLOAD_MIB} MiB facade {ours[0] * 1e3:5.0f} ms (peak memory +{ours[1] / 1024:.0f} MiB)"
              f" | requests+botocore {ref[0] * 1e3:5.0f} ms (peak memory +{ref[1] / 1024:.0f} MiB)"
              f" | wall x{ref[0] / ours[0]:.2f}")
    finally:
        server.stop()


if __name__ == "__main__":
    main()
