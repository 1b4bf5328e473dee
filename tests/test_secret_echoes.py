"""Servers that repeat the secret they were sent in another form: its UTF-8
bytes read as Latin-1 or Windows-1252 and escaped, HTML or Go-style JSON
escapes of its characters, or pieces of a stream shown together. Neither a
printed line nor an exception (text, repr, args, cause) may show it.

One table of (server, echo, secret setting, secret value); the secrets are
made afresh for each run."""
import html
import json
import re

import pytest

from fixtures_llm import *  # noqa: F401,F403
from test_secret_redaction import leaks, token


def sent(headers):
    """The Authorization value as sent: the server's header text is the
    bytes read as Latin-1."""
    return headers["Authorization"].encode("latin-1").decode("utf-8")


def pieces(text, size=5):
    return [text[i:i + size] for i in range(0, len(text), size)]


def go_json(text):
    return json.dumps(text).replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")


# How a server repeats the Authorization header: (status, content type, body).
ECHOES = {
    "latin-1 json": lambda h: (401, "application/json", [json.dumps({"error": "denied", "headers": h})]),
    "latin-1 json upper": lambda h: (401, "application/json", [re.sub(
        r"\\u[0-9a-f]{4}", lambda m: "\\u" + m.group(0)[2:].upper(), json.dumps({"auth": h["Authorization"]}))]),
    "cp1252": lambda h: (500, "text/plain", [json.dumps(h["Authorization"].encode("latin-1").decode(
        "cp1252", errors="replace"), ensure_ascii=False)]),
    "latin-1 repr": lambda h: (500, "text/plain", [repr(h["Authorization"])]),
    "html": lambda h: (401, "text/html", ["<p>bad key %s</p>" % html.escape(sent(h))]),
    "go json": lambda h: (500, "application/json", ['{"error": %s}' % go_json(sent(h))]),
    "stream pieces": lambda h: (200, "text/event-stream", sse(pieces("Authorization: " + sent(h))) ),
    "list of pieces": lambda h: (500, "text/plain", [repr(pieces("auth " + sent(h), 4))]),
    "json array of pieces": lambda h: (500, "application/json", [json.dumps(pieces("auth " + sent(h), 3))]),
}


def echo(kind):
    def answer(requestline, headers, body):
        return ECHOES[kind](headers)[2]
    status, content_type, _ = ECHOES[kind]({"Authorization": ""})
    return Reply(status=status, content_type=content_type, echo=answer)


SECRETS = {
    "ascii": lambda: "sk-" + token(22),
    "escaped characters": lambda: "k&" + token(6) + "<>" + token(6) + "\"'" + token(6),
    "non-ascii": lambda: "密钥密钥秘密口令甲乙丙丁" + token(4),
}

# Who sends the secret: the [model] authorization of the settings (a chat
# call) and the similarity service's key argument.
CALL = {
    ("chat", "model authorization"): """
try:
    print("ANSWER", repr(mygpt.gpt_api("q")))
except Exception as e:
    caught.append(e)
""",
    ("similarity", "api_key"): """
import vexto_similarity
try:
    vexto_similarity.call_llm_similarity_api({"page": 1, "start": 0, "end": 1, "content": "a"},
                                             {"page": 2, "start": 0, "end": 1, "content": "b"},
                                             api_url=ARGS["url"], api_key=ARGS["secret"], model="m", timeout=10)
except Exception as e:
    caught.append(e)
""",
}

REPORT = """
def texts(e, seen):
    if e is None or id(e) in seen:
        return []
    seen.add(id(e))
    out = [str(e), repr(e), repr(e.args)] + [repr(getattr(e, a, None)) for a in ("filename", "filename2", "strerror")]
    return out + texts(e.__cause__, seen) + texts(e.__context__, seen)
result([t for e in caught for t in texts(e, set())])
"""

CASES = [(server, place, key, kind) for (server, key) in CALL for place in ECHOES for kind in SECRETS]


def shown_pieces(text):
    """The pieces a line shows of a stream or a list, joined."""
    literals = re.findall(r'"content": ("(?:[^"\\]|\\.)*")', text)
    joined = "".join(json.loads(s) for s in literals)
    for found in re.findall(r"\[(?:'[^']*'(?:, )?)+\]|\[(?:\"[^\"]*\"(?:, )?)+\]", text):
        try:
            joined += "".join(eval(found))  # a list repr or JSON array of texts
        except SyntaxError:
            pass
    return joined


@pytest.mark.parametrize("server, place, key, kind", CASES)
def test_an_echo_in_another_form_shows_no_secret(chat_server, tmp_path, server, place, key, kind):
    secret = SECRETS[kind]()
    chat_server.script(echo(place))
    model = {"name": "m", "name1m": "m", "url": chat_server.url, "url1m": chat_server.url, "retry_pause": "0.01",
             "max_attempts": "1"}
    if key == "model authorization":
        model["authorization"] = ("Bearer " + secret).replace("%", "%%")
    code = "caught = []\n" + CALL[(server, key)] + REPORT
    errors, out = run_client(tmp_path, {"model": model, "start": {}}, code,
                             args={"url": chat_server.url, "secret": secret})
    assert chat_server.requests, "the server was not asked"
    # The echo carried the secret back.
    assert sent(chat_server.requests[0]["headers"]) == "Bearer " + secret
    secrets = [secret, "Bearer " + secret]
    if server == "chat":
        assert "***" in out  # the line that shows the answer was masked, not left out
    assert leaks(secrets, out) == [], "printed"
    assert leaks(secrets, shown_pieces(out)) == [], "printed pieces"
    assert leaks(secrets, json.dumps(errors, ensure_ascii=False)) == [], "raised"
    assert leaks(secrets, shown_pieces(json.dumps(errors, ensure_ascii=False))) == [], "raised pieces"
