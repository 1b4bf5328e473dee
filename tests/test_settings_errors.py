"""Settings that the modules' loading reads and cannot use: the import fails
with the host's exception type, whose text names the file, section and key;
a store that cannot start says what the facade does instead."""
import json
import subprocess

import pytest

from fixtures_storage import HOST_DIR, PYTHON, VEXTO_LIB, free_port

IMPORT = """
import json, sys
sys.path[:0] = [{lib!r}, {host!r}]
try:
    import vexto_page
    print(json.dumps(None))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


def import_outcome(tmp_path, ini):
    (tmp_path / "sorvan.ini").write_text(ini, encoding="utf-8")
    done = subprocess.run([PYTHON, "-c", IMPORT.format(lib=VEXTO_LIB, host=HOST_DIR)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    return json.loads(done.stdout.splitlines()[-1]), done.stdout


REDIS = "[redis]\nhost = 127.0.0.1\nport = 6379\ndb = 0\npassword = p\n"


@pytest.mark.parametrize("ini,error", [
    ("[model]\nretry_pause = x\n",
     ["ValueError", "sorvan.ini [model] retry_pause: could not convert string to float: 'x'"]),
    ("[model]\nmax_attempts = abc\n",
     ["ValueError", "sorvan.ini [model] max_attempts: invalid literal for int() with base 10: 'abc'"]),
    ("[model]\nnchunk = 6.4e4\n",
     ["ValueError", "sorvan.ini [model] nchunk: invalid literal for int() with base 10: '6.4e4'"]),
    (REDIS.replace("password = p\n", ""), ["KeyError", "'sorvan.ini [redis] password: missing'"]),
    (REDIS.replace("port = 6379", "port = 63 79"),
     ["ValueError", "sorvan.ini [redis] port: invalid literal for int() with base 10: '63 79'"]),
    ("[proxies]\nhttp = http://127.0.0.1:9\n", ["KeyError", "'sorvan.ini [proxies] https: missing'"]),
])
def test_unusable_setting_fails_the_import_naming_it(tmp_path, ini, error):
    assert import_outcome(tmp_path, ini)[0] == error


def host_outcome(convert, key, text):
    """What the import gives for `key` of [model] set to `text`, as the host's
    `convert` (int or float) reads it."""
    try:
        convert(text)
        return None
    except ValueError as e:
        return ["ValueError", "sorvan.ini [model] %s: %s" % (key, e)]


# The settings reader strips the value as str.strip() does before it is read.
@pytest.mark.parametrize("convert, key, text", [
    *[(float, "retry_pause", t) for t in ["0_0", "0.0_1", " \u0660.\u0660 ", "nan(1)", "0x0", "1_", "inf(0)",
                                          "0.0e-0_1"]],
    *[(int, "nchunk", t) for t in ["\uff16\uff14", "\u0663\u0660", "1_0", "+5", "-0", "\u00a07\u2003", "1__0", "_1",
                                   "1_", "0x10", "1.5", "2.0", "1e3", "\u00b2", "\u2163", "- 1", "\x855\x85"]],
])
def test_number_setting_reads_as_the_host_reads_it(tmp_path, convert, key, text):
    outcome = import_outcome(tmp_path, "[model]\n%s = %s\n" % (key, text))[0]
    assert outcome == host_outcome(convert, key, text.strip())


def test_store_without_a_key_says_it_serves_the_local_disk(tmp_path):
    ini = ("[minio]\nip = 127.0.0.1\nport = %d\naccess_key = a\nsecret_key = b\nbucket = x\n" % free_port())
    outcome, out = import_outcome(tmp_path, ini)
    lines = [line.split("] ", 1)[-1] for line in out.splitlines()]
    assert outcome is None
    report = next(i for i, line in enumerate(lines) if "sorvan.ini [minio] secure: missing" in line)
    assert lines[report + 1] == "MinIO 启动失败，使用本地文件系统"
