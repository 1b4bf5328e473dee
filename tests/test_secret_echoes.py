"""Servers of every kind the engine talks to that repeat the request they
were sent: in the status line's reason phrase, a body (JSON, HTML, plain,
Go-style JSON, a repr), a response header, a redirect's Location, the
pieces of a stream or a list; the request's header bytes read as Latin-1 or
Windows-1252 and escaped. Neither an exception the host receives (text,
repr, args, the attributes the host's types keep, causes and contexts) nor
a printed line (stdout or stderr) may show a configured secret, nor 8
consecutive characters of it in any form.

One table of (server, secret kind): one client per row asks its server once
for each echo place. The object store's echoes are in
test_storage_secret_echo.py. The secrets are made afresh for each run."""
import ast
import base64
import html
import json
import re
import socketserver
import threading
import urllib.parse

import pytest

from fixtures_llm import *  # noqa: F401,F403
from test_secret_redaction import leaks, token


def utf8(text):
    """A text the server read as Latin-1, as the UTF-8 the client sent."""
    return text.encode("latin-1", "replace").decode("utf-8", "replace")


def pieces(text, size=5):
    return [text[i:i + size] for i in range(0, len(text), size)]


def go_json(text):
    return json.dumps(text).replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")


def upper_json(text):
    return re.sub(r"\\u[0-9a-f]{4}", lambda m: "\\u" + m.group(0)[2:].upper(), json.dumps(text))


def plain(status, text, content_type="text/plain", **extra):
    return Reply([text.encode("latin-1") if isinstance(text, str) else text], status=status,
                 content_type=content_type, **extra)


# How a server repeats the request it read (`seen`: request line and
# headers, the header bytes as Latin-1 text): seen -> Reply.
ECHOES = {
    "reason phrase": lambda seen: plain(401, "denied", reason="bad key " + seen),
    "reason phrase json": lambda seen: plain(401, "denied", reason="bad key " + json.dumps(seen)),
    "response header": lambda seen: plain(500, "denied", headers=[("X-Echo", seen)]),
    "redirect to ftp": lambda seen: plain(302, "", headers=[("Location", "ftp://127.0.0.1:9/?t=" + seen)]),
    "redirect to a closed port": lambda seen: plain(302, "", headers=[
        ("Location", "http://127.0.0.1:9/?t=" + urllib.parse.quote(utf8(seen), safe=""))]),
    "plain body": lambda seen: plain(500, seen),
    "latin-1 json": lambda seen: plain(401, json.dumps({"error": "denied", "request": seen}), "application/json"),
    "latin-1 json upper": lambda seen: plain(401, upper_json(seen), "application/json"),
    "cp1252": lambda seen: plain(500, json.dumps(seen.encode("latin-1").decode("cp1252", errors="replace"),
                                                 ensure_ascii=False).encode()),
    "latin-1 repr": lambda seen: plain(500, repr(seen).encode()),
    "html": lambda seen: plain(401, "<p>bad key %s</p>" % html.escape(utf8(seen)), "text/html"),
    "go json": lambda seen: plain(500, '{"error": %s}' % go_json(utf8(seen)), "application/json"),
    "stream pieces": lambda seen: Reply(sse(pieces(utf8(seen)))),
    "list of pieces": lambda seen: plain(500, repr(pieces(utf8(seen), 4)).encode()),
    "json array of pieces": lambda seen: plain(500, json.dumps(pieces(utf8(seen), 3)), "application/json"),
}
PLACES = list(ECHOES)


def mark(i):
    return "MARK%02dX" % i


def echoing(requestline, headers, body):
    """The echo the request's mark names (in its address or body)."""
    found = re.search(r"MARK(\d\d)X", requestline + body.decode("latin-1"))
    if not found:
        return plain(404, "no mark")
    seen = requestline + " " + "; ".join("%s: %s" % item for item in headers.items())
    return ECHOES[PLACES[int(found.group(1))]](seen)


SECRETS = {
    "ascii": lambda: "sk-" + token(22),
    # "'" is left to test_a_list_of_pieces_quoted_both_ways_shows_no_secret:
    # where a piece holds one, the pieces' list shows two glues.
    "escaped characters": lambda: "k&" + token(6) + "<>" + token(6) + "\"" + token(6),
    "non-ascii": lambda: "密钥密钥秘密口令甲乙丙丁" + token(4),
}


def model(url, **extra):
    return dict({"name": "m", "name1m": "m", "url": url, "url1m": url, "retry_pause": "0.01", "max_attempts": "1"},
                **extra)


def base(server):
    return "http://127.0.0.1:%d" % server.httpd.server_address[1]


# Each server kind: the settings that hold the secret (server, secret) ->
# sections; the secret's forms on the wire (secret) -> texts; the call
# that asks with the mark MARK (URL, SECRET and BASE given). The notice
# site's address only names links: nothing asks it.
SERVERS = {
    "chat": (lambda s, secret: {"model": model(s.url, authorization="Bearer " + secret)},
             lambda secret: [secret], "mygpt.gpt_api(MARK)"),
    "chat stream": (lambda s, secret: {"model": model(s.url, authorization="Bearer " + secret),
                                       "start": {"analysis": "stream", "stream_timeout": "30"}},
                    lambda secret: [secret], "list(mygpt.gpt_stream(MARK))"),
    "test tenant": (lambda s, secret: {"test": {"user_id": "3", "corp_id": "3", "url": s.url, "name": "m",
                                                "nchunk": "1000", "authorization": secret}},
                    lambda secret: [secret], 'mygpt.gpt_api2(MARK, "tenant")'),
    "proxy": (lambda s, secret: {
        "model": model("http://127.0.0.1:9/v1/chat/completions"),
        "proxies": dict.fromkeys(("http", "https"), "http://user:%s@127.0.0.1:%d" % (
            urllib.parse.quote(secret, safe=""), s.httpd.server_address[1]))},
              lambda secret: [secret, base64.b64encode(("user:" + secret).encode()).decode()], "mygpt.gpt_api(MARK)"),
    "wordbase chat": (lambda s, secret: {"wordbase": {"chat_url": base(s), "chat_token": secret}},
                      lambda secret: [secret], "wordbase.gpt(MARK)"),
    "search": (lambda s, secret: {"wordbase": {"search_url": base(s), "search_user": "someone",
                                               "search_password": secret, "notice_url": "http://notices.invalid"}},
               lambda secret: [secret, base64.b64encode(("someone:" + secret).encode()).decode()],
               'wordbase.find_fail(None, None, MARK, "2024-01-01", 0, 0, [""] * 15)'),
    "similarity": (lambda s, secret: {}, lambda secret: [secret],
                   'vexto_similarity.call_llm_similarity_api({"page": 1, "start": 0, "end": 1, "content": MARK}, '
                   '{"page": 2, "start": 0, "end": 1, "content": "b"}, api_url=URL, api_key=SECRET, model="m", '
                   'timeout=10)'),
    # The key from the environment (run_row passes it).
    "similarity environment": (lambda s, secret: {}, lambda secret: [secret],
                               'vexto_similarity.find_llm_semantic_matches(PAGES % MARK, PAGES % MARK, api_url=URL, '
                               'model="m", timeout=10, max_llm_page_pairs=1)'),
    # The host sends a configured secret in its own headers and address.
    "download_file": (lambda s, secret: {"model": model(s.url, authorization="Bearer " + secret)},
                      lambda secret: [secret],
                      'myos.download_file(BASE + "/" + MARK + "?t=" + urllib.parse.quote(SECRET, safe=""), "dl/" + MARK, '
                      'max_retries=1, headers={"Authorization": "Bearer " + SECRET})'),
    # A link whose address holds a configured secret.
    "downloadurl": (lambda s, secret: {"wordbase": {"chat_token": secret}}, lambda secret: [secret],
                    'wordbase.downloadurl("dl", "<a href=\'%s/%s?token=%s\'>x</a>" % (BASE, MARK, '
                    'urllib.parse.quote(SECRET, safe="")))'),
}

CLIENT = """
import urllib.parse, myos, wordbase, vexto_similarity
mydb.put_task("tenant", {"data": {"modelid": "none", "templateid": "none", "user_id": "3", "corp_id": "3"}})
URL, BASE, SECRET = ARGS["url"], ARGS["base"], ARGS["secret"]
SHARED = "我方设立专门的质量管理团队负责本项目安装调试工作确保满足招标文件要求"
PAGES = "Page 1\\n" + SHARED + "%s\\n"

def texts(e, seen):
    # The exception and everything chained to it, as a host would show it.
    if e is None or id(e) in seen:
        return []
    seen.add(id(e))
    out = [type(e).__name__, str(e), repr(e), repr(e.args)]
    out += [repr(getattr(e, a)) for a in ("filename", "filename2", "strerror", "msg", "reason", "doc", "url")
            if hasattr(e, a)]
    # An HTTP error's answer: its headers and body.
    if hasattr(getattr(e, "headers", None), "items"):
        out.append(repr(list(e.headers.items())))
    if hasattr(getattr(e, "fp", None), "getvalue"):
        out.append(e.fp.getvalue().decode("utf-8", "replace"))
    out += [repr(vars(e))] if hasattr(e, "__dict__") else []
    out += [repr(n) for n in getattr(e, "__notes__", [])]
    return out + texts(e.__cause__, seen) + texts(e.__context__, seen)

raised = {}
for i, place in enumerate(ARGS["places"]):
    MARK = "MARK%02dX" % i
    sys.stdout.write("PLACE %s\\n" % place)
    sys.stdout.flush()
    sys.stderr.write("PLACE %s\\n" % place)
    sys.stderr.flush()
    try:
        CALL
    except Exception as e:
        raised[place] = texts(e, set())
result(raised)
"""


def by_place(text):
    """Printed text split at the client's place lines."""
    out, place = {}, "start-up"
    for line in text.splitlines():
        if line.startswith("PLACE "):
            place = line[len("PLACE "):]
            continue
        out[place] = out.get(place, "") + line + "\n"
    return out


def shown_pieces(text):
    """The pieces a line shows of a stream or a list, joined."""
    literals = re.findall(r'"content": ("(?:[^"\\]|\\.)*")', text)
    joined = "".join(json.loads(s) for s in literals)
    for found in re.findall(r"\[[^\[\]]*\]", text):
        try:
            items = ast.literal_eval(found)  # a list repr or JSON array of texts
        except (SyntaxError, ValueError):
            continue
        joined += "".join(item for item in items if isinstance(item, str))
    return joined


def raised_text(texts):
    """An exception's texts, and the pieces each shows joined."""
    return "\n".join(texts) + "\n" + "".join(shown_pieces(t) for t in texts)


def double_percent(sections):
    # The reader interpolates values: "%" is written "%%".
    return {name: {k: v.replace("%", "%%") for k, v in keys.items()} for name, keys in sections.items()}


@pytest.mark.parametrize("kind", list(SECRETS))
@pytest.mark.parametrize("server", list(SERVERS))
def test_an_echoing_server_shows_no_secret(chat_server, tmp_path, server, kind):
    secret = SECRETS[kind]()
    settings, wire, call = SERVERS[server]
    chat_server.script(Reply(echo=echoing))
    sections = {"model": model(chat_server.url), "start": {}}
    for name, keys in settings(chat_server, secret).items():
        sections[name] = dict(sections.get(name, {}), **keys)
    env = {"LLM_API_KEY": secret} if server == "similarity environment" else {}
    raised, out, err = run_client(tmp_path, double_percent(sections), CLIENT.replace("CALL", call), env=env,
                                  stderr=True, args={"url": chat_server.url, "base": base(chat_server),
                                                     "secret": secret, "places": PLACES})
    # Every place was asked, and its request carried the secret.
    asked = {int(m) for r in chat_server.requests for m in re.findall(r"MARK(\d\d)X", r["requestline"]
                                                                        + r["body"].decode("latin-1"))}
    assert asked == set(range(len(PLACES)))
    seen = json.dumps([utf8(r["requestline"] + json.dumps(r["headers"], ensure_ascii=False))
                       for r in chat_server.requests], ensure_ascii=False)
    secrets = wire(secret)
    assert leaks(secrets, seen), "the request did not carry the secret"
    found = {}
    for stream, text in (("stdout", out), ("stderr", err)):
        for place, shown in by_place(text).items():
            found.update({(stream, place): leaks(secrets, shown + "\n" + shown_pieces(shown))})
    for place, texts in raised.items():
        found[("raised", place)] = leaks(secrets, raised_text(texts))
    assert {where: pieces for where, pieces in found.items() if pieces} == {}


# Redis: servers whose error replies repeat the password the client
# authenticated with. A loopback RESP server of the test's own for the
# echoes a real server does not make; the real redis-server for its own
# (an unknown command's arguments).
REDIS_ECHOES = {
    "auth error": lambda password, command: b"-WRONGPASS invalid password '" + password + b"'",
    "auth error json": lambda password, command: b"-ERR bad password " + json.dumps(
        password.decode("latin-1")).encode(),
    "auth error pieces": lambda password, command: b"-ERR " + repr(pieces(password.decode("utf-8"), 4)).encode(),
    "command error": lambda password, command: None if command[0].upper() == b"AUTH" else (
        b"-ERR " + command[0] + b" refused for session '" + password + b"'"),
}


class EchoingRedis(socketserver.StreamRequestHandler):
    def handle(self):
        password = b""
        while True:
            line = self.rfile.readline()
            if not line.startswith(b"*"):
                return
            command = []
            for _ in range(int(line[1:])):
                length = int(self.rfile.readline()[1:])
                command.append(self.rfile.read(length + 2)[:-2])
            if command[0].upper() == b"AUTH":
                password = command[-1]
            answer = self.server.echo(password, command)
            self.wfile.write((answer or b"+OK") + b"\r\n")


@pytest.fixture
def resp_server():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), EchoingRedis)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server
    server.shutdown()
    server.server_close()


# Every use of section redis: the client's commands and the page
# evaluation's progress counters.
REDIS_CLIENT = """
import vexto_page
SECRET = ARGS["secret"]
CALLS = {
    "get": lambda: mygpt.myredis.get("x"),
    "set": lambda: mygpt.myredis.set("x", "1", ex=5),
    "execute_command": lambda: mygpt.myredis.execute_command("INCRBY", "k", 1),
    "unknown command": lambda: mygpt.myredis.execute_command("NOSUCHCOMMAND", SECRET),
    "ping": lambda: mygpt.myredis.ping(),
    "page progress": lambda: list(vexto_page.get_thread_page("t1", "doc.pdf", "H", "Q", "Page 1\\nx")),
}
raised = {}
for name, call in CALLS.items():
    sys.stdout.write("PLACE %s\\n" % name)
    sys.stdout.flush()
    try:
        call()
    except Exception as e:
        raised[name] = [type(e).__name__, str(e), repr(e), repr(e.args), repr(e.__cause__), repr(e.__context__)]
result(raised)
"""


@pytest.mark.parametrize("kind", list(SECRETS))
@pytest.mark.parametrize("echo", list(REDIS_ECHOES) + ["real server"])
def test_an_echoing_redis_shows_no_password(chat_server, resp_server, tmp_path, echo, kind):
    secret = SECRETS[kind]()
    chat_server.script(completion("1"))
    proc = None
    if echo == "real server":
        proc, port = start_redis(tmp_path, secret)
    else:
        resp_server.echo = REDIS_ECHOES[echo]
        port = resp_server.server_address[1]
    try:
        sections = {"model": model(chat_server.url), "start": {},
                    "redis": {"host": "127.0.0.1", "port": str(port), "db": "0", "password": secret}}
        raised, out, err = run_client(tmp_path, double_percent(sections), REDIS_CLIENT, stderr=True,
                                      args={"secret": secret})
    finally:
        if proc:
            proc.terminate()
            proc.wait()
    assert raised, "no call failed"
    found = {}
    for stream, text in (("stdout", out), ("stderr", err)):
        for place, shown in by_place(text).items():
            found[(stream, place)] = leaks([secret], shown + "\n" + shown_pieces(shown))
    for place, texts in raised.items():
        found[("raised", place)] = leaks([secret], raised_text(texts))
    assert {where: found for where, found in found.items() if found} == {}


def test_a_list_of_pieces_quoted_both_ways_shows_no_secret(chat_server, tmp_path):
    # repr() quotes the piece that holds "'" with '"': the glue around it
    # is not the glue between the other pieces.
    secret = "sk-" + token(9) + "'" + token(9)
    chat_server.script(Reply(echo=lambda line, headers, body: plain(500, repr(pieces(utf8(headers["Authorization"]), 4)))))
    _, out, err = run_client(tmp_path, double_percent({"model": model(chat_server.url,
                                                                      authorization="Bearer " + secret),
                                                       "start": {}}), "mygpt.gpt_api('q')", stderr=True)
    assert chat_server.requests
    assert leaks([secret], out + err + shown_pieces(out)) == []
