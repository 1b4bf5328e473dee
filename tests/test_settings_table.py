"""Every number a module reads from sorvan.ini, and every secret, through
the host's own errors: a number that does not convert is the host's
ValueError naming the file, section and key (at import, or in the call that
reads it); a secret that the reader cannot interpolate is named and masked in
every error text and printed line. Each configuration runs in a child
process of its own; the children run side by side."""
import concurrent.futures
import json
import os
import subprocess
import textwrap

from fixtures_llm import HOST_DIR, LIB, PYTHON
from fixtures_storage import free_port as free_port_number

CHILD = """
import json, sys
sys.path[:0] = [%r, %r]
def outcome(e):
    return [type(e).__name__, str(e)]
try:
    import vexto_page, mygpt, mydb, wordbase
except Exception as e:
    print("RESULT:" + json.dumps(["import"] + outcome(e)), flush=True)
    sys.exit(0)
try:
    value = %s
    print("RESULT:" + json.dumps(["returned", None, value]), flush=True)
except Exception as e:
    print("RESULT:" + json.dumps(["call"] + outcome(e)), flush=True)
"""

CLOSED = "http://127.0.0.1:%d/v1/chat/completions" % free_port_number()
MODEL = "[model]\nname = m\nname1m = m-long\nurl = %s\nurl1m = %s\nretry_pause = 0.01\nmax_attempts = 2\n" % (
    CLOSED, CLOSED)
START = "[start]\n"
REDIS = "[redis]\nhost = 127.0.0.1\nport = %d\ndb = 0\npassword = p\n" % free_port_number()
MINIO = ("[minio]\nip = 127.0.0.1\nport = %d\naccess_key = a\nsecret_key = b\nsecure = False\nbucket = x\n"
         % free_port_number())
WORDBASE = "[wordbase]\nchat_url = http://127.0.0.1:9\n"
TEST = "[test]\nuser_id = 3\ncorp_id = 3\nurl = %s\nname = m\nnchunk = 100\nauthorization = a\n" % CLOSED
PROXIES = "[proxies]\nhttp = http://127.0.0.1:9\nhttps = http://127.0.0.1:9\n"
SECTIONS = {"model": MODEL, "start": START, "redis": REDIS, "minio": MINIO, "wordbase": WORDBASE, "test": TEST,
            "proxies": PROXIES}

# A task of the test tenant, so that a call reads section test.
TENANT_CALL = ('(mydb.put_task("t", {"data": {"modelid": "none", "templateid": "none", "user_id": "3", '
               '"corp_id": "3"}}), mygpt.gpt_api2("q", "t"))[1]')


def ini_with(section, key, value, extra=()):
    """sorvan.ini with the usual sections, `key` of `section` set to
    `value` (replacing the key when the section has it)."""
    texts = []
    for name in ["model", "start", *extra, section]:
        if name in (t.split("]")[0][1:] for t in texts):
            continue
        lines = [line for line in SECTIONS.get(name, "[%s]\n" % name).splitlines()
                 if line.split("=")[0].strip() != key or name != section]
        if name == section:
            lines.append("%s = %s" % (key, value))
        texts.append("\n".join(lines) + "\n")
    return "".join(texts)


def run_children(cases, tmp_path):
    """{case id: (outcome, stdout + stderr)} for (id, ini, call) cases."""
    def run(case):
        name, ini, call = case
        folder = tmp_path / name.replace(" ", "_").replace("/", "_")
        folder.mkdir()
        (folder / "sorvan.ini").write_text(ini, encoding="utf-8")
        env = dict(os.environ, MYDB_PATH=str(folder / "mydb.sqlite3"), PYTHONIOENCODING="utf-8")
        done = subprocess.run([PYTHON, "-c", textwrap.dedent(CHILD % (LIB, HOST_DIR, call))], cwd=folder, env=env,
                              capture_output=True, text=True, timeout=120)
        lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT:")]
        outcome = json.loads(lines[-1][len("RESULT:"):]) if lines else ["exit", done.returncode, None]
        return name, (outcome, done.stdout + done.stderr)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return dict(pool.map(run, cases))


# (section, key, when read: a call that reads it, or None for the import, extra sections). The calls whose
# failures are reported rather than raised (the stream, the tenant's set-up) print the error's line.
PRINTED = ("gpt_stream", "put_task")
NUMBERS = [
    ("model", "nchunk", None, ()),
    ("model", "retry_pause", None, ()),
    ("model", "max_attempts", None, ()),
    ("model", "temperature", 'mygpt.gpt_api2("q", "t")', ()),
    ("model", "repetition_penalty", 'mygpt.gpt_api2("q", "t")', ()),
    ("model", "no_repeat_ngram_size", 'mygpt.gpt_api2("q", "t")', ()),
    ("model", "temperature", 'mygpt.gpt_api("q")', ()),
    ("model", "no_repeat_ngram_size", 'list(mygpt.gpt_stream("q"))', ()),
    ("model", "temperature", 'mygpt.gpt_api_prompt("q")', ()),
    ("start", "stream_timeout", 'mygpt.gpt_api("q")', ()),
    ("start", "stream_timeout", 'mygpt.gpt_api_prompt("q")', ()),
    ("start", "max_range_pages", 'vexto_page.parse_ranges2("1-3")', ()),
    ("start", "cache_max_bytes", None, ()),
    ("redis", "port", None, ()),
    ("redis", "db", None, ()),
    ("wordbase", "chat_timeout", None, ()),
    ("wordbase", "search_timeout", None, ()),
    ("wordbase", "download_timeout", None, ()),
    ("wordbase", "download_max_bytes", None, ()),
    ("test", "nchunk", TENANT_CALL, ()),
]


# The settings that count (characters, attempts, pages, ports, bytes): read as int() reads them, so a
# fraction, or a float's other forms, is the setting's error rather than a number cut to its whole part.
WHOLE = {"nchunk", "max_attempts", "max_range_pages", "port", "db", "download_max_bytes", "cache_max_bytes"}


def test_a_number_that_does_not_convert_is_a_value_error_naming_it(tmp_path):
    cases = []
    for section, key, call, extra in NUMBERS:
        for bad in ("abc", "") + (("1.5", "2.0", "1e3", "9223372036.5") if key in WHOLE else ()):
            ini = ini_with(section, key, bad, extra)
            if section == "start":
                ini = ini.replace("[start]\n", "[start]\nanalysis = blocking\n")
            cases.append(("%s %s %r %s" % (section, key, bad, call), ini, call or "None"))
    outcomes = run_children(cases, tmp_path)
    wrong = {}
    for name, ini, call in cases:
        (when, kind, text), out = outcomes[name]
        section, key = name.split()[:2]
        expected_when = "import" if call == "None" else "call"
        named = "sorvan.ini [%s] %s: " % (section, key)
        if any(word in call for word in PRINTED):
            if when != "returned" or not any(named in line and "行号" in line for line in out.splitlines()):
                wrong[name] = (when, kind, text, out[-600:])
        elif (when, kind) != (expected_when, "ValueError") or not text.startswith(named):
            wrong[name] = (when, kind, text, out[-600:])
    assert wrong == {}


# Keys that hold a secret; each value has a "%" that the reader cannot interpolate.
SECRETS = [
    ("minio", "access_key", "None"),
    ("minio", "secret_key", "None"),
    ("redis", "password", "None"),
    ("wordbase", "chat_token", "None"),
    ("wordbase", "search_password", "None"),
    ("proxies", "http", "None"),
    ("proxies", "https", "None"),
    ("model", "authorization", 'mygpt.gpt_api2("q", "t")'),
    ("model", "authorization", 'mygpt.gpt_api("q")'),
    ("model", "authorization", 'list(mygpt.gpt_stream("q"))'),
    ("model", "authorization", 'mygpt.keyword_ask("q")'),
    ("test", "authorization", TENANT_CALL),
]
SECRET_VALUES = ["Hunter2x%zzTail7", "Hunter2x%(tail7)s", "%(Hunter2x)s", "Hunter2x%", "Hunter2x%(model)sTail7"]


def test_a_secret_that_does_not_interpolate_is_named_and_masked(tmp_path):
    cases = []
    for section, key, call in SECRETS:
        for i, value in enumerate(SECRET_VALUES):
            cases.append(("%s %s %d %s" % (section, key, i, call[:20]), ini_with(section, key, value), call))
    outcomes = run_children(cases, tmp_path)
    wrong = {}
    for name, ini, call in cases:
        (when, kind, text), out = outcomes[name]
        section, key = name.split()[:2]
        seen = json.dumps([text]) + out
        leaked = [part for part in ("Hunter2x", "unter2", "Tail7", "tail7", "ail7") if part.lower() in seen.lower()]
        if leaked or "sorvan.ini [%s] %s: " % (section, key) not in (text or "") + out:
            wrong[name] = (when, kind, text, leaked, out[-800:])
    assert wrong == {}


def test_a_file_the_reader_refuses_shows_no_secret_line(tmp_path):
    cases = [
        ("before any section", "secret_key = Hunter2xTail7\n[model]\nname = m\n", "None"),
        ("no delimiter", "[minio]\nip = 1\npassword Hunter2xTail7\n", "None"),
    ]
    outcomes = run_children(cases, tmp_path)
    for name, _, _ in cases:
        (when, kind, text), out = outcomes[name]
        assert when == "import" and kind in ("MissingSectionHeaderError", "ParsingError"), (name, text)
        assert "Hunter2x" not in text + out and "line" in text


def test_a_setting_a_call_cannot_read_ends_the_call_and_names_it(tmp_path):
    # A missing name1m and a name that does not interpolate both end gpt_api2 at the first attempt, although
    # failed attempts would be retried without bound.
    unbounded = MODEL.replace("max_attempts = 2\n", "")
    cases = [
        ("missing name1m", unbounded.replace("name1m = m-long\n", "") + START, 'mygpt.gpt_api2("q", "t")'),
        ("name not interpolating", unbounded.replace("name = m\n", "name = %(zz)s\n") + START,
         'mygpt.gpt_api2("q", "t")'),
    ]
    outcomes = run_children(cases, tmp_path)
    (when, _, value), out = outcomes["missing name1m"]
    assert (when, value) == ("returned", "")
    assert [line.split("行号 ", 1)[1].split(" ", 1)[1] for line in out.splitlines() if "行号" in line] == [
        "'sorvan.ini [model] name1m: missing'"]
    (when, _, value), out = outcomes["name not interpolating"]
    assert (when, value) == ("returned", "")
    reports = [line for line in out.splitlines() if "行号" in line]
    assert len(reports) == 1 and "sorvan.ini [model] name: Bad value substitution" in reports[0]


def test_calls_without_sections_name_the_section_they_look_for_first(tmp_path):
    # An empty sorvan.ini reads as no file at all.
    calls = {'mygpt.gpt_api2("q", "t")': "start", 'mygpt.gpt_api("q")': "start", 'mygpt.keyword_ask("q")': "start",
             'list(mygpt.gpt_stream("q"))': "model", 'mygpt.gpt_model("q", {})': "model"}
    cases = [("%s %d" % (section, i), "", call) for i, (call, section) in enumerate(calls.items())]
    outcomes = run_children(cases, tmp_path)
    assert {name: outcome[:2] for name, (outcome, _) in outcomes.items()} == {
        name: ["call", "KeyError"] for name, _, _ in cases}
    assert {name: outcome[2] for name, (outcome, _) in outcomes.items()} == {
        name: "'sorvan.ini [%s]: missing'" % name.split()[0] for name, _, _ in cases}


# Numbers outside what each setting's use can hold, by kind: times (above 0, at most the host's bound for
# sleeps and socket time-outs), pauses (from 0), finite numbers sent in JSON, character budgets, counts and
# ports.
TIME = ["0", "-5", "1e999", "9223372037"]
FINITE = ["1e999", "-inf", "nan"]
BUDGET = ["4611686018427387905", "-4611686018427387905", "99999999999999999999"]
OUT_OF_RANGE = {
    ("model", "nchunk"): BUDGET, ("test", "nchunk"): BUDGET,
    ("model", "max_attempts"): ["99999999999999999999", "-99999999999999999999"],
    ("model", "retry_pause"): ["-0.5", "inf", "nan", "1e10"],
    ("model", "temperature"): FINITE, ("model", "repetition_penalty"): FINITE,
    ("model", "no_repeat_ngram_size"): FINITE,
    ("start", "stream_timeout"): TIME,
    ("start", "max_range_pages"): ["-1", "9223372036854775808"],
    ("start", "cache_max_bytes"): ["-1", "9223372036854775808"],
    ("redis", "port"): ["0", "65536", "-1"], ("redis", "db"): ["-1", "2147483648"],
    ("wordbase", "chat_timeout"): TIME, ("wordbase", "search_timeout"): TIME, ("wordbase", "download_timeout"): TIME,
    ("wordbase", "download_max_bytes"): ["-5", "0", "9223372036854775808"],
}
# The edges that are still in range load.
IN_RANGE = [("redis", "port", "65535"), ("redis", "port", "1"), ("redis", "db", "2147483647"),
            ("model", "retry_pause", "0"), ("model", "nchunk", "-4611686018427387904"),
            ("wordbase", "download_timeout", "9223372036"), ("wordbase", "download_max_bytes", "1"),
            ("start", "cache_max_bytes", "0"), ("start", "cache_max_bytes", "9223372036854775807"),
            # int()'s forms: decimal digits of every script, signs, "_" between digits, white space around
            ("redis", "port", "\uff16\uff15\uff15\uff13\uff15"), ("redis", "db", "\u0663"),
            ("model", "nchunk", " +1_000\u3000"), ("model", "max_attempts", "\u0968"),
            ("wordbase", "download_max_bytes", "\uff11\uff10\uff10\uff10")]


def test_a_number_out_of_range_is_a_value_error_naming_it(tmp_path):
    assert {key for _, key, _, _ in NUMBERS} <= {key for _, key in OUT_OF_RANGE}
    cases = []
    for section, key, call, extra in NUMBERS:
        for bad in OUT_OF_RANGE[(section, key)]:
            ini = ini_with(section, key, bad, extra)
            if section == "start":
                ini = ini.replace("[start]\n", "[start]\nanalysis = blocking\n")
            cases.append(("%s %s %r %s" % (section, key, bad, call), ini, call or "None"))
    for section, key, good in IN_RANGE:
        cases.append(("in range %s %s %s" % (section, key, good), ini_with(section, key, good), "None"))
    outcomes = run_children(cases, tmp_path)
    wrong = {}
    for name, ini, call in cases:
        (when, kind, text), out = outcomes[name]
        if name.startswith("in range"):
            if when != "returned":
                wrong[name] = (when, kind, text, out[-600:])
            continue
        section, key = name.split()[:2]
        bad = name.split()[2][1:-1]
        named = "sorvan.ini [%s] %s: '%s' is out of range: " % (section, key, bad)
        if any(word in call for word in PRINTED):
            if when != "returned" or not any(named in line and "行号" in line for line in out.splitlines()):
                wrong[name] = (when, kind, text, out[-600:])
        elif (when, kind) != ("import" if call == "None" else "call", "ValueError") or not text.startswith(named):
            wrong[name] = (when, kind, text, out[-600:])
    assert wrong == {}


def test_a_store_setting_that_does_not_read_is_named_and_the_local_disk_serves(tmp_path):
    # A port that is no port, a secure switch that is no boolean: the start-up's error line names the
    # setting. The boolean words other than "True" mean plain HTTP, as before.
    bad = [("port", "abc"), ("port", ""), ("port", "0"), ("port", "65536"), ("port", "1e3"), ("secure", "maybe"),
           ("secure", "")]
    plain = [("secure", "true"), ("secure", "1"), ("secure", "Off"), ("secure", "False")]
    cases = [("%s %r" % (key, value), ini_with("minio", key, value), "__import__('myos')._use_minio")
             for key, value in bad + plain]
    outcomes = run_children(cases, tmp_path)
    wrong = {}
    for (key, value), (name, _, _) in zip(bad + plain, cases):
        (when, _, use_minio), out = outcomes[name]
        lines = [line.split("] ", 1)[-1] for line in out.splitlines()]
        reports = [i for i, line in enumerate(lines) if "行号" in line]
        named = [i for i in reports if "sorvan.ini [minio] %s: " % key in lines[i]]
        local = len(reports) == 1 and lines[reports[0] + 1] == "MinIO 启动失败，使用本地文件系统"
        if (key, value) in bad:
            ok = named == reports and local
        else:  # the closed port is the failure, not the switch
            ok = named == [] and local
        if (when, use_minio) != ("returned", False) or not ok:
            wrong[name] = (when, use_minio, out[-600:])
    assert wrong == {}
