"""The demo host script runs to its end and prints every section; the
README's examples run as written."""
import ast
import io
import os
import re
import select
import subprocess
import sys
import tokenize

from conftest import LIB

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
DEMO = os.path.join(ROOT, "examples", "demo.py")
README = os.path.join(ROOT, "README.md")
SECTIONS = [
    "factor evaluation of a bid",
    "text utilities (wordbase)",
    "page ranges and sentence structure (vexto_page)",
    "call-stack context (mylog)",
    "dates in tender wording (mydate)",
    "arithmetic helpers (vexto_utils)",
    "word segmentation and approximate containment (vexto_line)",
    "storage facade (myos, local disk)",
    "passages two documents share (vexto_similarity)",
    "semantic matching of two bids (vexto_similarity)",
    "images of two documents (vexto_image)",
    "image classifiers on a page, a photo and a seal (vexto_image)",
    "LLM client (mygpt",
]


def test_demo_runs_and_shows_every_section(tmp_path):
    env = dict(os.environ, VEXTO_LIB=LIB, PYTHONIOENCODING="utf-8", TMPDIR=str(tmp_path))
    proc = subprocess.run([sys.executable, DEMO], env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    headings = [line[3:] for line in proc.stdout.splitlines() if line.startswith("== ")]
    for section in SECTIONS:
        assert any(h.startswith(section) for h in headings), section
    assert "行号" not in proc.stdout  # no module reported a failure
    assert os.listdir(tmp_path) == []  # its temporary folder is gone, and it wrote nowhere else there


# --- The README's examples ----------------------------------------------------

# Checks the value a README line shows in its comment: "..." stands for
# anything, "{...}" for any mapping, and a float for its shown digits.
CHECK = '''
import math as _math
def _shown(expected, actual):
    if expected is Ellipsis or expected == {Ellipsis}:
        return True
    if isinstance(expected, float) or isinstance(actual, float):
        return isinstance(actual, (int, float)) and _math.isclose(expected, actual, rel_tol=0, abs_tol=1e-4)
    if isinstance(expected, (tuple, list)):
        return (type(actual) is type(expected) and len(actual) == len(expected)
                and all(_shown(e, a) for e, a in zip(expected, actual)))
    return type(actual) is type(expected) and actual == expected
def _check(line, actual, expected):
    assert _shown(expected, actual), "the README shows %r, the call gives %r (line %d of its examples)" % (
        expected, actual, line)
'''


def readme_blocks(text, language):
    return re.findall(r"^```%s\n(.*?)^```$" % language, text, re.S | re.M)


def shown_values(code):
    """{line: value} of the top-level expression lines whose comment is the
    value they give (a literal)."""
    comments = {}
    for tok in tokenize.generate_tokens(io.StringIO(code).readline):
        if tok.type == tokenize.COMMENT:
            comments[tok.start[0]] = tok.string[1:].strip()
    shown = {}
    for node in ast.parse(code).body:
        if isinstance(node, ast.Expr) and node.lineno == node.end_lineno and node.lineno in comments:
            try:
                shown[node.lineno] = ast.literal_eval(comments[node.lineno])
            except (ValueError, SyntaxError):
                pass  # a comment in words
    return shown


def with_checks(code):
    """`code` with each line of `shown_values` asserting the value it shows."""
    shown = shown_values(code)
    tree = ast.parse(code)
    lines = code.splitlines()
    for node in tree.body:
        if node.lineno in shown:
            expr = ast.get_source_segment(code, node.value)
            lines[node.lineno - 1] = "_check(%d, %s, %r)" % (node.lineno, expr, shown[node.lineno])
    return CHECK + "\n".join(lines) + "\n"


def stand_in_command(readme):
    """The README's command that starts the stand-in model server: (script, port)."""
    command = re.search(r"^ +python3 (examples/demo_model\.py) --port (\d+)$", readme, re.M)
    assert command, "the README names no command that starts the stand-in model server"
    return os.path.join(ROOT, command.group(1)), command.group(2)


def stand_in_url(server):
    """The address the stand-in prints once it listens."""
    ready, _, _ = select.select([server.stdout], [], [], 120)
    assert ready, "the stand-in model server printed no address"
    line = server.stdout.readline()
    url = re.search(r"http://127\.0\.0\.1:\d+/\S+", line)
    assert url, line
    return url.group(0)


def test_readme_examples_run_in_order(tmp_path):
    """The README's python blocks in order, as one host script in a fresh
    folder holding its minimal sorvan.ini, with the stand-in model server
    started as it says: a block that fails or hangs, or a line whose
    comment shows another value than it gives, fails here."""
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    (ini,) = readme_blocks(readme, "ini")
    code = "\n".join(readme_blocks(readme, "python"))
    where = {'VEXTO = "/path/to/vexto"': "VEXTO = %r" % ROOT, 'VEXTO + "/build/lib"': repr(LIB)}
    for said, here in where.items():
        assert said in code, said
        code = code.replace(said, here)
    code = with_checks(code)
    assert code.count("_check(") > 5  # the shown values are checked, not skipped by a change of form

    script, port = stand_in_command(readme)
    named = "http://127.0.0.1:%s/v1/chat/completions" % port
    assert named in ini, "the settings name the port the README starts the stand-in on"
    # Started as the README says, on a free port instead of the one named
    # (another run may hold it).
    server = subprocess.Popen([sys.executable, script, "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        (tmp_path / "sorvan.ini").write_text(ini.replace(named, stand_in_url(server)), encoding="utf-8")
        (tmp_path / "readme.py").write_text(code, encoding="utf-8")
        env = dict(os.environ, PYTHONIOENCODING="utf-8")
        proc = subprocess.run([sys.executable, "readme.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                              timeout=900)
    finally:
        server.terminate()
        server.wait(60)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert "Couldn't connect" not in proc.stdout
    checked = sorted(os.listdir(tmp_path / "a.pdf.ex"))
    assert "img_4_0_0_800_600.png.check" in checked, checked  # as the README says
