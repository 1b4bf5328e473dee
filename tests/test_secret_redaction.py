"""No configured secret, nor any run of 8 of its characters (the whole of a
shorter one), in a printed line or an error text: chat servers and proxies
whose pages repeat the request, answers that carry the token back, and
settings lines the reader refuses. The secrets are made afresh for each run."""
import base64
import html
import json
import random
import re
import string
import subprocess
import urllib.parse

import pytest

from fixtures_llm import *

RNG = random.Random()


def token(n=24, alphabet=string.ascii_letters + string.digits):
    return "".join(RNG.choice(alphabet) for _ in range(n))


def misread(secret):
    """The secret's UTF-8 bytes as a server reads them as Latin-1 or
    Windows-1252 (undefined bytes replaced)."""
    data = secret.encode()
    return {data.decode("latin-1"), data.decode("cp1252", errors="replace")}


def forms(secret):
    """The forms a secret travels in: as written and its bytes misread, each
    JSON-escaped both ways (hex in either case), with "/" as "\\/",
    URL-encoded, HTML-escaped and Go-style JSON-escaped."""
    out = set()
    for text in {secret} | misread(secret):
        ascii_json = json.dumps(text)[1:-1]
        out |= {text, ascii_json, re.sub(r"\\u[0-9a-f]{4}", lambda m: m.group(0).upper().replace("\\U", "\\u"), ascii_json),
                json.dumps(text, ensure_ascii=False)[1:-1], urllib.parse.quote(text, safe=""),
                urllib.parse.quote_plus(text), html.escape(text),
                ascii_json.replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")}
    out |= {f.replace("/", "\\/") for f in list(out)}
    return out


def leaks(secrets, text):
    """The parts of `secrets` found in `text`: each run of 8 characters of
    every form, or a whole form that is shorter."""
    found = []
    for secret in secrets:
        for form in forms(secret):
            width = min(8, len(form))
            found += [form[i:i + width] for i in range(len(form) - width + 1) if form[i:i + width] in text]
    return found


class Configured:
    """Every secret setting of the settings table, each with a fresh value.
    The values hold characters that JSON, URLs and repr() escape."""

    def __init__(self):
        self.bearer = "sk-" + token(20) + "/+" + token(6)
        self.test_token = token(18) + '"\\' + token(4)
        self.proxy_user = "u" + token(6)
        self.proxy_password = "p@" + token(10) + ":/" + token(4)
        self.values = {
            ("minio", "access_key"): token(20), ("minio", "secret_key"): token(32),
            ("redis", "password"): token(16),
            ("model", "authorization"): "Bearer " + self.bearer,
            ("test", "authorization"): self.test_token,
            ("wordbase", "chat_token"): token(30), ("wordbase", "search_password"): token(14),
        }

    def secrets(self):
        basic = "%s:%s" % (self.proxy_user, self.proxy_password)
        return [*self.values.values(), self.bearer, self.proxy_password, basic,
                base64.b64encode(basic.encode()).decode()]

    def proxy_url(self, server):
        userinfo = urllib.parse.quote(self.proxy_user, safe="") + ":" + urllib.parse.quote(self.proxy_password,
                                                                                            safe="")
        # "%" doubled: the reader interpolates values.
        return ("http://%s@127.0.0.1:%d" % (userinfo, server.httpd.server_address[1])).replace("%", "%%")

    def ini(self, url, proxy=None):
        closed = "http://127.0.0.1:9"
        sections = {
            "model": {"name": "m", "name1m": "m-long", "url": url, "url1m": url, "retry_pause": "0.01",
                      "max_attempts": "2", "authorization": self.values[("model", "authorization")]},
            "start": {},
            "minio": {"ip": "127.0.0.1", "port": "9", "access_key": self.values[("minio", "access_key")],
                      "secret_key": self.values[("minio", "secret_key")], "secure": "False", "bucket": "b"},
            "redis": {"host": "127.0.0.1", "port": "9", "db": "0", "password": self.values[("redis", "password")]},
            "test": {"user_id": "3", "corp_id": "3", "url": url, "name": "m", "nchunk": "1000",
                     "authorization": self.test_token},
            "wordbase": {"chat_url": closed, "chat_token": self.values[("wordbase", "chat_token")],
                         "search_url": closed, "search_user": "someone",
                         "search_password": self.values[("wordbase", "search_password")]},
        }
        if proxy:
            sections["proxies"] = {"http": proxy, "https": proxy}
        return ini_text(sections)


CALLS = """
mydb.put_task("tenant", {"data": {"modelid": "none", "templateid": "none", "user_id": "3", "corp_id": "3"}})
errors = []
for call in [lambda: mygpt.gpt_api("q"), lambda: mygpt.gpt_api([{"role": "user", "content": "q"}]),
             lambda: mygpt.gpt_api2("q", "t"), lambda: mygpt.gpt_api2("q", "tenant"),
             lambda: mygpt.gpt_api_prompt("q"), lambda: mygpt.gpt_api_prompt("q", task_id="tenant"),
             lambda: list(mygpt.gpt_stream("q")), lambda: mygpt.keyword_ask("q")]:
    try:
        call()
    except Exception as e:
        errors.append(repr(e))
result(errors)
"""

REPLIES = {
    "401 page": lambda: Reply(status=401, echo=echo_page, content_type="application/json"),
    "500 page": lambda: Reply(status=500, echo=echo_page, content_type="application/json"),
    "200 answer": lambda: Reply(echo=echo_completion, content_type="application/json"),
    "200 stream": lambda: Reply(echo=echo_stream),
}


@pytest.mark.parametrize("through_proxy", [False, True], ids=["direct", "proxy"])
@pytest.mark.parametrize("reply", list(REPLIES))
def test_an_echoing_server_or_proxy_shows_no_secret(chat_server, tmp_path, reply, through_proxy):
    configured = Configured()
    chat_server.script(REPLIES[reply]())
    if through_proxy:
        # The chat address is one nothing listens on: the proxy answers.
        ini = configured.ini("http://127.0.0.1:9/v1/chat/completions", proxy=configured.proxy_url(chat_server))
    else:
        ini = configured.ini(chat_server.url)
    errors, out = run_client(tmp_path, ini, CALLS)
    # The echoes did carry the secrets back.
    echoed = json.dumps([r["headers"] for r in chat_server.requests])
    assert configured.bearer in echoed and json.dumps(configured.test_token)[1:-1] in echoed
    if through_proxy:
        assert "Proxy-Authorization" in echoed
    assert leaks(configured.secrets(), out + json.dumps(errors)) == []
    assert "***" in out


# Lines the reader refuses: a secret setting written with something other
# than "=" or ":" between key and value, with none, or with no key.
SECRET_KEYS = [("minio", "access_key"), ("minio", "secret_key"), ("redis", "password"), ("model", "authorization"),
               ("test", "authorization"), ("wordbase", "chat_token"), ("wordbase", "search_password"),
               ("proxies", "http"), ("proxies", "https")]
SEPARATORS = ["\t", "\x0b", "\x0c", "\xa0", "\u3000", "\x1c", "\x85", "\u2028", " ", "", " \t "]

IMPORT = """
import json, sys
sys.path[:0] = [%r, %r]
try:
    import vexto_page, mygpt, wordbase
    outcome = None
except Exception as e:
    outcome = [type(e).__name__, str(e), repr(e), repr(getattr(e, "errors", None)), repr(e.args)]
print("RESULT:" + json.dumps(outcome), flush=True)
"""


def refused_files():
    """(name, file text, secrets) with every secret key and separator: the
    lines in their sections (one file per separator, all keys) and a line
    before any section (one file per separator, the keys in turn)."""
    files = []
    for i, sep in enumerate(SEPARATORS + ["= leading", ": leading"]):
        secrets, sections = [], {}
        for j, (section, key) in enumerate(SECRET_KEYS):
            secret = (token(5) + "S3CRET") if j % 2 else "S3CRET" + token(2)
            secrets.append(secret)
            line = sep[0] + " " + secret if sep.endswith("leading") else key + sep + secret
            # Two lines without a key in one section would be a repeated (empty) key to the reader.
            if not (sep.endswith("leading") and section in sections):
                sections.setdefault(section, []).append(line)
            if j == i % len(SECRET_KEYS):
                files.append(("before %d" % i, line + "\n[model]\nname = m\n", [secret]))
        text = "".join("[%s]\n%s\n" % (section, "\n".join(lines)) for section, lines in sections.items())
        files.append(("in sections %d" % i, text, secrets))
    return files


def test_a_line_the_reader_refuses_is_never_quoted(tmp_path):
    import concurrent.futures
    import os

    def run(case):
        name, text, secrets = case
        folder = tmp_path / name.replace(" ", "_")
        folder.mkdir()
        (folder / "sorvan.ini").write_text(text, encoding="utf-8")
        done = subprocess.run([PYTHON, "-c", IMPORT % (LIB, HOST_DIR)], cwd=folder, capture_output=True, text=True,
                              timeout=120, env=dict(os.environ, PYTHONIOENCODING="utf-8"))
        line = [line for line in done.stdout.splitlines() if line.startswith("RESULT:")][-1]
        return name, json.loads(line[len("RESULT:"):]), done.stdout + done.stderr, secrets

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(run, refused_files()))
    wrong = {}
    for name, outcome, out, secrets in results:
        kind, text = outcome[:2] if outcome else (None, "")
        # The report names the file and the line, and says the line could not be read.
        named = "sorvan.ini" in text and "line" in text and "could not be read" in text
        if kind not in ("ParsingError", "MissingSectionHeaderError") or not named or leaks(
                secrets, json.dumps(outcome) + out):
            wrong[name] = (outcome, leaks(secrets, json.dumps(outcome) + out))
    assert wrong == {}
