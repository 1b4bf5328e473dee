"""The back-end choice at import, from section "minio" of "sorvan.ini"."""
import json
import os
import subprocess

import pytest

from fixtures_storage import *

STATE = "result = [myos._use_minio, myos._minio_client is None, myos._bucket_name, hasattr(myos, 'S3Error')]"


def lines(run):
    return [line.split("] ", 1)[-1] for line in run.stdout.splitlines()]


@pytest.mark.parametrize("ini,state,line", [
    (None, [False, True, None, False], "未配置 MinIO，使用本地文件系统"),
    ("[MinIO]\nip = x\n", [False, True, None, False], "未配置 MinIO，使用本地文件系统"),
    ("[minio]\n", [False, True, None, True], "sorvan.ini [minio] ip: missing"),
    ("[minio]\nip = 127.0.0.1\nport = 1%\naccess_key = a\nsecret_key = b\nsecure = False\nbucket = b\n",
     [False, True, None, True], "'%' must be followed by '%' or '('"),
    ("[minio]\nip = 127.0.0.1\nport = {port}\naccess_key = a\nsecret_key = hidden-secret\nsecure = False\n",
     [False, False, None, True], "sorvan.ini [minio] bucket: missing"),
])
def test_failed_or_absent_start(tmp_path, ini, state, line):
    files = {"sorvan.ini": ini.format(port=free_port())} if ini else {}
    run = run_snippet(STATE, cwd=str(tmp_path), files=files)
    assert run.result == state
    # Other carried modules print their own start-up lines after the facade's.
    printed = run.stdout.splitlines()
    assert line in printed[0] and sum(line in p for p in printed) == 1
    assert "hidden-secret" not in run.stdout


def test_connected_start_prints_endpoint_as_written(s3rver, tmp_path):
    ini = storage_ini(s3rver.endpoint, "startup-bucket").replace("secure = False", "secure = true")
    first = run_snippet(STATE, cwd=str(tmp_path), files={"sorvan.ini": ini})
    second = run_snippet(STATE, cwd=str(tmp_path))
    assert first.result == second.result == [True, False, "startup-bucket", True]
    assert lines(first)[:2] == ["MinIO: 创建桶 startup-bucket", "MinIO: 已连接到 " + s3rver.endpoint]
    assert [line for line in lines(second) if "MinIO" in line] == ["MinIO: 已连接到 " + s3rver.endpoint]


IMPORT_FAILURE = """
import configparser, json, os, sys
sys.path[:0] = [{lib!r}, {host!r}]
def reader_error():
    try:
        configparser.ConfigParser().read('sorvan.ini', encoding='utf-8')
    except Exception as e:
        return [type(e).__name__, str(e)]
def import_error(name):
    try:
        __import__(name)
    except (configparser.Error, UnicodeDecodeError) as e:
        return [type(e).__name__, str(e)]
    except BaseException as e:
        return ['other', type(e).__name__, str(e)]
expected = reader_error()
print(json.dumps([expected, import_error('vexto_page'), import_error('vexto_page'), import_error('vexto_image')]))
"""


@pytest.mark.parametrize("ini", [
    b"ip = 1\n[minio]\n",                 # a line before the first section
    b"[a]\nx = 1\n[a]\n",                  # a repeated section
    b"[minio]\nip = 1\nip = 2\n",          # a repeated key
    b"[minio]\nip = \xff\xfe\n",          # not UTF-8
    b"[a]\nx = \xc3\xa9\n\n[minio]\nip = \xe9\n",  # not UTF-8 further on
])
def test_unreadable_ini_fails_the_import_with_the_readers_error(tmp_path, ini):
    (tmp_path / "sorvan.ini").write_bytes(ini)
    script = IMPORT_FAILURE.format(lib=VEXTO_LIB, host=HOST_DIR)
    done = subprocess.run([PYTHON, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=120)
    expected, *imports = json.loads(done.stdout.splitlines()[-1])
    assert expected is not None
    if expected[0] == "MissingSectionHeaderError":
        # The refused line itself is never quoted (it may set a secret): its number is.
        expected[1] = expected[1].rsplit("\n", 1)[0] + "\ncould not be read (not shown)"
    if expected[0] == "UnicodeDecodeError":  # the file and the line are named
        text = ini.decode("utf-8", "surrogateescape")
        bad = next(i for i, c in enumerate(text) if "\udc80" <= c <= "\udcff")
        expected[1] += " (sorvan.ini, line %d)" % (text[:bad].count("\n") + 1)
    # Every attempt fails alike: a failed read leaves nothing half set up.
    assert imports == [expected] * 3


FLUSHES = """
import sys, json
class Recorder:
    def __init__(self, inner):
        self.inner, self.lines = inner, []
    def write(self, text):
        self.lines.append([text.rstrip('\\n').split('] ', 1)[-1], False])
        return len(text)
    def flush(self):
        if self.lines:
            self.lines[-1][1] = True
sys.stdout = Recorder(sys.stdout)
sys.path[:0] = [{lib!r}, {host!r}]
import vexto_page, myos
myos.download('./missing.txt')
out, sys.stdout = sys.stdout, sys.stdout.inner
print(json.dumps([line for line in out.lines if line[0]]))
"""


def test_start_up_error_line_is_not_flushed_while_transfer_errors_are(tmp_path):
    # The store is unreachable: start-up reports and carries on unflushed;
    # download's error report is the flushed form.
    ini = storage_ini("127.0.0.1:%d" % free_port(), "b")
    (tmp_path / "sorvan.ini").write_text(ini, encoding="utf-8")
    script = FLUSHES.format(lib=VEXTO_LIB, host=HOST_DIR)
    done = subprocess.run([PYTHON, "-c", script], cwd=str(tmp_path), capture_output=True, text=True,
                          encoding="utf-8", env=dict(os.environ, PYTHONIOENCODING="utf-8"), timeout=60)
    assert done.returncode == 0, done.stderr
    lines = json.loads(done.stdout.splitlines()[-1])
    reports = [flushed for text, flushed in lines if text.startswith("行号 ")]
    assert reports == [False, True]
