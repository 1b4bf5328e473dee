"""The caches of results kept for texts and images are bounded in bytes as
well as in entries ([start] cache_max_bytes): many large distinct inputs
leave the process's memory where a few left it, the oldest entries leaving
first, while small results are still returned from the cache. Each case
runs in a child process of its own, with the bound in its sorvan.ini."""
import json
import os
import subprocess
import textwrap

import pytest

from fixtures_llm import HOST_DIR, LIB, PYTHON

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1 << 20
BOUND = 48 * MB

CHILD = """
import json, os, random, shutil, sys
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
import vexto_page, vexto_line, vexto_image, myapprox
PAGE = os.sysconf("SC_PAGE_SIZE")
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE
%(setup)s
call(-1)  # tables and pools loaded
base = rss()
for i in range(50):
    call(i)
    if i == 24:
        middle = rss()
print("RESULT:" + json.dumps([base, middle, rss()]), flush=True)
"""

# (entry, the set-up defining call(i) on the i-th distinct input of many MB).
SETUPS = {
    "vexto_line.jieba_cut": """
from fixtures_similarity import page_body
TEXT = page_body(random.Random(1), 2000000)
def call(i):
    vexto_line.jieba_cut("%d" % i + TEXT[i + 1:])
""",
    "myapprox.is_approximately_contained": """
from fixtures_similarity import page_body
TEXT = page_body(random.Random(2), 2000000)
def call(i):
    myapprox.is_approximately_contained("投标人须具备一级建造师资格证书", "%d" % i + TEXT[i + 1:])
""",
    # The split's memo keeps the list it returned: a hit is that list.
    "vexto_page.split_sentences": """
import contextlib, io
from fixtures_similarity import page_body
TEXT = page_body(random.Random(3), 2000000)
def call(i):
    text = "%d" % i + TEXT[i + 1:]
    with contextlib.redirect_stdout(io.StringIO()):
        first = vexto_page.split_sentences(text)
        assert vexto_page.split_sentences(text) is first
""",
    # Each picture is another file (the reader's key is the path): 12 MB decoded.
    "vexto_image.imread": """
import cv2, numpy as np
picture = np.zeros((2000, 2000, 3), np.uint8)
picture[::7] = 200
cv2.imwrite("p.png", picture)
def call(i):
    name = "p%d.png" % i
    shutil.copyfile("p.png", name)
    assert vexto_image.imread(name).shape == (2000, 2000, 3)
""",
}


def run_child(tmp_path, name, code, bound):
    folder = tmp_path / name
    folder.mkdir()
    (folder / "sorvan.ini").write_text("[start]\ncache_max_bytes = %d\n" % bound, encoding="utf-8")
    env = dict(os.environ, MYDB_PATH=str(folder / "mydb.sqlite3"), PYTHONIOENCODING="utf-8")
    done = subprocess.run([PYTHON, "-c", code], cwd=folder, env=env, capture_output=True, text=True, timeout=600)
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT:")]
    assert lines, done.stderr[-3000:]
    return json.loads(lines[-1][len("RESULT:"):])


@pytest.mark.parametrize("entry", sorted(SETUPS))
def test_many_large_distinct_inputs_keep_the_memory_under_the_bound(tmp_path, entry):
    # Without the byte bound each input stays: 35-60 MB a text, 12 MB a
    # picture, GBs after 50. With it the memory stops growing once the
    # caches are full: the second 25 inputs add no more than noise.
    code = CHILD % {"lib": LIB, "host": HOST_DIR, "tests": HERE, "setup": textwrap.dedent(SETUPS[entry])}
    base, middle, end = run_child(tmp_path, entry.replace(".", "_"), code, BOUND)
    assert end - base < 3 * BOUND + 160 * MB, (base, middle, end)
    assert end - middle < 64 * MB, (base, middle, end)


CACHED = """
import json, sys
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
import contextlib, io, random
import vexto_line, vexto_page
from fixtures_similarity import page_body
rng = random.Random(4)
texts = [page_body(rng, 50000) for _ in range(10)]
out = {}
with contextlib.redirect_stdout(io.StringIO()):
  for step in (vexto_line.jieba_cut, vexto_line.preprocess_text, vexto_page.split_sentences):
    small = step("缓存命中的短文本")
    small_kept = step("缓存命中的短文本") is small
    kept = [step(t) for t in texts]
    out[step.__name__] = {
        "small kept": small_kept,
        "newest kept": step(texts[-1]) is kept[-1],
        "oldest left": step(texts[0]) is not kept[0] and step(texts[0]) == kept[0],
        "too large never kept": step(texts[0] * 40) is not step(texts[0] * 40),
    }
print("RESULT:" + json.dumps(out), flush=True)
"""


def test_a_bound_of_a_few_entries_keeps_the_newest_and_still_answers_from_the_cache(tmp_path):
    # Ten texts of 50,000 characters do not fit in 2 MB: the first left
    # and the last stayed; a short text is answered from the cache; a text
    # larger than the bound by itself is computed each time.
    code = CACHED % {"lib": LIB, "host": HOST_DIR, "tests": HERE}
    got = run_child(tmp_path, "cached", code, 2 * MB)
    expected = {"small kept": True, "newest kept": True, "oldest left": True, "too large never kept": True}
    assert got == {"jieba_cut": expected, "preprocess_text": expected, "split_sentences": expected}
