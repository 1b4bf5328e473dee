"""Side files of the fingerprints through the storage facade, in local and
object-store mode, and their whole-file publication."""
import base64
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from fixtures_image import *
from fixtures_storage import *

CROP = encode(np.full((12, 16, 3), 77, np.uint8))
JPEG = encode(photo(40, 30, 2), "JPEG")

SNIPPET = """
import base64, vexto_image as v
def put(path, data):
    with myos.open(path, "wb") as f:
        f.write(data)
def text(path):
    if not myos.path.exists(path):
        return None
    with myos.open(path, "r") as f:
        return f.read()
myos.makedirs("docs/a.pdf.ex", exist_ok=True)
put("docs/a.pdf.ex/img_1_0_0_16_12.png", base64.b64decode({crop!r}))
put("docs/a.pdf.ex/img_2_0_0_30_40.jpg", base64.b64decode({jpeg!r}))
result = {{}}
for name in ("img_1_0_0_16_12.png", "img_2_0_0_30_40.jpg"):
    path = "docs/a.pdf.ex/" + name
    hashes, flags = {{"other": 0}}, {{"other": 0}}
    first = [str(v.get_phash(path, hashes)), v.is_single_color(path, flags)]
    sides = [text(path + ".hash"), text(path + ".single")]
    # Side files answer the second time, with the image gone.
    myos.remove(path)
    second = [str(v.get_phash(path)), v.is_single_color(path)]
    result[name] = [first, sides, second, [k in hashes for k in (path,)] + [flags.get(path)]]
"""


@pytest.mark.parametrize("mode", ["local", "object-store"])
def test_side_files_through_the_facade(run_facade, mode):
    snippet = SNIPPET.format(crop=base64.b64encode(CROP).decode(), jpeg=base64.b64encode(JPEG).decode())
    run = run_facade(snippet, mode=mode)
    crop_hash, jpeg_hash = reference_phash(CROP), reference_phash(JPEG)
    crop = run.result["img_1_0_0_16_12.png"]
    assert crop == [[crop_hash, True], [crop_hash, "1"], [crop_hash, True], [False, None]]
    jpeg = run.result["img_2_0_0_30_40.jpg"]
    assert jpeg[0][0] == jpeg_hash and jpeg[1] == [jpeg_hash, None]
    # A JPEG has no ".single" side file: once it is gone its flag is False.
    assert jpeg[2] == [jpeg_hash, False]
    assert jpeg[3] == [True, jpeg[0][1]]
    if mode == "local":
        folder = os.path.join(run.cwd, "docs", "a.pdf.ex")
        assert sorted(os.listdir(folder)) == ["img_1_0_0_16_12.png.hash", "img_1_0_0_16_12.png.single",
                                              "img_2_0_0_30_40.jpg.hash"]


def test_killed_writer_leaves_no_partial_side_file(tmp_path):
    """A writer killed at any moment leaves the side file absent or whole."""
    lib = os.path.abspath(os.environ.get("VEXTO_LIB") or os.path.join(os.path.dirname(__file__), "..", "build", "lib"))
    images = []
    for i in range(300):
        path = tmp_path / f"img_{i}.png"
        path.write_bytes(CROP)
        images.append(str(path))
    code = ("import sys, vexto_image as v\n"
            "for p in sys.argv[1:]:\n    v.get_phash(p)\n    v.is_single_color(p)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([lib, HOST_DIR]))
    writer = subprocess.Popen([sys.executable, "-c", code] + images, cwd=tmp_path, env=env,
                              stdout=subprocess.DEVNULL)
    # Kill it as soon as it has written some side files.
    while writer.poll() is None and not (tmp_path / "img_20.png.single").exists():
        time.sleep(0.001)
    writer.send_signal(signal.SIGKILL)
    writer.wait()
    expected = {".hash": reference_phash(CROP), ".single": "1"}
    # A temporary file the kill interrupted may stay behind; it never bears a
    # side file's name.
    for name in os.listdir(tmp_path):
        suffix = os.path.splitext(name)[1]
        if suffix in expected:
            assert (tmp_path / name).read_text() == expected[suffix], name
        else:
            assert name.endswith(".png") or ".tmp" in name, name
