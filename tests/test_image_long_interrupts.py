"""Ctrl-C during the image entries that run long on large pictures and on
many photos: KeyboardInterrupt arrives while the call runs, whatever stage
it is in, and the next call works.

Each case runs in a child process: the call once to its end (it lasts T),
then the same call on input that no side file or memo answers, with SIGINT
sent to the main thread at a random moment of its run (within the stage the
case names), then once more on a small input, which must return. The
interrupted run must end with KeyboardInterrupt within max(1.5 s, T/4) of
the signal (a call that heard it only when a long library call or a pool's
running items ended would take most of T); a stream whose items come one
after another, within max(1.5 s, T/40).

On a busy machine a run's time moves: a call that ended before its signal
was sent ran faster than the measured run, so its own time is the new T and
the signal goes into a call on a fresh input at the same share of it; the
bound scales with the longest T measured in the child."""
import json
import os
import random
import subprocess

import pytest

from fixtures_storage import HOST_DIR, PYTHON, VEXTO_LIB

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = """
import json, os, signal, sys, threading, time
sys.path[:0] = [%(lib)r, %(host)r, %(tests)r]
out = sys.stdout
sys.stdout = open(os.devnull, "w")  # the calls' own report lines
sys.stderr = open(os.devnull, "w")  # and progress bars
import cv2, numpy as np
import vexto_image
from fixtures_image_v6 import natural_texture
%(setup)s
def call(A):
    return %(call)s
def timed(run):
    A = make(run)
    start = time.monotonic()
    call(A)
    return time.monotonic() - start
full = timed(0)
longest = full
def signalled(run, at):
    \"\"\"call() on a fresh input with SIGINT `at` seconds in: (outcome,
    seconds from the signal to the end, seconds the call took).\"\"\"
    A = make(run)
    sent = []
    def interrupt():
        time.sleep(at)
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
    sender = threading.Thread(target=interrupt)
    start = time.monotonic()
    sender.start()
    try:
        call(A)
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "interrupted"
    ended = time.monotonic()
    while True:
        try:
            sender.join()
            break
        except KeyboardInterrupt:  # the signal came after the call returned
            pass
    if outcome == "returned" and ended < sent[0]:
        outcome = "early"
    return outcome, ended - sent[0], ended - start
for attempt in range(4):
    outcome, lag, took = signalled(3 + attempt, full * %(share)r)
    if outcome != "early":
        break
    full = took  # the machine ran it faster now: measured again
    longest = max(longest, full)
timed(2)
out.write(json.dumps([outcome, longest, lag]) + "\\n")
"""

# Large natural-scene pictures of SIZE x SIZE pixels, one of its own for
# each run (their side files answer a second call); run 2 is a small one.
PICTURES = """
def make(run):
    size = 300 if run == 2 else SIZE
    path = os.path.abspath("nat_%d.png" % run)
    cv2.imwrite(path, natural_texture(3 + run, size, size))
    return path
"""

# One PNG so large that decoding it takes seconds (a natural-scene picture
# mirrored past 2500 x 2500), copied for each further run (no memo answers a
# copy of another path); run 2 is a small one.
LARGE_PNG = """
import shutil
SIZE = 10000
big = np.pad(natural_texture(3, 2500, 2500), ((0, SIZE - 2500), (0, SIZE - 2500), (0, 0)), mode="symmetric")
cv2.imwrite("large.png", big)
del big
cv2.imwrite("large_2.png", natural_texture(5, 300, 300))
def make(run):
    path = os.path.abspath("large_%d.png" % run)
    if run != 2:
        shutil.copy("large.png", path)
    return path
"""

# Two documents' folders of 150 photos each, the second's a blurred copy of
# the first's, so that every pair reaches the verification; one pair of
# folders for each run, run 2 with 3 photos.
PHOTOS = """
def folders(run):
    found = []
    for doc in "ab":
        folder = os.path.abspath("run%d/%s.pdf" % (run, doc)) + ".ex"
        os.makedirs(folder)
        found.append(folder)
    for i in range(3 if run == 2 else 150):
        img = natural_texture(1000 + i, 480, 640)
        name = "img_%d_0_0_640_480.png" % i
        cv2.imwrite(os.path.join(found[0], name), img)
        cv2.imwrite(os.path.join(found[1], name), cv2.GaussianBlur(img, (3, 3), 0))
    return [[(f + "/", [], n) for n in sorted(os.listdir(f))] for f in found]
make = folders
def compare(D):
    return list(vexto_image.compare_directories_with_debug(*D, None, bits=8, max_hamming_distance=10,
                                                           min_matches=1, max_regions_per_image=50, max_workers=4))
def search(D):
    paths1, paths2 = D
    single, md5, phash, ocr = {}, {}, {}, {}
    for k, (folder, _, name) in enumerate(paths1 + paths2):
        key = folder + "/" + name
        single[key], md5[key], ocr[key] = False, "m%d" % k, "text"
        phash[key] = vexto_image.hex_to_hash("%016x" % (k * 0x9E3779B97F4A7C15 % (1 << 64)))
    doc = paths1[0][0][:-len(".ex/")]
    return list(vexto_image.find_similar_images2(doc, paths1, paths2, single, md5, phash, ocr, 0.9, "example.org",
                                                 "a", "b", 3, {}, [], "m"))
"""

# name: (setup, call, (earliest, latest) share of T for the signal, the
# share of T the lag must stay under)
CASES = {
    "check_if_heavy_text": ("SIZE = 2500" + PICTURES, "vexto_image.check_if_heavy_text(A)", (0.05, 0.9), 1 / 4),
    "robust_camera_check_v11": ("SIZE = 4000" + PICTURES, "vexto_image.robust_camera_check_v11(A)",
                                (0.05, 0.8), 1 / 4),
    "ss_mser_detect": ("SIZE = 4000" + PICTURES, "vexto_image.ss_mser_detect(A, False, False)", (0.05, 0.7),
                       1 / 4),
    # The signal comes in the decode, the first stage: of the stored file's
    # bytes (the shared reader) and of a file by its name.
    "imread": (LARGE_PNG, "vexto_image.imread(A)", (0.05, 0.25), 1 / 4),
    "preprocess_image": (LARGE_PNG, "vexto_image.preprocess_image(A, 1.0)", (0.05, 0.25), 1 / 4),
    # The signal comes in the verification of the pairs, the last stage.
    "compare_directories_with_debug": (PHOTOS, "compare(A)", (0.6, 0.9), 1 / 40),
    "find_similar_images2": (PHOTOS, "search(A)", (0.6, 0.9), 1 / 40),
}


@pytest.mark.parametrize("name", CASES)
def test_ctrl_c_ends_a_long_image_call(tmp_path, name):
    setup, call, (earliest, latest), bound = CASES[name]
    share = random.uniform(earliest, latest)
    code = CHILD % {"lib": VEXTO_LIB, "host": HOST_DIR, "tests": HERE, "setup": setup, "call": call,
                    "share": share}
    # A guard against a hang only: the runs take minutes under the sanitizer.
    proc = subprocess.run([PYTHON, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=1800)
    assert proc.returncode == 0, proc.stderr[-3000:]
    outcome, full, lag = json.loads(proc.stdout.splitlines()[-1])
    assert outcome == "interrupted", (share, full)
    assert lag < max(1.5, full * bound), (share, full, lag)
