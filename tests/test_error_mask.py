"""No configured secret leaves in an exception: whatever exception a call of
ours ends with (its own, or one that came through it from elsewhere), its
text, repr, args, the attributes its type keeps apart and every exception
chained to it are masked, and it stays the object the host's handler
expects."""
import json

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
    # The host's own kinds stay the same objects; a type whose text is made
    # by its own __str__ can only be shown as a RuntimeError of the masked text.
    assert seen == {
        "chained": ["FileNotFoundError", True, False], "custom": ["RuntimeError", False, False],
        "key": ["KeyError", True, False], "noted": ["LookupError", True, False],
        "decode": ["UnicodeDecodeError", True, False], "syntax": ["SyntaxError", True, False],
        "system exit": ["SystemExit", True, False],
    }
