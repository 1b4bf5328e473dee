"""Ctrl-C during long native calls: KeyboardInterrupt arrives while the call
runs, not when it ends.

Each case runs in a child process: the call once to its end (it lasts T),
then the same call on an input that misses every memo, with SIGINT sent to
the main thread T/20 after it starts (later for a call whose long native
work comes after a short first stage). The second run must end with
KeyboardInterrupt within max(1.5 s, T/4) of the signal (scaled by the
machine's slowdown measured beside it, and measured again when over); a call that noticed
the signal only at its end, or that waited for its native workers' long
items to end, would take most of T."""
import json
import os
import subprocess
import sys

import pytest

from fixtures_interrupts import INTERRUPTED_RUN
from load_scale import scaled

HERE = os.path.dirname(os.path.abspath(__file__))
LIB = os.path.abspath(os.environ.get("VEXTO_LIB") or os.path.join(HERE, "..", "build", "lib"))
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")

CHILD = """
import json, os, random, signal, sys, threading, time
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
out = sys.stdout
sys.stdout = open(os.devnull, "w")  # the calls' own report lines
import vexto_image, vexto_line, vexto_page, vexto_similarity, wordbase
from fixtures_similarity import page_body
%(setup)s
def call(run):
    %(call)s
""" + INTERRUPTED_RUN + """
out.write(json.dumps([outcome, full, time.monotonic() - sent[0], slow]) + "\\n")
"""

# Tender-like text: lines of common characters and punctuation, each line a
# sentence; `page_body(rng, n)` gives about n characters.
TEXT = "rng = random.Random(5)\nTEXT = page_body(rng, %d) * %d\n"

# Two renderings of one long page: nine lines in ten the same, so that the
# comparison extends seeds through long shared runs.
SIMILAR_FILES = """
rng = random.Random(3)
lines = page_body(rng, 400000).split("\\n")
other = [l if rng.random() < 0.9 else page_body(rng, len(l)) for l in lines]
for name, text in (("a.txt", lines), ("b.txt", other)):
    with open(name, "w", encoding="utf-8") as f:
        f.write("\\n".join(text))
"""

# Noise images, on which the region detector and the feature extraction
# take a while each.
IMAGES = """
import glob
import cv2, numpy as np
noise = np.random.default_rng(1)
PATHS = []
for i in range(24):
    PATHS.append(os.path.abspath("img_%d.png" % i))
    cv2.imwrite(PATHS[-1], (noise.random((800, 800, 3)) * 255).astype(np.uint8))
ITEMS = [(os.getcwd(), [], os.path.basename(p)) for p in PATHS]
def fresh():  # no stored detections: each run detects again
    for f in glob.glob("*.detect"):
        os.remove(f)
"""

# Two folders of drawings with a few hundred shapes each: enough drawings
# that the call lasts many times one drawing's task, which an interrupt
# lets finish.
SHAPE_FOLDERS = """
import cv2, numpy as np
noise = np.random.default_rng(2)
for folder in ("one", "two"):
    os.mkdir(folder)
    for i in range(100):
        img = np.full((800, 800, 3), 255, np.uint8)
        for k in range(300):
            x, y = (int(v) for v in noise.integers(0, 780, 2))
            r = int(noise.integers(3, 20))
            if k % 2:
                cv2.circle(img, (x, y), r, (0, 0, 0), -1)
            else:
                cv2.rectangle(img, (x, y), (x + r, y + 2 * r), (0, 0, 0), 2)
        cv2.imwrite("%s/s_%d.png" % (folder, i), img)
"""

# Large natural-scene pictures, page crops by their names: the image-type
# check measures each on worker threads (the contour measures take seconds
# here); PATHS[run] is a picture of its own for each run.
PAGES = """
import cv2
from fixtures_image_v6 import natural_texture
PATHS = []
for i in range(4):
    PATHS.append(os.path.abspath("img_%d_0_0_4000_4000.png" % i))
    cv2.imwrite(PATHS[-1], natural_texture(3 + i, 4000, 4000))
CROPS = [[(os.getcwd(), [], os.path.basename(p)) for p in PATHS[2 * run:2 * run + 2]] for run in (0, 1)]
"""

# Two folders of dense drawings, a few thousand outlines each: every pair's
# one-to-one shape assignment takes seconds.
DENSE_DRAWINGS = """
import cv2, numpy as np
noise = np.random.default_rng(4)
for folder in ("one", "two"):
    os.mkdir(folder)
for i in range(2):
    img = np.full((900, 900, 3), 255, np.uint8)
    for y in range(4, 890, 20):
        for x in range(4, 890, 20):
            w = int(noise.integers(11, 17))
            cv2.rectangle(img, (x, y), (x + w, y + 15), (0, 0, 0), 1)
    for folder in ("one", "two"):
        cv2.imwrite("%s/d_%d.png" % (folder, i), img)
"""

CASES = {
    "find_similar_sentences3": (SIMILAR_FILES, "vexto_similarity.find_similar_sentences3('a.txt', 'b.txt')"),
    "jieba_cut": (TEXT % (1000000, 16), "vexto_line.jieba_cut(TEXT[run:])"),
    "is_approximately_contained": (TEXT % (1000000, 16),
                                   "vexto_line.is_approximately_contained('投标人须具备一级建造师资格证书', TEXT[run:])"),
    "split_sentences": (TEXT % (1000000, 20), "vexto_page.split_sentences(TEXT[run:])"),
    "split_sentences_inner": (TEXT % (1000000, 20), "vexto_page.split_sentences_inner(TEXT[run:])"),
    "get_word_date": (TEXT % (400000, 1), "wordbase.get_word_date(TEXT[run:])"),
    "get_days_between_words": (TEXT % (400000, 1), "wordbase.get_days_between_words(TEXT[run:])"),
    "extract_features_batch": (IMAGES, "vexto_image.extract_features_batch(PATHS, 2, 1024)"),
    "extract_all_regions_from_image_list_with_original": (
        IMAGES, "fresh(); vexto_image.extract_all_regions_from_image_list_with_original(ITEMS, 20, 2)"),
    "compare_directories_fast": (SHAPE_FOLDERS, "vexto_image.compare_directories_fast('one', 'two')"),
    # The signal comes during the pairs' comparison, after the signatures.
    "compare_directories_fast_dense": (DENSE_DRAWINGS, "vexto_image.compare_directories_fast('one', 'two')", 0.4),
    "final_classify": (PAGES, "vexto_image.final_classify(PATHS[run])"),
    "robust_camera_check_v6": (PAGES, "vexto_image.robust_camera_check_v6(PATHS[run])"),
    "multi_bucket_comparison": (PAGES, "vexto_image.multi_bucket_comparison(CROPS[run], CROPS[run])"),
}


@pytest.mark.parametrize("name", CASES)
def test_ctrl_c_ends_a_long_call(tmp_path, name):
    setup, call, share = (CASES[name] + (1 / 20,))[:3]
    code = CHILD % {"lib": LIB, "host": os.path.join(HERE, "..", "host"), "tests": HERE, "setup": setup,
                    "call": call, "share": share}
    for attempt in range(3):  # a lag over its bound is measured again before it is judged
        cwd = tmp_path / str(attempt)
        cwd.mkdir()
        proc = subprocess.run([PYTHON, "-c", code], cwd=cwd, capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, proc.stderr[-3000:]
        outcome, full, lag, slow = json.loads(proc.stdout.splitlines()[-1])
        assert outcome == "interrupted"
        if lag < scaled(max(1.5, full / 4), slow):
            break
    assert lag < scaled(max(1.5, full / 4), slow), (full, lag, slow)


# The text comparison's result phase (match records, the match file, the
# printed JSON) runs with the GIL held in the host's main thread and lasts
# long for a large result: Ctrl-C sent during it ends the call soon.
RESULT_PHASE_CHILD = """
import json, os, random, signal, sys, threading, time
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
from fixtures_similarity import page_body, paged
rng = random.Random(3)
bodies_a, bodies_b = [], []
for i in range(100):
    body = page_body(rng, 30000)
    chars = list(body)
    if i %% 50 == 0:  # a few pages differ here and there; the others match whole
        for k in range(100, len(chars), 100):
            if chars[k] != "\\n":
                chars[k] = "#"
    bodies_a.append(body)
    bodies_b.append("".join(chars))
for name, bodies in (("a.txt", bodies_a), ("b.txt", bodies_b)):
    with open(name, "w", encoding="utf-8") as f:
        f.write(paged(bodies))
import vexto_similarity
out = sys.stdout
marks = {}
with open("white.txt", "w", encoding="utf-8") as f:
    f.write("这一句白名单内容不在任何一页之中出现过的")
class Lines:  # the call's report lines; the whitelist's comes last before the result phase
    def write(self, text):
        if "白名单过滤完成" in text:
            marks["result"] = time.monotonic()
            if "signal_at" in marks:
                threading.Thread(target=interrupt, daemon=True).start()
    def flush(self):
        pass
def interrupt():
    time.sleep(marks["signal_at"])
    marks["sent"] = time.monotonic()
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
sys.stdout = Lines()
vexto_similarity.find_similar_sentences3("a.txt", "b.txt", "white.txt", "matches.json")
phase = time.monotonic() - marks["result"]
marks["signal_at"] = phase * %(share)r
try:
    vexto_similarity.find_similar_sentences3("a.txt", "b.txt", "white.txt", "matches.json")
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
lag = time.monotonic() - marks.get("sent", time.monotonic())
out.write(json.dumps([outcome, phase, lag]) + "\\n")
"""


@pytest.mark.parametrize("share", [0.1, 0.4])
def test_ctrl_c_in_the_result_phase_of_the_text_comparison(tmp_path, share):
    code = RESULT_PHASE_CHILD % {"lib": LIB, "host": os.path.join(HERE, "..", "host"), "tests": HERE,
                                 "share": share}
    # A guard against a hang only: the two comparisons take minutes under the sanitizer.
    proc = subprocess.run([PYTHON, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=1200)
    assert proc.returncode == 0, proc.stderr[-3000:]
    outcome, phase, lag = json.loads(proc.stdout.splitlines()[-1])
    assert outcome == "interrupted"
    # Heard within a fraction of what remained of the phase.
    assert lag < phase * (1 - share) / 3, (phase, lag)
