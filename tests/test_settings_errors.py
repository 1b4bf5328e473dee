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


ENTRIES = """
import io, json, sys
sys.path[:0] = [{lib!r}, {host!r}]
import vexto_page, mygpt
LINE_ARGS = ("t", "f", "c", "", "", "q")
CALLS = {{
    "gpt_api2": lambda: mygpt.gpt_api2("你好", ""),
    "gpt_api": lambda: mygpt.gpt_api("q"),
    "gpt_api_prompt": lambda: mygpt.gpt_api_prompt("q"),
    "gpt_pickup": lambda: mygpt.gpt_pickup("q", "t"),
    "gpt_img": lambda: mygpt.gpt_img("t", "q", "missing.png"),
    "keyword_ask": lambda: mygpt.keyword_ask("q"),
    "judge_ask": lambda: mygpt.judge_ask("v", "q"),
    "llama_ask": lambda: mygpt.llama_ask("q"),
    "gpt_stream": lambda: next(mygpt.gpt_stream("q")),
    "gpt_stream_json": lambda: next(mygpt.gpt_stream_json("", "d", "q")),
    "gpt_model": lambda: mygpt.gpt_model("q", {{}}),
    "get_sm1_page": lambda: next(vexto_page.get_sm1_page(
        "t", "u", "m", "tpl", "f", "c", "", "", "d", [{{"factorName": "F", "memo": "m"}}], None, None, {{}}, {{}},
        lambda *args: iter(["x"]))),
    "get_thread_page": lambda: next(vexto_page.get_thread_page("t", "f", "h", "q", "c")),
    "get_ok_line": lambda: next(vexto_page.get_ok_line(*LINE_ARGS)),
    "get_ok2_line": lambda: next(vexto_page.get_ok2_line(*LINE_ARGS)),
    "get_ok1_word": lambda: next(vexto_page.get_ok1_word(*LINE_ARGS)),
    "get_ok2_word": lambda: next(vexto_page.get_ok2_word(*LINE_ARGS)),
    "get_deny_line": lambda: next(vexto_page.get_deny_line(*LINE_ARGS)),
}}
out = {{}}
for name in {names!r}:
    shown, sys.stdout = sys.stdout, io.StringIO()
    try:
        CALLS[name]()
        outcome = ["returned"]
    except Exception as e:
        outcome = [type(e).__name__, str(e)]
    printed, sys.stdout = sys.stdout.getvalue(), shown
    out[name] = outcome + [printed]
print(json.dumps(out))
"""

# The sections each entry reads first: the client's calls by their own
# order of look-ups; every page entry asks the client (gpt_api2) per chunk.
READS = {name: ["start", "model"] for name in [
    "gpt_api2", "gpt_api", "gpt_api_prompt", "gpt_pickup", "gpt_img", "keyword_ask", "judge_ask", "llama_ask",
    "get_sm1_page", "get_thread_page", "get_ok_line", "get_ok2_line", "get_ok1_word", "get_ok2_word", "get_deny_line"]}
READS.update({"gpt_stream": ["model", "start"], "gpt_stream_json": ["model", "start"], "gpt_model": ["model"]})
MODEL = "[model]\nname = m\nurl = http://127.0.0.1:9/v1\nretry_pause = 0\nmax_attempts = 1\n"


@pytest.mark.parametrize("ini, present", [(None, []), ("", []), (MODEL, ["model"]), ("[start]\n", ["start"]),
                                          ("[wordbase]\n", [])], ids=["no file", "empty", "no start", "no model",
                                                                      "other section"])
def test_entries_without_a_section_they_need_raise_before_any_work(tmp_path, ini, present):
    """The settings error in the common form, before a line is printed or a
    request sent, whatever section is missing."""
    if ini is not None:
        (tmp_path / "sorvan.ini").write_text(ini, encoding="utf-8")
    names = [n for n, reads in READS.items() if any(s not in present for s in reads)]
    done = subprocess.run([PYTHON, "-c", ENTRIES.format(lib=VEXTO_LIB, host=HOST_DIR, names=names)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    outcomes = json.loads(done.stdout.splitlines()[-1])
    expected = {}
    for name in names:
        missing = next(s for s in READS[name] if s not in present)
        expected[name] = ["KeyError", "'sorvan.ini [%s]: missing'" % missing, ""]
    assert outcomes == expected
