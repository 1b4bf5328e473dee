"""No configured secret leaves in an exception: whatever exception a call of
ours ends with (its own, or one that came through it from elsewhere), its
text, repr, args, the attributes its type keeps apart and every exception
chained to it are masked, and it stays the object the host's handler
expects."""
import json
import random
import string

import pytest

from fixtures_llm import run_client

SECRET = "CHATTOKENsecret0123456789"

# Exceptions of the host's kinds that carry the secret in each place a text
# can sit; a sequence of ours that has not started raises what is thrown in.
CODE = """
import mygpt
S = %r
class Custom(Exception):
    def __str__(self):
        return "made " + S
def chained():
    try:
        raise ValueError("inner " + S)
    except ValueError as inner:
        outer = OSError(2, "outer " + S, "file-" + S, None, "other-" + S)
        outer.__cause__ = inner
        outer.__context__ = RuntimeError("context " + S)
        outer.detail = "kept " + S
        return outer
def noted():
    e = LookupError(S, ("nested", S))
    e.__notes__ = ["note " + S]
    return e
cases = {
    "chained": chained(), "custom": Custom("x"), "key": KeyError(S), "noted": noted(),
    "decode": UnicodeDecodeError("utf-8", S.encode(), 1, 2, "bad " + S),
    "syntax": SyntaxError("msg " + S, ("f-" + S, 1, 1, "text " + S)),
    "system exit": SystemExit("bye " + S),
}
seen = {}
for name, error in cases.items():
    try:
        mygpt.gpt_stream("q").throw(error)
    except BaseException as got:
        chain, texts = [got], []
        while chain:
            e = chain.pop()
            texts += [str(e), repr(e), repr(e.args), repr(vars(e)), repr(getattr(e, "__notes__", None))]
            texts += [repr(getattr(e, k, None)) for k in ("strerror", "filename", "filename2", "msg", "text",
                                                          "object", "reason")]
            chain += [c for c in (e.__cause__, e.__context__) if c is not None]
        seen[name] = [type(got).__name__, got is error, any(S[i:i + 8] in t for t in texts for i in range(len(S) - 7))]
result(seen)
"""


def test_every_text_of_an_exception_leaving_a_call_is_masked(tmp_path):
    seen, _ = run_client(tmp_path, {"wordbase": {"chat_token": SECRET}}, CODE % SECRET)
    # Every exception stays the object the host raised, of its own type, a
    # type whose text is made by its own __str__ too.
    assert seen == {
        "chained": ["FileNotFoundError", True, False], "custom": ["Custom", True, False],
        "key": ["KeyError", True, False], "noted": ["LookupError", True, False],
        "decode": ["UnicodeDecodeError", True, False], "syntax": ["SyntaxError", True, False],
        "system exit": ["SystemExit", True, False],
    }


# Exception graphs of every shape, the secret in every slot the host's
# traceback, repr or attribute access shows, raised by a host callback (the
# host's os.putenv, which myos.putenv calls) and thrown into a sequence of
# ours. Each node of what comes back is walked: its text, repr, every
# attribute, args and values to any depth (memoryview and bytearray
# contents too), causes, contexts and group members.
GRAPHS = r"""
import os, traceback, myos, mygpt
S = ARGS["secret"]
B = S.encode()

class Slotted(Exception):
    __slots__ = ("hidden", "other")
class Shown(Exception):
    def __str__(self):
        return "made " + S
    def __repr__(self):
        return "Shown<" + S + ">"
class Plain(Exception):
    pass

def cyclic_list():
    items = ["x " + S]
    items.append(items)
    return items

def slotted():
    e = Slotted("s")
    e.hidden = "slot " + S
    e.other = {"k": [B]}
    return e

def noted():
    e = Plain("n")
    e.__notes__ = ["note " + S, "plain"]
    return e

def attribute():
    e = Plain("a")
    e.detail = {"token": S, S: 1}
    e.nested = [("t", [S])]
    return e

def group():
    return ExceptionGroup("group " + S, [ValueError(S), Plain({"k": S}), slotted()])

def looped():
    a, b = Plain("a " + S), Plain("b")
    a.__context__, b.__context__ = b, a
    return a

LEAVES = {
    "str arg": lambda: Plain("msg " + S),
    "dict arg": lambda: Plain({"key": S, S: "value"}),
    "list arg": lambda: Plain(["a", S]),
    "nested tuple arg": lambda: Plain(("a", ("b", (S,)))),
    "bytes arg": lambda: Plain(B),
    "bytearray arg": lambda: Plain(bytearray(B)),
    "memoryview arg": lambda: Plain(memoryview(B)),
    "set arg": lambda: Plain({S}, frozenset([S])),
    "cyclic arg": lambda: Plain(cyclic_list()),
    "many args": lambda: Plain(1, None, S, [B]),
    "slots": slotted, "notes": noted, "attributes": attribute, "group": group, "loop": looped,
    "own str": lambda: Shown("x"),
    "os error": lambda: FileNotFoundError(2, "gone " + S, "file-" + S),
    "system exit": lambda: SystemExit("bye " + S),
    "key error": lambda: KeyError(S),
    "decode error": lambda: UnicodeDecodeError("utf-8", B, 1, 2, "bad " + S),
    "syntax error": lambda: SyntaxError("msg " + S, ("f-" + S, 1, 1, "text " + S)),
}

def placed(leaf, where):
    # The exception raised: the leaf itself, or a plain one whose cause,
    # context, group member or argument is the leaf.
    inner = leaf()
    if where == "top":
        return inner
    outer = Plain("outer")
    if where == "cause":
        outer.__cause__ = inner
    elif where == "context":
        outer.__context__ = inner
    elif where == "member":
        outer = BaseExceptionGroup("outer", [inner])
    elif where == "arg":
        outer = Plain("outer", inner)
    return outer

def texts(value, out, seen):
    if id(value) in seen:
        return
    seen.add(id(value))
    out.append(repr(value))
    if isinstance(value, (bytes, bytearray, memoryview)):
        out.append(bytes(value).decode("latin-1"))
    elif isinstance(value, dict):
        for k, v in value.items():
            texts(k, out, seen)
            texts(v, out, seen)
    elif isinstance(value, (list, tuple, set, frozenset)):
        for v in value:
            texts(v, out, seen)
    elif isinstance(value, BaseException):
        out.append(str(value))
        for name in dir(value):
            if name.startswith("__") and name not in ("__notes__", "__cause__", "__context__", "__dict__"):
                continue
            try:
                attr = getattr(value, name)
            except AttributeError:
                continue
            if not callable(attr) or isinstance(attr, BaseException):
                texts(attr, out, seen)

def leaks(error):
    out = ["".join(traceback.format_exception(error))]
    texts(error, out, set())
    return sorted({S[i:i + 8] for t in out for i in range(len(S) - 7) if S[i:i + 8] in t})

def host_callback(error):
    def raiser(key, value):
        raise error
    os.putenv = raiser
    try:
        myos.putenv("K", "V")
    finally:
        del os.putenv

seen = {}
for name, leaf in LEAVES.items():
    for where in ("top", "cause", "context", "member", "arg"):
        for entry in ("host callback", "thrown into"):
            error = placed(leaf, where)
            try:
                if entry == "host callback":
                    host_callback(error)
                else:
                    mygpt.gpt_stream("q").throw(error)
                got = None
            except BaseException as e:
                got = e
            seen["%s / %s / %s" % (name, where, entry)] = [got is error, leaks(got) if got is not None else "no error"]
result(seen)
"""


def test_no_secret_in_any_node_of_an_exception_graph(tmp_path):
    secret = "GRAPHtoken" + "".join(random.choice(string.ascii_letters + string.digits) for _ in range(20))
    seen, _ = run_client(tmp_path, {"wordbase": {"chat_token": secret}}, GRAPHS, args={"secret": secret})
    assert seen and all(v == [True, []] for v in seen.values()), {k: v for k, v in seen.items() if v != [True, []]}


# A secret shorter than 8 characters is masked where it stands as a token of
# its own; the host's exception keeps its type and what holds the secret
# inside a longer word or number stays as it was.
SHORT = r"""
import os, myos
class HostErr(Exception):
    pass
class OwnText(Exception):
    def __str__(self):
        return "own " + ARGS["text"]
def host_callback(error):
    def raiser(key, value):
        raise error
    os.putenv = raiser
    try:
        myos.putenv("K", "V")
    except BaseException as e:
        return [type(e).__name__, e is error, str(e)]
    finally:
        del os.putenv
errors = {"host": HostErr(ARGS["text"]), "key": KeyError(ARGS["text"]), "own": OwnText()}
result({name: host_callback(error) for name, error in errors.items()})
"""


def redis_password(password):
    return {"redis": {"host": "127.0.0.1", "port": "9", "db": "0", "password": password}}


@pytest.mark.parametrize("password, text, shown", [
    ("1", "a test of 1 thing", "a test of *** thing"),
    ("1", "10 a1 1.5 v1_2 x1", "10 a1 1.5 v1_2 x1"),
    ("1", "(1) [1] 1.", "(***) [***] ***."),
    ("a", "a", "***"),
    ("a", "banana a-b", "banana ***-b"),
    ("\u5bc6", "\u6211\u5bc6 \u5bc6", "\u6211\u5bc6 ***"),
])
def test_a_short_secret_is_masked_only_as_a_whole_token(tmp_path, password, text, shown):
    seen, _ = run_client(tmp_path, redis_password(password), SHORT, args={"text": text})
    key = repr(text) if shown == text else repr(shown)
    assert seen == {"host": ["HostErr", True, shown], "key": ["KeyError", True, key],
                    "own": ["OwnText", True, "own " + shown]}


def test_word_characters_are_the_hosts(tmp_path):
    # With the secret "7", every character c of the host's that is a word
    # character keeps "c7" whole, every other one lets it be masked.
    code = r"""
import os, myos
chars = [chr(c) for c in range(0x80, 0x110000) if not 0xD800 <= c < 0xE000]
def raiser(key, value):
    raise ValueError(" ".join(c + "7" for c in chars))
os.putenv = raiser
try:
    myos.putenv("K", "V")
except ValueError as e:
    shown = str(e).split(" ")
result([c for c, s in zip(chars, shown) if (s == c + "7") != (c.isalnum() or c == "_")])
"""
    wrong, _ = run_client(tmp_path, redis_password("7"), code)
    assert wrong == []


# Forms the host's own encoders write: Base64 of the secret alone (both
# alphabets, padded or not), a JSON text quoted inside another with every
# character escaped, HTML numeric references without ";", %uXXXX.
FORMS = r"""
import base64, json, os, myos
S = ARGS["secret"]
def shown(text):
    def raiser(key, value):
        raise ValueError(text)
    os.putenv = raiser
    try:
        myos.putenv("K", "V")
    except ValueError as e:
        return str(e)
    finally:
        del os.putenv
inner = "".join("\\u%04x" % ord(c) for c in S)
forms = {
    "base64": base64.b64encode(S.encode()).decode(),
    "base64 url": base64.urlsafe_b64encode(S.encode()).decode(),
    "base64 unpadded": base64.b64encode(S.encode()).decode().rstrip("="),
    "base64 url unpadded": base64.urlsafe_b64encode(S.encode()).decode().rstrip("="),
    "json in json": json.dumps(inner)[1:-1],
    "entities": "".join("&#%d" % ord(c) for c in S),
    "hex entities": "".join("&#x%x" % ord(c) for c in S),
    "percent u": "".join("%%u%04X" % ord(c) for c in S),
}
out = {name: shown("at:" + form + ":end") for name, form in forms.items()}
# Inside a longer Base64 text at each alignment: no 8 characters left of
# those the secret's bytes alone decide.
for skew in range(3):
    before = ('{"key": "' + "z" * skew).encode()
    for url in (False, True):
        encode = base64.urlsafe_b64encode if url else base64.b64encode
        whole = encode(before + S.encode() + b'"}').decode()
        first, end = (len(before) * 8 + 5) // 6, (len(before) + len(S.encode())) * 8 // 6
        text = shown(whole)
        out["inside %d %s" % (skew, url)] = [whole[k:k + 8] for k in range(first, end - 7) if whole[k:k + 8] in text]
result(out)
"""


def test_encoded_forms_of_a_secret_are_masked(tmp_path):
    secret = "sk-" + "".join(random.choice(string.ascii_letters + string.digits + ">?") for _ in range(26))
    seen, _ = run_client(tmp_path, {"model": {"authorization": "Bearer " + secret}}, FORMS, args={"secret": secret})
    for name, value in seen.items():
        if name.startswith("inside"):
            assert value == [], name
        else:
            assert value == "at:***:end", (name, value)
