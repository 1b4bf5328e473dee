"""The object-store back end under stress: the store dying mid-run, many
threads sharing the client, and a forked child using it."""
import os

import pytest

from fixtures_storage import *

AFTER_KILL = """
import os, signal, socket, time
for i in range(20):
    with myos.open(f'./kept/{i}.txt', 'w') as f:
        f.write('value %d' % i)
for path in ('./w/a/x.txt', './w/b/y.txt'):
    with myos.open(path, 'w') as f:
        f.write('x')
walk_errors, exit_calls = [], []
def leave(e):
    exit_calls.append(type(e).__name__)
    raise SystemExit(3)
walking = myos.walk('./w', onerror=lambda e: walk_errors.append(type(e).__name__))
exiting = myos.walk('./w', onerror=leave)
started = [next(walking)[0], next(exiting)[0]]
os.kill(int(os.environ['STORE_PID']), signal.SIGKILL)
while True:
    try:
        socket.create_connection(('127.0.0.1', int(os.environ['STORE_PORT'])), 0.2).close()
        time.sleep(0.05)
    except OSError:
        break

def outcome(call):
    try:
        return ['ok', call()]
    except Exception as e:
        return ['err', type(e).__name__, str(e)[:40]]

w = myos.open('./late.txt', 'w')
w.write('late')
result = {
    'read': outcome(lambda: myos.open('./kept/1.txt').read()),
    'exists': outcome(lambda: myos.path.exists('./kept/1.txt')),
    'isdir': outcome(lambda: myos.path.isdir('./kept')),
    'listdir': outcome(lambda: myos.listdir('./kept')),
    'size': outcome(lambda: myos.path.getsize('./kept/1.txt')),
    'remove': outcome(lambda: myos.remove('./kept/1.txt')),
    'close': outcome(w.close),
    'closed_after_failed_close': w.closed,
    'download': outcome(lambda: myos.download('./kept/2.txt', './out/2.txt')),
    'local_copy': os.path.exists('./out/2.txt'),
    'walk_rest': [started, list(walking), walk_errors],
}
try:
    list(exiting)
except SystemExit as e:
    result['walk_exit'] = [e.code, exit_calls]
"""


def test_store_killed_mid_run(tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    server = start_s3rver(str(data))
    try:
        run = run_snippet(AFTER_KILL, cwd=str(tmp_path), files={"sorvan.ini": storage_ini(server.endpoint, "kept")},
                          env={"STORE_PID": str(server.process.pid), "STORE_PORT": str(server.port)})
    finally:
        server.stop()
    r = run.result
    assert r["read"][:2] == ["err", "S3Error"] and "connect" in r["read"][2].lower()
    assert r["exists"] == ["ok", False] and r["isdir"] == ["ok", False]
    assert r["listdir"][:2] == ["err", "OSError"] and r["listdir"][2].startswith("列出目录失败 sorvan/kept/: ")
    assert r["size"] == ["err", "FileNotFoundError", "文件不存在: sorvan/kept/1.txt"]
    assert r["remove"] == ["err", "FileNotFoundError", "文件不存在: sorvan/kept/1.txt"]
    assert r["close"][:2] == ["err", "S3Error"] and r["closed_after_failed_close"] is False
    assert r["download"] == ["ok", None] and r["local_copy"] is False
    assert any(" 行号 " in line for line in run.stdout.splitlines())
    # Each failed sub-directory reaches onerror and the walk goes on with the
    # next; an exit raised by onerror leaves the walk at once.
    assert r["walk_rest"] == [["sorvan/w", "sorvan/w"], [], ["S3Error", "S3Error"]]
    assert r["walk_exit"] == [3, ["S3Error"]]

    # Everything written before the store stopped is still there.
    server = start_s3rver(str(data))
    try:
        check = run_snippet("result = [myos.open(f'./kept/{i}.txt').read() for i in range(20)]",
                            cwd=str(tmp_path), files={"sorvan.ini": storage_ini(server.endpoint, "kept")})
    finally:
        server.stop()
    assert check.result == ["value %d" % i for i in range(20)]


def test_threads_share_the_client_and_fork_gets_fresh_connections(run_facade):
    run = run_facade("""
        import os, threading
        def work(t):
            for i in range(8):
                path = f'./t{t}/{i}.bin'
                with myos.open(path, 'wb') as f:
                    f.write(bytes([t, i]) * 100)
                assert myos.open(path, 'rb').read() == bytes([t, i]) * 100
                assert myos.path.isfile(path)
        threads = [threading.Thread(target=work, args=(t,)) for t in range(6)]
        for t in threads: t.start()
        for t in threads: t.join()
        names = sorted(myos.listdir('./t3'))
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                ok = myos.open('./t5/7.bin', 'rb').read() == bytes([5, 7]) * 100
                with myos.open('./from-child.txt', 'w') as f:
                    f.write('child')
                os.write(w, b'1' if ok else b'0')
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        result = [len(names), os.read(r, 1).decode(), myos.open('./from-child.txt').read(),
                  myos.open('./t0/0.bin', 'rb').read()[:2].hex()]
    """, mode="object-store")
    assert run.result == [8, "1", "child", "0000"]


@pytest.fixture(scope="module")
def counted(s3rver, tmp_path_factory):
    """Runs an operation ten times in a fresh process behind a counting proxy;
    gives (requests per call, TCP connections)."""
    proxy = CountingProxy(s3rver.port)
    cwd = str(tmp_path_factory.mktemp("counted"))
    ini = {"sorvan.ini": storage_ini(f"127.0.0.1:{proxy.port}", "counted")}
    run_snippet("""
        with myos.open('./docs/a.txt', 'w') as f:
            f.write('a')
        myos.makedirs('./marked')
        myos.symlink('./docs/a.txt', './link')
    """, cwd=cwd, files=ini)

    def count(call):
        proxy.reset()
        run_snippet(f"for _ in range(10):\n    {call}", cwd=cwd, files=ini)
        return (proxy.requests - 1) / 10, proxy.connections  # start-up checks the bucket once
    return count


@pytest.mark.parametrize("call,requests", [
    ("myos.open('./docs/a.txt').read()", 2),       # link test, body
    ("myos.open('./link').read()", 4),             # link test and target, link test of the target, body
    ("myos.path.exists('./docs/a.txt')", 2),
    ("myos.path.exists('./marked')", 3),
    ("myos.path.exists('./nothing')", 4),
    ("myos.path.isdir('./docs')", 3),
    ("myos.path.isdir('./marked')", 2),
    ("myos.path.isfile('./docs/a.txt')", 2),
    ("myos.path.getsize('./docs/a.txt')", 2),
    ("myos.listdir('./docs')", 1),
])
def test_requests_per_operation_over_one_connection(counted, call, requests):
    assert counted(call) == (requests, 1)
