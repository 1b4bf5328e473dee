"""What the secret mask costs: a raising call (a host callback's exception
through myos.putenv, which the mask reads whole) in microseconds, and the
mask of a long raised text in nanoseconds a character (word-like text, a
crafted text of a 4,000-character block and 65 random characters repeated,
and JSON with escapes), each with secrets configured against none, in one
run. Each side runs in a fresh interpreter; the long texts are first made
there (never seen before by that process: the headline), then masked again
(warm)."""
import os
import random
import string
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

CALLS = 20_000
CHARS = 1 << 20

SECRETS = """[model]
authorization = Bearer sk-%s
[wordbase]
chat_token = %s
[redis]
host = 127.0.0.1
port = 9
db = 0
password = %s
"""


def child():
    from fresh_text import CLOCK, timed

    import vexto_page  # noqa: F401  (carries myos)
    import myos

    rng = random.Random(os.getpid())
    text_box = [""]

    def raiser(key, value):
        raise ValueError(text_box[0])

    os.putenv = raiser

    def raise_once():
        try:
            myos.putenv("K", "V")
        except ValueError as e:
            return str(e)

    def per_call_us():
        text_box[0] = "invalid literal for int() with base 10: 'abc'"
        best = float("inf")
        for _ in range(5):
            seconds, _ = timed(lambda: [raise_once() for _ in range(CALLS)])
            best = min(best, seconds / CALLS * 1e6)
        return best

    def words(n):
        letters = string.ascii_letters + string.digits
        out, size = [], 0
        while size < n:
            w = "".join(rng.choice(letters) for _ in range(rng.randint(1, 12)))
            out.append(w)
            size += len(w) + 1
        return " ".join(out)[:n]

    def crafted(n):
        block = "".join(rng.choice(string.printable[:94]) for _ in range(4000))
        out = []
        while sum(map(len, out)) < n:
            out += [block, "".join(rng.choice(string.ascii_letters) for _ in range(65))]
        return "".join(out)[:n]

    def escaped(n):
        unit = '{"k": "\\u5bc6 v&amp;%41", "n": 12}, '
        return (unit * (n // len(unit) + 1))[:n]

    figures = {"call us": per_call_us()}
    for name, make in (("words", words), ("crafted", crafted), ("json", escaped)):
        text_box[0] = make(CHARS)
        first, shown = timed(raise_once)
        warm, _ = timed(raise_once)
        figures[name] = (first / CHARS * 1e9, warm / CHARS * 1e9)
    print(repr(figures), flush=True)


def run_side(with_secrets):
    rng = random.Random()
    token = lambda n: "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(n))  # noqa: E731
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "sorvan.ini"), "w") as f:
            f.write(SECRETS % (token(32), token(24), token(12)) if with_secrets else "")
        env = dict(os.environ)
        lib = os.path.abspath(os.environ.get("VEXTO_LIB", os.path.join(here, "..", "build", "lib")))
        host = os.path.join(here, "..", "host")
        env["PYTHONPATH"] = os.pathsep.join([lib, host] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child"], cwd=work, env=env,
                             check=True, capture_output=True, text=True).stdout
        return eval(out.strip().splitlines()[-1])


def main():
    without = run_side(False)
    with_secrets = run_side(True)
    print("raising call: %.2f us with secrets, %.2f us without (%.2fx)" % (
        with_secrets["call us"], without["call us"], with_secrets["call us"] / without["call us"]))
    for name in ("words", "crafted", "json"):
        (first, warm), (first0, warm0) = with_secrets[name], without[name]
        print("raised %-8s %7.1f ns/char first, %7.1f warm with secrets; %5.1f first, %5.1f warm without" % (
            name, first, warm, first0, warm0))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child()
    else:
        main()
